#pragma once

// The dashboard filter form's group in force. In date-range mode (the page filter) the page date
// range's conditions are kept apart from the user's rows and joined back when the group is built.

#include <optional>
#include <string>
#include <vector>

#include "zevadev/query/filter_spec.hpp"

namespace zevadev::app {

// A condition on `field_id` in one of the page date range's forms: "is" a relative date,
// "between" a date range, "lte" or "gte" a number.
bool is_range_condition(const query::FilterCondition& condition, std::string_view field_id);

struct RangeSplit {
    query::FilterGroup rest;  // the group without its top-level range conditions
    std::vector<query::FilterCondition> range;
};
// Takes the top-level range conditions on `field_id` out of the group.
RangeSplit split_range_conditions(query::FilterGroup group, std::string_view field_id);

// The group in force: the user's root with the range conditions beside it. A root that is an
// "and" group without nested groups takes them among its own conditions (one flat group); any
// other root ("or", or with nested groups) is kept whole as one nested group of an "and" group
// that also holds the range, so "A or B" with a range stays "(A or B) and range".
query::FilterGroup build_filter_group(const query::FilterGroup& root,
                                      const std::optional<std::string>& range_field_id,
                                      const std::vector<query::FilterCondition>& range_conditions);

}  // namespace zevadev::app
