/*
 * Reads one window of a table's records under a filter and sort, and makes the cursors that lead
 * to the neighbouring windows. query_window first collects ranked record ids, by position or by a
 * condition derived from a cursor, then loads the cells, and finally builds cursors from the first
 * and last rows. A cursor carries its row's sort values; texts that do not fit are replaced by a
 * digest, which decode_query_cursor checks against the stored record. row_sort_value serves both
 * directions, so building and checking a cursor agree on what a row sorts by.
 */
#include "zevadev/storage/reads/view_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sorted_window.hpp"
#include "statement_values.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_clock.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::CellValue;
using model::StorageError;
using query::CursorValue;
using query::SortKey;
using Kind = model::FieldType::Kind;
using Fields = std::span<const model::Field>;

StorageError bad_cursor() { return StorageError::invalid_value("cursor"); }

using detail::Condition;
using detail::RankedId;

std::vector<SqlValue> values_of(std::span<const query::SqlParam> params) {
    std::vector<SqlValue> out;
    push_sql_params(out, params);
    return out;
}

// Returns ids from a given position in sort order. Start 0 needs no ranking and goes to the plain
// page query with a condition that is true for every row; deeper starts number all matching rows
// first, so their cost grows with the table.
std::expected<std::vector<RankedId>, StorageError> run_ranked_window(
    sqlite3* db, std::string_view table_id, const query::CompiledViewQuery& q, std::int64_t start,
    std::int64_t limit) {
    if (start == 0)
        return detail::run_page_query(db, table_id, q, Condition{"1", {}}, 0, limit, false);
    // ROW_NUMBER counts from 1 while query positions count from 0, hence the subtraction. Start 40
    // with limit 21 gives positions 40 to 60.
    const std::string sql =
        "WITH ranked AS (SELECT ROW_NUMBER() OVER (ORDER BY " + q.order_by +
        ") - 1 AS query_position, r.id, r.table_id FROM local_records r " + q.join +
        " WHERE r.table_id = ? AND (" + q.filter.sql +
        ")) SELECT query_position, id, table_id FROM ranked WHERE query_position >= ? ORDER BY "
        "query_position ASC LIMIT ?";
    // The order of these pushes must follow the placeholders in the SQL text: the ORDER BY
    // parameters come first because the window function precedes the WHERE clause.
    std::vector<SqlValue> values;
    push_sql_params(values, q.order_params);
    values.emplace_back(std::string(table_id));
    push_sql_params(values, q.filter.params);
    values.emplace_back(start);
    values.emplace_back(limit);
    auto st = detail::prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    std::vector<RankedId> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        out.push_back({st->text(1), st->int64(0), st->text(2)});
    }
    return out;
}

// Rows beyond the record in stored order, for views without sort keys. The position is bound as
// an integer: a real loses positions above 2^53.
std::expected<Condition, StorageError> record_keyset_condition(sqlite3* db,
                                                               std::string_view table_id,
                                                               std::string_view record_id,
                                                               bool forward) {
    // The anchor's position is read afresh, not taken from the cursor, so a record that has moved
    // since is followed to its new place. A record that no longer exists in this table makes the
    // cursor invalid.
    auto st = detail::prepare_bound(
        db, "SELECT position FROM local_records WHERE id = ?1 AND table_id = ?2",
        {std::string(record_id), std::string(table_id)});
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(bad_cursor());
    // The row comparison uses the id to break ties, so records sharing a position are neither
    // skipped nor repeated. The anchor itself is excluded in both directions.
    return Condition{forward ? "(r.position, r.id) > (?, ?)" : "(r.position, r.id) < (?, ?)",
                     {st->int64(0), std::string(record_id)}};
}

// Lists what has to be loaded so that a formula used as sort key can be evaluated. Other field
// types need nothing beyond their own cell and give an empty list.
std::vector<std::string> formula_sort_inputs(const model::Field& field, Fields fields) {
    if (field.field_type.kind() != Kind::Formula) return {};
    const formula::FormulaPlan plan = formula::build_formula_plan(fields);
    const std::string id = field.id;
    return formula::dependent_formula_fields(plan, std::span<const std::string>(&id, 1));
}

