/*
 * Checks how a page's date range is read out of a filter group and written back into it. Reading
 * turns the conditions on the chosen date field into a preset, a custom pair of days or no range,
 * and writing swaps that range while the other conditions stay. The write test reads its own
 * results back, so the two directions must agree on the stored form. The label and the menu are
 * then built from the range that was read.
 */
#include "shell/surfaces/interfaces/page_date_range.hpp"

#include <gtest/gtest.h>

#include "zevadev/query/filter_spec_json.hpp"

namespace zevadev::app {
namespace {

using query::FilterCondition;
using query::FilterOperator;
using query::FilterValue;
using Kind = PageDateRange::Kind;

const std::string kDate = "fld_closed";

FilterCondition relative(std::string token) {
    return {kDate, FilterOperator::Is, {FilterValue::RelativeDate{std::move(token)}}, {}};
}
FilterCondition between(std::string start, std::string end) {
    return {kDate, FilterOperator::Between, {FilterValue::DateRange{std::move(start), std::move(end)}}, {}};
}
// The field defaults to the date field, and a case about another field has to name it, as the
// fld_amount bounds do.
FilterCondition number(FilterOperator op, double n, std::string field = kDate) {
    return {std::move(field), op, {FilterValue::Number{n}}, {}};
}
FilterCondition stage_won() {
    return {"fld_stage", FilterOperator::Is, {FilterValue::Text{"won"}}, {}};
}
query::FilterGroup group(std::vector<FilterCondition> conditions) {
    query::FilterGroup g;
    g.conditions = std::move(conditions);
    return g;
}

// An expected value of {} means that no range was recognised. An unknown preset token is kept as a
// preset, whereas a malformed day such as "2026-1-05" voids the whole pair. Number bounds are
// milliseconds since 1970 in UTC: 1'767'225'600'000 is 2026-01-01, and both bounds are needed.
TEST(PageDateRangeRead, EachStoredFormAndWhatIsNotARange) {
    struct Case {
        const char* name;
        query::FilterGroup group;
        std::optional<std::string> field;
        PageDateRange want;
    } cases[] = {
        {"no date field", group({relative("past_7_days")}), std::nullopt, {}},
        {"no condition", group({stage_won()}), kDate, {}},
        {"a preset among other conditions", group({stage_won(), relative("past_30_days")}), kDate,
         {Kind::Preset, "past_30_days", {}, {}}},
        {"a token the vocabulary lacks", group({relative("past_3_fortnights")}), kDate,
         {Kind::Preset, "past_3_fortnights", {}, {}}},
        {"a custom pair of days", group({between("2026-01-05", "2026-02-01")}), kDate,
         {Kind::Custom, {}, "2026-01-05", "2026-02-01"}},
        {"a one-digit month", group({stage_won(), between("2026-1-05", "2026-02-01")}), kDate, {}},
        {"gte and lte timestamps", group({number(FilterOperator::Gte, 1'767'225'600'000.0),
                                          number(FilterOperator::Lte, 1'769'817'600'000.0)}),
         kDate, {Kind::Custom, {}, "2026-01-01", "2026-01-31"}},
        {"only a lower bound", group({number(FilterOperator::Gte, 1'767'225'600'000.0)}), kDate, {}},
        {"bounds on another field", group({number(FilterOperator::Gte, 1.0, "fld_amount"),
                                           number(FilterOperator::Lte, 2.0, "fld_amount")}),
         kDate, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_page_date_range(c.group, c.field), c.want) << c.name;
}

TEST(PageDateRangeWrite, APickReplacesOnlyTheRange) {
    const auto start = group({stage_won(), between("2026-01-05", "2026-02-01")});
    const auto preset = with_page_date_range(start, kDate, "past_90_days");
    EXPECT_EQ(read_page_date_range(preset, kDate),
              (PageDateRange{Kind::Preset, "past_90_days", {}, {}}));
    // An empty pick removes the range condition altogether. Comparing the JSON of whole filters
    // shows that nothing else was added or lost.
    const auto all_time = with_page_date_range(preset, kDate, std::nullopt);
    EXPECT_EQ(query::filter_spec_to_json({all_time}), query::filter_spec_to_json({group({stage_won()})}))
        << "the stage condition stays";
    EXPECT_EQ(page_date_range_label(read_page_date_range(preset, kDate)), "Last 90 days");
    EXPECT_EQ(page_date_range_label({Kind::Custom, {}, "2026-01-05", "2026-02-01"}),
              "2026-01-05 \u2013 2026-02-01");

    // The menu marks the range in force.
    const auto menu = page_date_range_menu("page-filter", read_page_date_range(preset, kDate), {});
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].id, "page-filter-all-time");
    EXPECT_EQ(menu[3].id, "page-filter-preset-2");
    EXPECT_EQ(menu[3].checked, true);
    EXPECT_EQ(menu[0].checked, false);
}

}  // namespace
}  // namespace zevadev::app
