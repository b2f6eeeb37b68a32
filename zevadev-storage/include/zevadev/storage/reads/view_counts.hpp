#pragma once

// How many records of a table pass a filter: one COUNT(*) over the compiled filter, and the same
// answered from the QueryStore's count cache while no connection has changed the database.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::storage {

class QueryStore;

// EmptyValue "table" for a blank id; filter, field and clock errors pass through.
std::expected<std::int64_t, model::StorageError> count_filtered_records(
    QueryStore& store, std::string_view table_id, const query::FilterSpec& filter,
    std::optional<std::span<const model::Field>> fields);

// As count_filtered_records, from the cache when it holds the answer for this stamp.
std::expected<std::int64_t, model::StorageError> cached_view_count(
    QueryStore& store, std::string_view table_id, const query::FilterSpec& filter,
    std::optional<std::span<const model::Field>> fields);

struct QueryClock;
// The cache key of a filter: its compact JSON, and for a filter with a relative date the day of
// the clock in the workspace's zone.
std::string view_count_key(const query::FilterSpec& filter, const QueryClock* clock);

// True when a condition at any depth holds a relative date.
bool filter_has_relative_date(const query::FilterGroup& group) noexcept;

}  // namespace zevadev::storage
