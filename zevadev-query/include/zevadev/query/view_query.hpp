#pragma once

// A view's query as the pieces of one statement over `local_records r`: the join that brings in
// the cells, the filter condition, and the ORDER BY list forwards and reversed. Every ordering
// ends with the record's position and id, so two records never compare equal. Also the keyset
// condition that continues a window after, or before, a cursor row.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/cursor.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query {

inline constexpr std::string_view kCellJoin = "LEFT JOIN local_record_data d ON d.record_id = r.id";

struct CompiledViewQuery {
    std::string join;  // empty, or kCellJoin
    SqlFragment filter;
    std::string order_by;                // without the words ORDER BY
    std::string reverse_order_by;        // every direction inverted
    std::vector<SqlParam> order_params;  // bind either list
};

struct FilterClause {
    std::string join;
    SqlFragment filter;
};

std::expected<CompiledViewQuery, model::StorageError> compile_view_query(
    const FilterSpec& filter, std::span<const SortKey> keys, FieldList fields,
    const RelativeDateContext& clock);

std::expected<FilterClause, model::StorageError> compile_filter_clause(
    const FilterSpec& filter, FieldList fields, const RelativeDateContext& clock);

enum class KeysetDirection : std::uint8_t { After, Before };

// Rows beyond the cursor row in the forward ordering (After) or before it (Before). The cursor
// row's position and times are looked up by its record id when the statement runs. InvalidValue
// "sort" without keys; "cursor" when the cursor's values do not fit the keys.
std::expected<SqlFragment, model::StorageError> compile_keyset_condition(
    std::span<const SortKey> keys, const QueryCursor& cursor, FieldList fields,
    KeysetDirection direction);

}  // namespace zevadev::query