void add_once(std::vector<std::string>& list, const std::string& id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

const model::Field* field_by_id(Fields fields, std::string_view id) {
    for (const auto& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

// Declared types for which a text cell is a valid sort value. Select fields are missing because
// row_sort_value turns them into choice numbers before it gets here.
bool takes_text(Kind k) {
    return k == Kind::Text || k == Kind::Formula || k == Kind::Enrichment || k == Kind::Url ||
           k == Kind::Email || k == Kind::Phone;
}

// The place of a choice id among the field's choices; the count when none matches.
double choice_place(const model::Field& field, std::string_view id) {
    // Among three choices the places are 0, 1 and 2, and an unknown id gets 3, which puts it after
    // every known choice in ascending order. The result is a double because cursor numbers are.
    const auto& choices = field.field_type.select_config().choices;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].id == id) return static_cast<double>(i);
    return static_cast<double>(choices.size());
}

}  // namespace

// Fingerprints a sort text together with its table, record, full sort and key index, so the digest
// matches only in the same place of the same query. Writing the parts as a JSON array keeps their
// borders unambiguous. The byte layout must stay stable, or cursors already handed out stop
// matching.
std::expected<std::string, StorageError> text_reference_digest(std::string_view table_id,
                                                               std::string_view record_id,
                                                               std::span<const SortKey> keys,
                                                               std::size_t key_index,
                                                               std::string_view text) {
    if (text.size() > query::kMaxCursorTextBytes) return std::unexpected(bad_cursor());
    std::string bytes = "[";
    json::write_string(table_id, bytes);
    bytes += ',';
    json::write_string(record_id, bytes);
    bytes += ',';
    query::write_sort_spec_json(query::SortSpec{std::vector<SortKey>(keys.begin(), keys.end())},
                                bytes);
    bytes += ',';
    bytes += std::to_string(key_index);
    bytes += ',';
    json::write_string(text, bytes);
    bytes += ']';
    return platform::to_hex(platform::sha256(platform::as_bytes(bytes)));
}

