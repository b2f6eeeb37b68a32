#pragma once

// Date fields cut into time buckets for aggregates, and the short label of a bucket key (a text
// starting with the bucket's first day as YYYY-MM-DD).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/sort.hpp"

namespace zevadev::query {

enum class TimeBucket : std::uint8_t { Day, Week, Month, Quarter, Year };

// A Date field's own type, a plain Date for a date formula; InvalidValue "time bucket field".
std::expected<model::FieldType, model::StorageError> time_bucket_field_type(
    const model::Field& field, FieldList fields);

// "Mar 5", "Week of Mar 5", "Mar 2024", "Q1 2024", "2024"; a key that is no date unchanged.
std::string time_bucket_label(std::string_view key, TimeBucket bucket);

}  // namespace zevadev::query
