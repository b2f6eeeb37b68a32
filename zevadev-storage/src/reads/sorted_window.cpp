#include "sorted_window.hpp"

#include "statement_values.hpp"

namespace zevadev::storage::detail {
namespace {

using model::StorageError;
using query::CursorValue;
using Kind = model::FieldType::Kind;

StorageError bad_cursor() { return StorageError::invalid_value("cursor"); }

void append(std::vector<SqlValue>& out, const std::vector<SqlValue>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Whether the field's ordered values are complete: kept and no longer being written.
std::expected<bool, StorageError> values_kept(sqlite3* db, std::string_view table_id,
                                              std::string_view field_id) {
    auto st = prepare_bound(db,
                            "SELECT 1 FROM local_sorted_value_fields WHERE table_id = ?1 AND "
                            "field_id = ?2 AND NOT EXISTS (SELECT 1 FROM local_sorted_value_builds "
                            "WHERE table_id = ?1 AND field_id = ?2)",
                            {std::string(table_id), std::string(field_id)});
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row;
}

// The bound that starts the walk at the cursor row's value: every row beyond the cursor row in
// the walk's direction has a first-key value on this side of it or equal. Absent when the
// cursor's value does not fit the index (the keyset condition alone then decides).
std::optional<Condition> seek_bound(const SortedSource& source, const CursorValue& value,
                                    bool forward) {
    const std::string op = source.ascending == forward ? " >= " : " <= ";
    if (const auto* t = std::get_if<CursorValue::Text>(&value.v); t && source.value_class == "t")
        return Condition{" AND k.k" + op + "lower(?)", {t->value}};
    if (const auto* n = std::get_if<CursorValue::Number>(&value.v); n && source.value_class == "n")
        return Condition{" AND k.k" + op + "?", {n->value}};
    if (const auto* b = std::get_if<CursorValue::Boolean>(&value.v); b && source.value_class == "b")
        return Condition{" AND k.k" + op + "?", {std::int64_t{b->value ? 1 : 0}}};
    return std::nullopt;
}

// Rows of the first run: records with a value for the first key, in view order.
std::expected<std::vector<RankedId>, StorageError> run_indexed(
    sqlite3* db, std::string_view table_id, const SortedSource& s, const Condition& keyset,
    const std::optional<Condition>& seek, std::int64_t first, std::int64_t limit, bool backward) {
    const query::CompiledViewQuery& q = s.rest;
    // CROSS JOIN keeps the index as the outer loop, so the walk stops after the page. The cells
    // are joined always: the keyset condition reads them.
    std::string sql =
        "SELECT r.id, r.table_id FROM local_sorted_values k CROSS JOIN local_records r ON r.id = "
        "k.record_id " +
        std::string(query::kCellJoin) + " WHERE k.table_id = ? AND k.field_id = ? AND k.class = ?" +
        s.residual + (seek ? seek->sql : std::string()) + " AND r.table_id = ? AND (" +
        q.filter.sql + ") AND " + keyset.sql + " ORDER BY " +
        (backward ? s.reverse_order : s.order) + ", " +
        (backward ? q.reverse_order_by : q.order_by) + " LIMIT ?";
    std::vector<SqlValue> values{std::string(table_id), s.field_id, s.value_class};
    if (seek) append(values, seek->params);
    values.emplace_back(std::string(table_id));
    push_sql_params(values, q.filter.params);
    append(values, keyset.params);
    push_sql_params(values, q.order_params);
    values.emplace_back(limit);
    return run_ranked_ids(db, sql, values, first, backward);
}

// Rows of the second run: records without a value for the first key.
std::expected<std::vector<RankedId>, StorageError> run_unvalued(
    sqlite3* db, std::string_view table_id, const SortedSource& s, const Condition& keyset,
    std::int64_t first, std::int64_t limit, bool backward) {
    Condition c{"(" + s.null_test.sql + ") AND " + keyset.sql, {}};
    push_sql_params(c.params, s.null_test.params);
    append(c.params, keyset.params);
    return run_page_query(db, table_id, s.whole, c, first, limit, backward);
}

std::expected<std::int64_t, StorageError> moved(std::int64_t first, std::size_t count,
                                                bool backward) {
    std::int64_t out = 0;
    const auto n = static_cast<std::int64_t>(count);
    if (backward ? __builtin_sub_overflow(first, n, &out) : __builtin_add_overflow(first, n, &out))
        return std::unexpected(bad_cursor());
    return out;
}

}  // namespace

std::expected<std::vector<RankedId>, StorageError> run_ranked_ids(
    sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values, std::int64_t first,
    bool backward) {
    auto st = prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    std::vector<RankedId> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto position = moved(first, out.size(), backward);
        if (!position) return std::unexpected(position.error());
        out.push_back({st->text(0), *position, st->text(1)});
    }
    return out;
}

std::expected<std::vector<RankedId>, StorageError> run_page_query(
    sqlite3* db, std::string_view table_id, const query::CompiledViewQuery& q,
    const Condition& condition, std::int64_t first, std::int64_t limit, bool backward) {
    const std::string sql = "SELECT r.id, r.table_id FROM local_records r " + q.join +
                            " WHERE r.table_id = ? AND (" + q.filter.sql + ") AND " +
                            condition.sql + " ORDER BY " +
                            (backward ? q.reverse_order_by : q.order_by) + " LIMIT ?";
    std::vector<SqlValue> values{std::string(table_id)};
    push_sql_params(values, q.filter.params);
    append(values, condition.params);
    push_sql_params(values, q.order_params);
    values.emplace_back(limit);
    return run_ranked_ids(db, sql, values, first, backward);
}

std::expected<std::optional<SortedSource>, StorageError> sorted_source(
    sqlite3* db, std::string_view table_id, const query::FilterSpec& filter,
    std::span<const query::SortKey> keys, std::span<const model::Field> fields,
    const query::RelativeDateContext& clock) {
    if (keys.empty() || keys.front().json_path || query::system_column_of(keys.front().field_id))
        return std::nullopt;
    const model::Field* field = query::find_field(fields, keys.front().field_id);
    if (field == nullptr) return std::nullopt;
    SortedSource s;
    s.field_id = field->id;
    s.ascending = keys.front().direction == query::SortDirection::Ascending;
    // How the ordinary query orders a value of each kind, read from the index row: texts by
    // their lower-case form and then themselves, numbers as reals, dates by their integer,
    // booleans as 0 and 1.
    std::vector<std::string> terms;
    switch (field->field_type.kind()) {
        case Kind::Text:
        case Kind::Url:
        case Kind::Email:
        case Kind::Phone:
            s.value_class = "t";
            terms = {"k.k", "k.v"};
            break;
        case Kind::Number:
            s.value_class = "n";
            terms = {"k.k"};
            break;
        case Kind::Date:
            // Only integers are dates; a real in a date cell sorts as an empty value.
            s.value_class = "n";
            s.residual = " AND k.ty = 'integer'";
            terms = {"k.k", "k.v"};
            break;
        case Kind::Boolean:
            s.value_class = "b";
            terms = {"k.k"};
            break;
        default:
            return std::nullopt;
    }
    auto kept = values_kept(db, table_id, field->id);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::nullopt;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const std::string sep = i > 0 ? ", " : "";
        s.order += sep + terms[i] + (s.ascending ? " ASC" : " DESC");
        s.reverse_order += sep + terms[i] + (s.ascending ? " DESC" : " ASC");
    }
    auto whole = query::compile_view_query(filter, keys, fields, clock);
    if (!whole) return std::unexpected(whole.error());
    auto rest = query::compile_view_query(filter, keys.subspan(1), fields, clock);
    if (!rest) return std::unexpected(rest.error());
    auto key = query::compile_sort_key(keys.front(), fields);
    if (!key) return std::unexpected(key.error());
    s.null_test = query::sql_format("{} IS NULL", {&key->value});
    s.whole = std::move(*whole);
    s.rest = std::move(*rest);
    return s;
}