// Computes what a row contributes to a cursor for one sort key. Missing, null and empty values
// give a default CursorValue; a cell whose kind does not fit the declared type is an error.
// Formula fields are evaluated here, so the cells must include their inputs.
std::expected<CursorValue, StorageError> row_sort_value(const SortKey& key, Fields fields,
                                                        const CellMap& cells) {
    // System columns are not among the cells. The default value still takes a slot, which keeps
    // the cursor's values lined up with the sort keys.
    if (query::system_column_of(key.field_id)) {
        if (key.json_path) return std::unexpected(StorageError::invalid_value("sort field"));
        return CursorValue{};
    }
    const model::Field* field = field_by_id(fields, key.field_id);
    // No field declares sortable paths inside its values, so a path is never a sort target.
    if (field == nullptr || key.json_path)
        return std::unexpected(StorageError::invalid_value("sort field"));
    // Only the error matters here: a field that has no sortable type is refused before its cell is
    // looked at.
    if (auto type = query::effective_sort_type(*field, fields); !type)
        return std::unexpected(type.error());
    const Kind declared = field->field_type.kind();

    std::optional<CellValue> value;
    if (declared != Kind::Formula) {
        if (auto it = cells.find(field->id); it != cells.end()) value = it->second;
    } else {
        // Formulas are computed from stored cells only, as the query computes them.
        model::RecordCells stored;
        // Cells of formula fields are dropped so that no previously computed result feeds the
        // evaluation. Cells whose field is unknown are kept.
        for (const auto& [id, cell] : cells) {
            const model::Field* f = field_by_id(fields, id);
            if (f == nullptr || f->field_type.kind() != Kind::Formula) stored.emplace(id, cell);
        }
        auto result = formula::evaluate_formula_field(fields, stored, field->id);
        // A formula that fails to evaluate leaves the value unset, so the row sorts as if the cell
        // were null and the page does not fail.
        if (result) value = std::move(*result);
    }
    if (!value || value->is_null()) return CursorValue{};

    // A choice sorts by its place in the field's list, not by its id or label, so the cursor
    // stores a number. An empty selection counts as null.
    if (declared == Kind::SingleSelect) {
        auto texts = model::cell_choice_texts(*value);
        if (texts.empty() || texts.front().empty()) return CursorValue{};
        return CursorValue{CursorValue::Number{choice_place(*field, texts.front())}};
    }
    if (declared == Kind::MultiSelect) {
        // Ordered by the first element of the stored array, as the query orders it.
        if (!value->is_json() && !value->is_text()) return std::unexpected(bad_cursor());
        // If the text does not parse, or the array is empty or starts with something other than a
        // string, `first` stays empty. It then normally matches no choice and gets the place after
        // the last one, unlike a single select, where an empty value is null.
        auto doc = json::parse(value->as_text());
        std::string first;
        if (doc && doc->is_array() && doc->size() > 0 && doc->items()[0].is_string())
            first = doc->items()[0].as_string();
        return CursorValue{CursorValue::Number{choice_place(*field, first)}};
    }
    // Each case returns a value or breaks. A break means the cell's kind contradicts the declared
    // type, and it ends in the cursor error below the switch.
    switch (value->kind()) {
        case CellValue::Kind::Text:
            if (!takes_text(declared)) break;
            // Empty text is treated like a missing cell, so both share one place in the order.
            if (value->as_text().empty()) return CursorValue{};
            return CursorValue{CursorValue::Text{value->as_text()}};
        case CellValue::Kind::Number:
            if (declared != Kind::Number && declared != Kind::Formula &&
                declared != Kind::Enrichment)
                break;
            // NaN and infinities have no usable place in a cursor and are rejected.
            if (!std::isfinite(value->as_number())) break;
            return CursorValue{CursorValue::Number{value->as_number()}};
        case CellValue::Kind::Boolean:
            if (declared != Kind::Boolean && declared != Kind::Formula &&
                declared != Kind::Enrichment)
                break;
            return CursorValue{CursorValue::Boolean{value->as_boolean()}};
        case CellValue::Kind::Date:
            // A date formula sorts by its instant, as a Date field does.
            if (declared != Kind::Date && declared != Kind::Formula) break;
            return CursorValue{CursorValue::Number{static_cast<double>(value->as_date())}};
        case CellValue::Kind::Json:
            if (declared != Kind::Json && declared != Kind::Enrichment && declared != Kind::Formula)
                break;
            return CursorValue{CursorValue::Text{value->as_text()}};
        case CellValue::Kind::Null:
            return CursorValue{};
    }
    return std::unexpected(bad_cursor());
}

// Encodes a row's position, id and sort values, one value per key. If the encoder gives back no
// text, every text value is swapped for its digest and encoding is tried once more; a second
// refusal is an error.
std::expected<std::string, StorageError> build_query_cursor(const PageRow& row,
                                                            std::span<const SortKey> keys,
                                                            Fields fields) {
    query::QueryCursor cursor;
    cursor.query_position = row.query_position;
    cursor.record_id = row.record.id;
    for (const auto& key : keys) {
        auto v = row_sort_value(key, fields, row.record.cells);
        if (!v) return std::unexpected(v.error());
        cursor.sort_values.push_back(std::move(*v));
    }
    auto text = query::encode_query_cursor(cursor);
    if (!text) return std::unexpected(text.error());
    if (*text) return std::move(**text);
    // Without sort values there is nothing to shorten, so a second attempt could not differ from
    // the first.
    if (cursor.sort_values.empty()) return std::unexpected(bad_cursor());
    for (std::size_t k = 0; k < cursor.sort_values.size(); ++k) {
        auto* t = std::get_if<CursorValue::Text>(&cursor.sort_values[k].v);
        // Numbers, booleans and nulls stay as they are; only text can be long enough to be worth
        // replacing.
        if (t == nullptr) continue;
        auto digest = text_reference_digest(row.record.table_id, row.record.id, keys, k, t->value);
        if (!digest) return std::unexpected(digest.error());
        cursor.sort_values[k].v = CursorValue::TextReference{std::move(*digest)};
    }
    text = query::encode_query_cursor(cursor);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(bad_cursor());
    return std::move(**text);
}

