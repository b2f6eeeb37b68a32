/*
 * Compiles a view's filter and sort keys into the pieces of a record query, and a cursor into the
 * condition that selects rows beyond it. Ordering and paging must agree: compile_view_query orders
 * by an emptiness rank, the key's terms, then position and id, and compile_keyset_condition
 * compares the same sequence step by step. Both take their terms from compile_sort_key. The pieces
 * come back as SQL text with separate parameters, which must be bound in the order the text is put
 * together.
 */
#include "zevadev/query/view_query.hpp"

#include <cmath>

#include "zevadev/query/filter.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;
using Kind = model::FieldType::Kind;

// The id makes the order total when positions are equal, and the reverse string flips both columns
// so that reading backwards gives exactly the opposite sequence.
constexpr std::string_view kTieForward = "r.position ASC, r.id ASC";
constexpr std::string_view kTieReverse = "r.position DESC, r.id DESC";

std::string join_texts(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out;
}

StorageError bad_cursor() {
    return StorageError::invalid_value("cursor");
}

// One step of the ordering: its strict "beyond" form (absent for a null step) and the equality
// that later steps assume.
struct KeysetTerm {
    std::optional<SqlFragment> strict;
    SqlFragment equality;
};

KeysetTerm comparison_term(const SqlFragment& left, std::string_view op, const SqlParam& value) {
    return {sql_format("{} " + std::string(op) + " ?", {&left}, {value}),
            sql_format("{} = ?", {&left}, {value})};
}

// NULLs are all equal to one another, so no row lies strictly beyond a NULL; this step only
// narrows the ones after it.
KeysetTerm null_term(const SqlFragment& left) {
    return {std::nullopt, sql_format("{} IS NULL", {&left})};
}

// The cursor record's current column value is read by subquery, and the sign of the difference
// gives the order: a row at 7 against a cursor at 5 yields 2, which is > 0. If no record has the
// id, the difference is NULL and neither form holds.
KeysetTerm lookup_term(std::string_view column, const std::string& record_id, std::string_view op) {
    const std::string c(column);
    const SqlFragment left(
        "(r." + c + " - (SELECT c." + c + " FROM local_records c WHERE c.id = ?))",
        {SqlText{record_id}});
    return comparison_term(left, op, SqlReal{0});
}

// Folds only A to Z, as SQLite's built-in lower() does, so that the bound cursor text is
// comparable with lower(e) on the SQL side.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::expected<FilterClause, StorageError> compile_filter_clause(const FilterSpec& filter,
                                                                FieldList fields,
                                                                const RelativeDateContext& clock) {
    if (auto ok = validate_filter_spec(filter, fields); !ok) return std::unexpected(ok.error());
    auto compiled = compile_filter(filter, fields, clock);
    if (!compiled) return std::unexpected(compiled.error());
    FilterClause out;
    // An empty filter reads no cells, so the join is left out.
    out.join = filter_group_is_empty(filter.root) ? "" : std::string(kCellJoin);
    out.filter = std::move(*compiled);
    return out;
}

std::expected<CompiledViewQuery, StorageError> compile_view_query(
    const FilterSpec& filter, std::span<const SortKey> keys, FieldList fields,
    const RelativeDateContext& clock) {
    if (auto ok = validate_filter_spec(filter, fields); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_sort_keys(keys, fields); !ok) return std::unexpected(ok.error());
    auto compiled = compile_filter(filter, fields, clock);
    if (!compiled) return std::unexpected(compiled.error());
    CompiledViewQuery out;
    out.filter = std::move(*compiled);
    if (keys.empty()) {
        out.join = filter_group_is_empty(filter.root) ? "" : std::string(kCellJoin);
        out.order_by = kTieForward;
        out.reverse_order_by = kTieReverse;
        return out;
    }
    std::vector<std::string> forward, reverse;
    for (const SortKey& key : keys) {
        auto k = compile_sort_key(key, fields);
        if (!k) return std::unexpected(k.error());
        const bool asc = key.direction == SortDirection::Ascending;
        const std::string d = asc ? "ASC" : "DESC";
        const std::string d2 = asc ? "DESC" : "ASC";
        // System columns get no emptiness rank, and compile_keyset_condition likewise adds no rank
        // step for them.
        if (!k->system_column) {
            // Empty values come last whatever the key's direction.
            out.order_params.insert(out.order_params.end(), k->value.params.begin(),
                                    k->value.params.end());
            forward.push_back("CASE WHEN " + k->value.sql + " IS NULL THEN 1 ELSE 0 END ASC");
            // Reversed, empty values come first, because this is the exact mirror of the forward
            // order.
            reverse.push_back("CASE WHEN " + k->value.sql + " IS NULL THEN 1 ELSE 0 END DESC");
        }
        for (const auto& term : k->ordering) {
            out.order_params.insert(out.order_params.end(), term.params.begin(), term.params.end());
            forward.push_back(term.sql + " " + d);
            reverse.push_back(term.sql + " " + d2);
        }
    }
    forward.emplace_back(kTieForward);
    reverse.emplace_back(kTieReverse);
    out.order_by = join_texts(forward);
    out.reverse_order_by = join_texts(reverse);
    out.join = kCellJoin;
    return out;
}