std::expected<std::vector<RankedId>, StorageError> sorted_page_ids(
    sqlite3* db, std::string_view table_id, const SortedSource& source,
    const query::QueryCursor* cursor, const Condition& keyset, std::int64_t first,
    std::int64_t limit, bool backward) {
    if (cursor != nullptr && cursor->sort_values.empty()) return std::unexpected(bad_cursor());
    const bool valued_cursor = cursor != nullptr && !cursor->sort_values.front().is_null();
    std::optional<Condition> seek;
    if (valued_cursor) seek = seek_bound(source, cursor->sort_values.front(), !backward);
    // Forwards the valued run comes first, and after an empty-valued row only empty-valued rows
    // follow. Backwards, only valued rows precede a valued row; from an empty-valued row the
    // empty-valued run comes first.
    if (!backward && cursor != nullptr && !valued_cursor)
        return run_unvalued(db, table_id, source, keyset, first, limit, false);
    if (backward && valued_cursor)
        return run_indexed(db, table_id, source, keyset, seek, first, limit, true);
    auto head = backward ? run_unvalued(db, table_id, source, keyset, first, limit, true)
                         : run_indexed(db, table_id, source, keyset, seek, first, limit, false);
    if (!head) return std::unexpected(head.error());
    std::vector<RankedId> out = std::move(*head);
    if (static_cast<std::int64_t>(out.size()) >= limit) return out;
    auto next = moved(first, out.size(), backward);
    if (!next) return std::unexpected(next.error());
    const std::int64_t rest = limit - static_cast<std::int64_t>(out.size());
    auto more = backward
                    ? run_indexed(db, table_id, source, keyset, std::nullopt, *next, rest, true)
                    : run_unvalued(db, table_id, source, keyset, *next, rest, false);
    if (!more) return std::unexpected(more.error());
    out.insert(out.end(), std::make_move_iterator(more->begin()),
               std::make_move_iterator(more->end()));
    return out;
}

}  // namespace zevadev::storage::detail
