#pragma once

// Pages of a view whose first sort key is a stored text, number, date or boolean field whose
// values the store keeps in order (`local_sorted_values`, maintained by the schema's triggers
// for the fields that views sort by first, once their build is done). Such a page walks that index in sort order and stops
// after the page instead of reading and parsing every record's cells.
//
// The view's order splits in two runs: the records with a value for the first key (in the index,
// walked in key order, ties ordered by the remaining keys and the record's position and id) and
// then the records without one (the ordinary query under "value IS NULL"). A page takes rows
// from the first run and, when it runs short, from the second; both runs apply the view's filter
// and, after a cursor, its full keyset condition, so the rows and their order are exactly those
// of the ordinary query.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/cursor.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_clock.hpp"

struct sqlite3;

namespace zevadev::storage::detail {

struct RankedId {
    std::string id;
    std::int64_t query_position = 0;
    std::string table_id;
};

struct Condition {
    std::string sql;
    std::vector<SqlValue> params;
};

// Steps a prepared page query (columns id, table id) numbering row i first + i, or first - i
// when backward; InvalidValue "cursor" when a number leaves the 64-bit range.
std::expected<std::vector<RankedId>, model::StorageError> run_ranked_ids(
    sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values, std::int64_t first,
    bool backward);

// The ordinary page query of a compiled view under an extra condition.
std::expected<std::vector<RankedId>, model::StorageError> run_page_query(
    sqlite3* db, std::string_view table_id, const query::CompiledViewQuery& q,
    const Condition& condition, std::int64_t first, std::int64_t limit, bool backward);

struct SortedSource {
    std::string field_id;
    std::string value_class;  // 't', 'n' or 'b'
    std::string residual;     // further test of an index row, or empty
    std::string order;        // the first key's ordering over the index row, forwards
    std::string reverse_order;
    bool ascending = true;
    query::SqlFragment null_test;    // the first key's value IS NULL, over the cell join
    query::CompiledViewQuery rest;   // the filter and the keys after the first
    query::CompiledViewQuery whole;  // the filter and every key
};

// The indexed form of the view's order, or none when the first key is not a stored field of an
// ordered kind or its values are not kept for the table or still being written.
std::expected<std::optional<SortedSource>, model::StorageError> sorted_source(
    sqlite3* db, std::string_view table_id, const query::FilterSpec& filter,
    std::span<const query::SortKey> keys, std::span<const model::Field> fields,
    const query::RelativeDateContext& clock);

// The ids of a page from the top (`cursor` absent) or beyond a cursor row, in the direction
// asked, numbered from `first` as the ordinary query numbers them.
std::expected<std::vector<RankedId>, model::StorageError> sorted_page_ids(
    sqlite3* db, std::string_view table_id, const SortedSource& source,
    const query::QueryCursor* cursor, const Condition& keyset, std::int64_t first,
    std::int64_t limit, bool backward);

}  // namespace zevadev::storage::detail
