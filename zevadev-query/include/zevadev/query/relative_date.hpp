#pragma once

// Relative dates ("past_7_days", "this_month", ...): stored as tokens and resolved into calendar
// days only when a query runs, against the query clock's now, zone and week start.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::query {

// Days are "YYYY-MM-DD" texts.
struct RelativeDateRange {
    enum class Kind : std::uint8_t { UpTo, Between };
    Kind kind = Kind::Between;
    std::string start;  // empty for UpTo
    std::string end;
    friend bool operator==(const RelativeDateRange&, const RelativeDateRange&) = default;
};

// InvalidValue "filter relative date" for a token outside the grammar, a count outside 1..1000,
// or a now or date step outside the years -9999..9999.
std::expected<RelativeDateRange, model::StorageError> resolve_relative_date(
    std::string_view token, const RelativeDateContext& context);

// The absolute operator and value that stand for a relative-date condition; InvalidValue
// "filter condition" for an operator that cannot take the resolved range.
std::expected<std::pair<FilterOperator, FilterValue>, model::StorageError>
resolve_relative_date_condition(FilterOperator op, std::string_view token,
                                const RelativeDateContext& context);

// The fixed context of checks that only need to know whether a token is valid.
RelativeDateContext relative_date_check_context();

}  // namespace zevadev::query
