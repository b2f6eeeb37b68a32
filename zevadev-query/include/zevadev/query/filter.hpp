#pragma once

// Filters: validation against the table's fields, and compilation into the predicate of a WHERE
// clause over the record row `r` and its cells `d`. A filter is validated before it is compiled;
// the compiler still refuses every combination it does not know.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query {

inline constexpr std::size_t kMaxFilterDepth = 3;
inline constexpr std::size_t kMaxFilterConditions = 20;
inline constexpr std::size_t kMaxFilterTextBytes = 1024;
inline constexpr std::size_t kMaxFilterListItems = 50;

// The first problem of the filter for these fields, as InvalidValue with a "filter ..." label.
std::expected<void, model::StorageError> validate_filter_spec(const FilterSpec& spec,
                                                              FieldList fields);

// Whether the operator fits a value of that kind on an operand of that effective type.
bool filter_operator_accepts(FilterOperator op, FilterValue::Kind kind,
                             const model::FieldType& type) noexcept;

// True when the group holds no condition at any depth, or when any group inside it does not.
bool has_empty_filter_group(const FilterGroup& group) noexcept;

// The whole filter; "1 = 1" for a filter without conditions.
std::expected<SqlFragment, model::StorageError> compile_filter(const FilterSpec& spec,
                                                               FieldList fields,
                                                               const RelativeDateContext& clock);
std::expected<SqlFragment, model::StorageError> compile_filter_group(const FilterGroup& group,
                                                                     FieldList fields,
                                                                     const model::TimeZone& zone);
std::expected<SqlFragment, model::StorageError> compile_filter_condition(
    const FilterCondition& condition, FieldList fields, const model::TimeZone& zone);

// Both filters must hold; a side that cannot be flattened is kept as one nested group.
FilterGroup merge_filters_and(const FilterGroup& first, const FilterGroup& second);

// A backslash before each "%", "_" and backslash (used with ESCAPE '\').
std::string escape_like_pattern(std::string_view text);
// Trimmed, a leading "www." removed; InvalidValue "filter domain" when nothing is left or the
// rest holds white space, "/", ":", "?", "#" or "@".
std::expected<std::string, model::StorageError> normalize_filter_domain(std::string_view text);

// Dates of filters are calendar days YYYY-MM-DD; a day is a half-open span of instants.
struct DateBounds {
    std::optional<std::int64_t> lower_utc_ms;
    std::optional<std::int64_t> upper_utc_ms;
    bool negated = false;
};
// UTC midnight of a YYYY-MM-DD text; InvalidValue "filter date" for anything else.
std::expected<std::int64_t, model::StorageError> parse_filter_day(std::string_view text);
// The first instant of the day (given by its UTC midnight) in the zone.
std::expected<std::int64_t, model::StorageError> start_of_day_millis(std::int64_t day_utc_ms,
                                                                     const model::TimeZone& zone);
std::expected<DateBounds, model::StorageError> date_condition_bounds(FilterOperator op,
                                                                     const FilterValue& value,
                                                                     const model::TimeZone& zone);
// The predicate over a date value expression.
std::expected<SqlFragment, model::StorageError> date_condition_sql(const SqlFragment& value,
                                                                   FilterOperator op,
                                                                   const FilterValue& filter_value,
                                                                   const model::TimeZone& zone);

}  // namespace zevadev::query