// Parses a cursor and turns digests back into the texts they stand for, so the caller never sees a
// reference. This requires reading the anchor record again, and the cursor is refused if the
// record is gone or its text has changed.
std::expected<query::QueryCursor, StorageError> decode_query_cursor(QueryStore& store,
                                                                    std::string_view table_id,
                                                                    std::span<const SortKey> keys,
                                                                    Fields fields,
                                                                    std::string_view text) {
    auto cursor = query::decode_query_cursor_text(text);
    if (!cursor) return std::unexpected(cursor.error());
    std::vector<std::size_t> references;
    for (std::size_t k = 0; k < cursor->sort_values.size(); ++k)
        if (std::holds_alternative<CursorValue::TextReference>(cursor->sort_values[k].v))
            references.push_back(k);
    // Cursors that carry all their values inline need no database read.
    if (references.empty()) return cursor;
    // Guards the keys[k] accesses below: a cursor made under a sort with another number of keys
    // would index past the end.
    if (cursor->sort_values.size() != keys.size()) return std::unexpected(bad_cursor());
    std::vector<std::string> load;
    // Loads just the fields behind the digests, plus the inputs of those that are formulas,
    // instead of the whole record.
    for (std::size_t k : references) {
        add_once(load, keys[k].field_id);
        if (const model::Field* f = field_by_id(fields, keys[k].field_id))
            for (auto& id : formula_sort_inputs(*f, fields)) add_once(load, id);
    }
    const std::string record_id = cursor->record_id;
    auto cells =
        load_record_cells(store.connection(), table_id, std::span<const std::string>(&record_id, 1),
                          field_type_map(fields), load);
    if (!cells) return std::unexpected(cells.error());
    auto it = cells->find(record_id);
    if (it == cells->end()) return std::unexpected(bad_cursor());
    for (std::size_t k : references) {
        auto v = row_sort_value(keys[k], fields, it->second);
        if (!v) return std::unexpected(v.error());
        const auto* t = std::get_if<CursorValue::Text>(&v->v);
        if (t == nullptr) return std::unexpected(bad_cursor());
        auto digest = text_reference_digest(table_id, record_id, keys, k, t->value);
        if (!digest) return std::unexpected(digest.error());
        // The digest is recomputed from the current cell and compared. An edited text, a different
        // sort or another key index gives a different digest and ends the walk, so the next page
        // never starts from a wrong place.
        if (*digest != std::get<CursorValue::TextReference>(cursor->sort_values[k].v).digest)
            return std::unexpected(bad_cursor());
        // Puts the real text in place of the digest, since the keyset condition compares against
        // values.
        cursor->sort_values[k] = std::move(*v);
    }
    return cursor;
}