// Each alternative demands equality on all earlier steps and a strict difference on its own. For a
// descending number key with cursor value 5, going After, a row matches if its rank is > 0, or the
// rank is 0 and the value < 5, or the value is 5 and its position is greater, or the position is
// equal too and its id is greater.
std::expected<SqlFragment, StorageError> compile_keyset_condition(std::span<const SortKey> keys,
                                                                  const QueryCursor& cursor,
                                                                  FieldList fields,
                                                                  KeysetDirection direction) {
    if (auto ok = validate_sort_keys(keys, fields); !ok) return std::unexpected(ok.error());
    if (keys.empty()) return std::unexpected(StorageError::invalid_value("sort"));
    if (cursor.sort_values.size() != keys.size()) return std::unexpected(bad_cursor());
    const bool after = direction == KeysetDirection::After;
    // This operator serves the steps that always ascend in the forward order: the emptiness rank,
    // position and id. Only the key's own terms use op, which also takes the key's direction into
    // account.
    const std::string_view w = after ? ">" : "<";
    std::vector<KeysetTerm> terms;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const SortKey& key = keys[i];
        const CursorValue& v = cursor.sort_values[i];
        auto k = compile_sort_key(key, fields);
        if (!k) return std::unexpected(k.error());
        const bool asc = key.direction == SortDirection::Ascending;
        const std::string_view op = (asc == after) ? ">" : "<";
        if (k->system_column) {
            // The cursor's value for a system column is not read; the lookup goes by record id.
            // The cursor still needs an entry here, since the counts must match.
            terms.push_back(lookup_term(*k->system_column, cursor.record_id, op));
            continue;
        }
        const SqlFragment& e = k->value;
        const SqlFragment rank = sql_format("CASE WHEN {} IS NULL THEN 1 ELSE 0 END", {&e});
        terms.push_back(comparison_term(rank, w, SqlReal{v.is_null() ? 1.0 : 0.0}));
        if (k->is_select) {
            if (v.is_null()) {
                terms.push_back(null_term(e));
            } else if (const auto* n = std::get_if<CursorValue::Number>(&v.v)) {
                // For a select the cursor carries the place number that the ordering term
                // computes, not the choice's id or label.
                terms.push_back(comparison_term(k->ordering.front(), op, SqlReal{n->value}));
            } else {
                return std::unexpected(bad_cursor());
            }
            continue;
        }
        const Kind t = k->sort_type.kind();
        if (const auto* text = std::get_if<CursorValue::Text>(&v.v)) {
            // The cursor's value must suit the key's sort type; otherwise the cursor is refused
            // rather than compared across types.
            if (t != Kind::Text && t != Kind::Json && t != Kind::Formula && t != Kind::Enrichment &&
                t != Kind::Url && t != Kind::Email && t != Kind::Phone)
                return std::unexpected(bad_cursor());
            // These two steps mirror the lower(e), e ordering of text keys. Without the first,
            // paging would follow exact case while the rows are ordered by folded text.
            if (k->is_text)
                terms.push_back(comparison_term(sql_format("lower({})", {&e}), op,
                                                SqlText{ascii_lower(text->value)}));
            terms.push_back(comparison_term(e, op, SqlText{text->value}));
        } else if (v.is_null()) {
            terms.push_back(null_term(e));
        } else if (const auto* n = std::get_if<CursorValue::Number>(&v.v)) {
            if ((t != Kind::Number && t != Kind::Date && t != Kind::Formula &&
                 t != Kind::Enrichment) ||
                !std::isfinite(n->value))
                return std::unexpected(bad_cursor());
            terms.push_back(comparison_term(e, op, SqlReal{n->value}));
        } else if (const auto* b = std::get_if<CursorValue::Boolean>(&v.v)) {
            if (t != Kind::Boolean && t != Kind::Enrichment) return std::unexpected(bad_cursor());
            terms.push_back(
                comparison_term(e, op, SqlInteger{b->value ? std::uint8_t{1} : std::uint8_t{0}}));
        } else {
            return std::unexpected(bad_cursor());  // an unresolved text reference
        }
    }
    terms.push_back(lookup_term("position", cursor.record_id, w));
    terms.push_back(comparison_term(SqlFragment("r.id"), w, SqlText{cursor.record_id}));

    std::vector<SqlFragment> alternatives;
    std::vector<SqlFragment> equalities;
    for (const auto& term : terms) {
        if (term.strict) {
            SqlFragment alt;
            if (!equalities.empty()) {
                alt = sql_join(equalities, " AND ");
                alt.append_text(" AND ");
            }
            alt.append(*term.strict);
            alternatives.push_back(sql_format("({})", {&alt}));
        }
        // Added after the strict form has been used, so a step's own equality binds only the steps
        // after it. A null step has no alternative of its own but still adds its equality.
        equalities.push_back(term.equality);
    }
    if (alternatives.empty()) return std::unexpected(bad_cursor());
    SqlFragment joined = sql_join(alternatives, " OR ");
    // The outer parentheses keep the OR chain whole when a caller joins it to other conditions
    // with AND.
    return sql_format("({})", {&joined});
}

}  // namespace zevadev::query
