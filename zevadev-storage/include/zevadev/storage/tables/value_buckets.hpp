#pragma once

// How many of the rows a filter keeps carry each distinct value of one text-like field: the
// most frequent values first (ties by value), at most a given number of them, with the totals
// of rows with and without a value. The database groups and orders; only the returned buckets
// are held.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::storage {

class StoreHandle;

struct ValueBucketCounts {
    std::vector<std::pair<std::string, std::uint64_t>> buckets;
    std::uint64_t total = 0;
    std::uint64_t with_value = 0;
    std::uint64_t without_value = 0;  // missing or empty text
    bool truncated = false;           // more non-empty values than the limit
    friend bool operator==(const ValueBucketCounts&, const ValueBucketCounts&) = default;
};

// Text, URL, e-mail, phone and single-select fields, and JSON lookup formulas whose result is
// text; InvalidValue "field" for any other field.
std::expected<ValueBucketCounts, model::StorageError> count_field_value_buckets(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const query::FilterSpec& filter, std::uint64_t bucket_limit);

}  // namespace zevadev::storage
