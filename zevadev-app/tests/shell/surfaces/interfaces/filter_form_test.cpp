#include "shell/surfaces/interfaces/filter_form.hpp"

#include <gtest/gtest.h>

#include "zevadev/query/filter_spec_json.hpp"

namespace zevadev::app {
namespace {

using query::FilterCombinator;
using query::FilterCondition;
using query::FilterGroup;
using query::FilterOperator;
using query::FilterValue;

FilterCondition text_is(std::string field, std::string value) {
    return {std::move(field), FilterOperator::Is, {FilterValue::Text{std::move(value)}}, {}};
}
FilterCondition last_7_days() {
    return {"fld_closed", FilterOperator::Is, {FilterValue::RelativeDate{"past_7_days"}}, {}};
}
FilterCondition at_least(double n) {
    return {"fld_closed", FilterOperator::Gte, {FilterValue::Number{n}}, {}};
}

std::string json(const FilterGroup& g) { return query::filter_spec_to_json(query::FilterSpec{g}); }

TEST(FilterFormGroup, RangeConditionsAreTheThreeForms) {
    struct Case {
        FilterCondition condition;
        bool range;
    };
    FilterCondition with_path = last_7_days();
    with_path.json_path = "/a";
    const std::vector<Case> cases = {
        {last_7_days(), true},
        {at_least(3), true},
        {{"fld_closed", FilterOperator::Between, {FilterValue::DateRange{"2024-01-01", "2024-02-01"}}, {}},
         true},
        {{"fld_closed", FilterOperator::Is, {FilterValue::Date{"2024-01-01"}}, {}}, false},
        {{"fld_other", FilterOperator::Gte, {FilterValue::Number{3}}, {}}, false},
        {with_path, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_range_condition(c.condition, "fld_closed"), c.range) << json({FilterCombinator::And, {c.condition}, {}});
}

TEST(FilterFormGroup, RangeSitsBesideTheUsersRoot) {
    const std::optional<std::string> field = "fld_closed";
    const std::vector<FilterCondition> range = {last_7_days()};
    struct Case {
        const char* name;
        FilterGroup root;
        FilterGroup expected;
    };
    const FilterGroup a_or_b{FilterCombinator::Or, {text_is("f", "A"), text_is("f", "B")}, {}};
    const FilterGroup nested{FilterCombinator::And, {text_is("f", "A")},
                             {FilterGroup{FilterCombinator::Or, {text_is("g", "x"), text_is("g", "y")}, {}}}};
    const std::vector<Case> cases = {
        {"flat and: one group",
         {FilterCombinator::And, {text_is("f", "A"), at_least(1)}, {}},
         {FilterCombinator::And, {text_is("f", "A"), last_7_days()}, {}}},
        {"or stays or",
         a_or_b,
         {FilterCombinator::And, {last_7_days()}, {a_or_b}}},
        {"nested groups stay",
         nested,
         {FilterCombinator::And, {last_7_days()}, {nested}}},
        {"empty root: the range alone",
         {FilterCombinator::Or, {}, {}},
         {FilterCombinator::And, {last_7_days()}, {}}},
        {"an old range inside an or root is replaced",
         {FilterCombinator::Or, {text_is("f", "A"), at_least(5)}, {}},
         {FilterCombinator::And, {last_7_days()}, {FilterGroup{FilterCombinator::Or, {text_is("f", "A")}, {}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(build_filter_group(c.root, field, range)), json(c.expected)) << c.name;

    // Without a range field or conditions the root is the group in force.
    EXPECT_EQ(json(build_filter_group(a_or_b, std::nullopt, range)), json(a_or_b));
    EXPECT_EQ(json(build_filter_group(a_or_b, field, {})), json(a_or_b));

    const auto split = split_range_conditions(
        {FilterCombinator::And, {text_is("f", "A"), at_least(2), last_7_days()}, {}}, "fld_closed");
    EXPECT_EQ(split.range.size(), 2u);
    EXPECT_EQ(split.rest.conditions.size(), 1u);
}

}  // namespace
}  // namespace zevadev::app
