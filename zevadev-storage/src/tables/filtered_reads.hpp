#pragma once

// The reads the row selections and bucket counts make through a compiled view query, over the
// store reads' clock and filtered count: the record ids of a window of the filtered and sorted
// rows, and of a page in position order. Every part of a filter is a bound parameter. Private
// to the table commands.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sql_fragment.hpp"

struct sqlite3_stmt;

namespace zevadev::storage {

class StoreHandle;

// Now, the workspace's regional time zone (UTC when the zone database lacks it) and its week
// start as an ISO weekday. Clock and regional-settings errors pass through.
std::expected<query::RelativeDateContext, model::StorageError> table_query_clock(
    const StoreHandle& store);

// Binds the parameters from `index` on; the index after the last one.
std::expected<int, model::StorageError> bind_query_params(
    sqlite3_stmt* statement, int index, const std::vector<query::SqlParam>& params);

// The number of the table's rows the filter keeps.
std::expected<std::uint64_t, model::StorageError> count_kept_records(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter);

// The ids of the filtered rows in view order (the sort keys, then position and id), skipping
// `offset`, at most `limit`.
std::expected<std::vector<std::string>, model::StorageError> window_record_ids(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys, std::int64_t limit, std::int64_t offset);

// The ids of the table's rows in position order, skipping `offset`, at most `limit`.
std::expected<std::vector<std::string>, model::StorageError> position_record_ids(
    const StoreHandle& store, std::string_view table_id, std::int64_t limit, std::int64_t offset);

}  // namespace zevadev::storage