// Reads one window of rows. `wanted` limits the cells returned, and without it all cells are
// loaded; `given_fields` spares the field read. The has_previous and has_next flags decide which
// cursors are built.
std::expected<RecordPage, StorageError> query_window(
    QueryStore& store, std::string_view table_id, const query::FilterSpec& filter,
    std::span<const SortKey> keys, std::uint64_t page_size, const PageStart& start,
    const std::optional<std::vector<std::string>>& wanted, std::optional<Fields> given_fields) {
    if (model::trim_white_space(table_id).empty())
        return std::unexpected(StorageError::empty_value("table"));
    sqlite3* db = store.connection();
    std::vector<model::Field> loaded;
    if (!given_fields) {
        store.note_field_list_read();
        auto read = load_table_fields(db, table_id);
        if (!read) return std::unexpected(read.error());
        loaded = std::move(*read);
    }
    const Fields fields = given_fields ? *given_fields : Fields(loaded);
    auto clock = query_clock_now(store.store());
    if (!clock) return std::unexpected(clock.error());
    auto compiled = query::compile_view_query(filter, keys, fields, clock->relative_dates());
    if (!compiled) return std::unexpected(compiled.error());

    RecordPage page;
    page.page_size = effective_page_size(page_size);
    const auto n = static_cast<std::int64_t>(page.page_size);
    // One row more than the page holds is fetched, only to learn whether anything follows. For a
    // page of 20, a 21st row sets the flag and is then dropped.
    const std::int64_t fetch = n + 1;
    std::vector<RankedId> ids;
    bool previous_candidate = false;
    const bool backward = start.kind == PageStart::Kind::Before;
    // The indexed walk serves every page but one that starts At a deeper position.
    std::optional<detail::SortedSource> sorted;
    if (!keys.empty() && !(start.kind == PageStart::Kind::At && start.position != 0)) {
        auto s = detail::sorted_source(db, table_id, filter, keys, fields, clock->relative_dates());
        if (!s) return std::unexpected(s.error());
        sorted = std::move(*s);
    }
    switch (start.kind) {
        case PageStart::Kind::Top: {
            auto r = sorted ? detail::sorted_page_ids(db, table_id, *sorted, nullptr,
                                                      Condition{"1", {}}, 0, fetch, false)
                            : run_ranked_window(db, table_id, *compiled, 0, fetch);
            if (!r) return std::unexpected(r.error());
            ids = std::move(*r);
            break;
        }
        case PageStart::Kind::At: {
            if (start.position < 0)
                return std::unexpected(StorageError::invalid_value("query position"));
            auto r = sorted ? detail::sorted_page_ids(db, table_id, *sorted, nullptr,
                                                      Condition{"1", {}}, 0, fetch, false)
                            : run_ranked_window(db, table_id, *compiled, start.position, fetch);
            if (!r) return std::unexpected(r.error());
            ids = std::move(*r);
            // A start beyond 0 suggests earlier rows. The flag is confirmed further down only if
            // this page has rows, because a previous cursor needs a row to start from.
            previous_candidate = start.position > 0;
            break;
        }
        case PageStart::Kind::After:
        case PageStart::Kind::Before: {
            auto cursor = decode_query_cursor(store, table_id, keys, fields, start.cursor);
            if (!cursor) return std::unexpected(cursor.error());
            // Position of the nearest row on the requested side of the anchor: a cursor at 40
            // gives 41 going forward and 39 going backward. Overflow going forward is a bad
            // cursor; going backward it means nothing can lie before, so the empty page is
            // returned.
            std::int64_t first = 0;
            if (!backward && __builtin_add_overflow(cursor->query_position, 1, &first))
                return std::unexpected(bad_cursor());
            if (backward && __builtin_sub_overflow(cursor->query_position, 1, &first)) return page;
            Condition condition;
            // With sort keys the boundary comes from the cursor's sort values; without them it
            // comes from the anchor's stored position.
            if (!keys.empty()) {
                auto c = query::compile_keyset_condition(
                    keys, *cursor, fields,
                    backward ? query::KeysetDirection::Before : query::KeysetDirection::After);
                if (!c) return std::unexpected(c.error());
                condition = Condition{c->sql, values_of(c->params)};
            } else {
                // Sort values in a cursor for an unsorted read show that it was made under another
                // sort, so it is refused.
                if (!cursor->sort_values.empty()) return std::unexpected(bad_cursor());
                auto c = record_keyset_condition(db, table_id, cursor->record_id, !backward);
                if (!c) return std::unexpected(c.error());
                condition = std::move(*c);
            }
            auto r = sorted ? detail::sorted_page_ids(db, table_id, *sorted, &*cursor, condition,
                                                      first, fetch, backward)
                            : detail::run_page_query(db, table_id, *compiled, condition, first,
                                                     fetch, backward);
            if (!r) return std::unexpected(r.error());
            ids = std::move(*r);
            previous_candidate = true;
            break;
        }
    }
    // Backward rows arrive nearest to the anchor first. With the anchor at 40 and a page of 20,
    // positions 39 down to 19 arrive; reversing gives 19 to 39, and the extra row, now in front,
    // is removed to leave 20 to 39. The anchor itself follows the page, so has_next holds whenever
    // there are rows.
    if (backward) {
        std::reverse(ids.begin(), ids.end());
        if (static_cast<std::int64_t>(ids.size()) > n) {
            ids.erase(ids.begin());
            page.has_previous = true;
        }
        page.has_next = !ids.empty();
    } else {
        // Going forward, the extra row is the last one, so cutting the list to n removes it.
        if (static_cast<std::int64_t>(ids.size()) > n) {
            ids.resize(static_cast<std::size_t>(n));
            page.has_next = true;
        }
        page.has_previous = previous_candidate && !ids.empty();
    }
    // The range is half open: rows 40 to 59 give first_position 40 and end_position 60. An empty
    // page keeps the defaults of RecordPage.
    if (!ids.empty()) {
        page.first_position = ids.front().query_position;
        page.end_position = ids.back().query_position + 1;
    }

    // Unset means load every field, which differs from an empty list. The sort fields and the
    // inputs of formula sorts are added to the wanted ones because the cursors are computed from
    // these cells.
    std::optional<std::vector<std::string>> load;
    if (wanted) {
        load = *wanted;
        for (const auto& key : keys) {
            if (query::system_column_of(key.field_id)) continue;
            add_once(*load, key.field_id);
            if (const model::Field* f = field_by_id(fields, key.field_id))
                for (auto& id : formula_sort_inputs(*f, fields)) add_once(*load, id);
        }
    }
    std::vector<std::string> record_ids;
    for (auto& id : ids) {
        record_ids.push_back(id.id);
        page.rows.push_back(
            PageRow{id.query_position, TableRecord{id.id, id.table_id, id.query_position, {}}});
    }
    // With an empty load list there is nothing to read, and the rows keep their empty cells.
    if (!record_ids.empty() && !(load && load->empty())) {
        const FieldTypeMap types = field_type_map(fields);
        auto cells = load ? load_record_cells(db, table_id, record_ids, types, *load,
                                              &page.undecodable_record_ids)
                          : load_all_record_cells(db, table_id, record_ids, types,
                                                  &page.undecodable_record_ids);
        if (!cells) return std::unexpected(cells.error());
        for (auto& row : page.rows) {
            auto it = cells->find(row.record.id);
            // A record absent from the result has no loaded cells and stays in the page with an
            // empty map, so row count and positions remain intact.
            if (it != cells->end()) row.record.cells = std::move(it->second);
        }
    }
    // A cursor carries its row's sort values, which a row whose cells do not read lacks: a cursor
    // built from it would start the next page in the wrong place, so such a page fails whole.
    const bool cursor_reads_cells = std::any_of(keys.begin(), keys.end(), [](const auto& key) {
        return !query::system_column_of(key.field_id);
    });
    auto undecodable = [&](const PageRow& row) {
        return cursor_reads_cells &&
               std::find(page.undecodable_record_ids.begin(), page.undecodable_record_ids.end(),
                         row.record.id) != page.undecodable_record_ids.end();
    };
    // Only the rows that a cursor will be built from are tested. An undecodable record in the
    // middle of the page, or at an end without a neighbouring page, is still delivered and listed
    // in undecodable_record_ids.
    if (!page.rows.empty() && ((page.has_previous && undecodable(page.rows.front())) ||
                               (page.has_next && undecodable(page.rows.back())))) {
        return std::unexpected(StorageError::invalid_value("record fields"));
    }
    // The previous cursor is anchored on the first row and the next cursor on the last, matching
    // the strict comparisons used for Before and After: neighbouring pages meet without sharing a
    // row.
    if (page.has_previous && !page.rows.empty()) {
        auto c = build_query_cursor(page.rows.front(), keys, fields);
        if (!c) return std::unexpected(c.error());
        page.previous_cursor = std::move(*c);
    }
    if (page.has_next && !page.rows.empty()) {
        auto c = build_query_cursor(page.rows.back(), keys, fields);
        if (!c) return std::unexpected(c.error());
        page.next_cursor = std::move(*c);
    }
    // Removes cells that were loaded only for sorting. This must stay after both cursors are
    // built, because row_sort_value reads those cells.
    if (wanted) {
        for (auto& row : page.rows)
            std::erase_if(row.record.cells, [&](const auto& entry) {
                return std::find(wanted->begin(), wanted->end(), entry.first) == wanted->end();
            });
    }
    return page;
}

}  // namespace zevadev::storage
