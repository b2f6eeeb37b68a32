/*
 * Resolves relative date tokens such as past_7_days against a fixed clock and checks the absolute
 * days that result. The first test covers the token grammar and calendar arithmetic, the second
 * the effect of the time zone on today. The last turns an operator and a token into an absolute
 * condition, then follows the same route through filter validation and compilation. Expected days
 * depend on the clock each test passes in, not on the machine's time.
 */
#include "zevadev/query/relative_date.hpp"

#include <gtest/gtest.h>

#include "zevadev/model/date_input.hpp"
#include "zevadev/query/filter.hpp"

namespace zevadev::query {
namespace {

using R = RelativeDateRange;
using O = FilterOperator;

// Noon UTC on the given day, 43,200,000 ms after its midnight. The parse result is dereferenced
// unchecked, so the day must be a valid date.
RelativeDateContext at(std::string_view day, std::uint8_t week_start = 1) {
    RelativeDateContext c;
    c.now_utc_ms = *model::parse_ymd_date(day) + 12 * 3'600'000;
    c.week_start = week_start;
    return c;
}

TEST(RelativeDates, ResolveAgainstTheClock) {
    struct Case {
        const char* token;
        std::uint8_t week_start;
        R want;
    };
    const R::Kind B = R::Kind::Between;
    // 2024-03-31 is a Sunday, so it ends a week that starts on Monday (1) but opens one that
    // starts on Sunday (7). Ranges include today: past_7_days runs from the 25th to the 31st. For
    // older_30_days, 30 days back is March 1 and the range ends the day before, on February 29.
    const std::vector<Case> cases = {
        {"past_7_days", 1, {B, "2024-03-25", "2024-03-31"}},
        {"past_07_days", 1, {B, "2024-03-25", "2024-03-31"}},
        {"past_+7_days", 1, {B, "2024-03-25", "2024-03-31"}},
        {"next_2_weeks", 1, {B, "2024-03-31", "2024-04-13"}},
        {"past_1_months", 1, {B, "2024-03-01", "2024-03-31"}},
        {"this_week", 1, {B, "2024-03-25", "2024-03-31"}},
        {"last_week", 1, {B, "2024-03-18", "2024-03-24"}},
        {"this_week", 7, {B, "2024-03-31", "2024-04-06"}},
        {"this_week", 6, {B, "2024-03-30", "2024-04-05"}},
        {"this_quarter", 1, {B, "2024-01-01", "2024-03-31"}},
        {"last_quarter", 1, {B, "2023-10-01", "2023-12-31"}},
        {"ago_2_months", 1, {B, "2024-01-01", "2024-01-31"}},
        {"ago_3_days", 1, {B, "2024-03-28", "2024-03-28"}},
        {"yesterday", 1, {B, "2024-03-30", "2024-03-30"}},
        {"older_30_days", 1, {R::Kind::UpTo, "", "2024-02-29"}},
    };
    for (const auto& c : cases) {
        auto r = resolve_relative_date(c.token, at("2024-03-31", c.week_start));
        ASSERT_TRUE(r.has_value()) << c.token;
        EXPECT_EQ(*r, c.want) << c.token << " week start " << int(c.week_start);
    }
    // One month after January 31 is clamped to February 29, and the range stops one day earlier,
    // on the 28th.
    auto month_end = resolve_relative_date("next_1_months", at("2024-01-31"));
    ASSERT_TRUE(month_end.has_value());
    EXPECT_EQ(*month_end, (R{B, "2024-01-31", "2024-02-28"}));

    // Counts of 0 and 1001 are out of range, and a minus sign is refused although past_+7_days is
    // accepted. Case, leading blanks and trailing parts matter, and not every unit goes with every
    // prefix.
    for (const char* bad : {"past_0_days", "past_1001_days", "past_-1_days", "past__days", "past_7",
                            "Past_7_days", "last_7_days", "this_weeks", "older_2_weeks",
                            "ago_3_quarters", "past_7_days_x", " today"}) {
        auto r = resolve_relative_date(bad, at("2024-03-31"));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().label(), "filter relative date") << bad;
    }
}

TEST(RelativeDates, TodayFollowsTheZone) {
    RelativeDateContext c;
    // 23:30 UTC on March 31 is already 01:30 on April 1 in Berlin, so the same instant gives two
    // different days.
    c.now_utc_ms = *model::parse_ymd_date("2024-03-31") + 23 * 3'600'000 + 30 * 60'000;
    EXPECT_EQ(resolve_relative_date("today", c)->start, "2024-03-31");
    c.zone = *model::find_time_zone("Europe/Berlin");  // UTC+2 in summer time
    EXPECT_EQ(resolve_relative_date("today", c)->start, "2024-04-01");
}

TEST(RelativeDates, ConditionsBecomeAbsolute) {
    const auto clock = at("2024-03-31");
    auto is_today = resolve_relative_date_condition(O::Is, "today", clock);
    ASSERT_TRUE(is_today.has_value());
    EXPECT_EQ(is_today->first, O::Is);
    EXPECT_EQ(is_today->second.get<FilterValue::Date>()->value, "2024-03-31");
    // A range of several days turns Is into Between, while the single day above keeps Is with a
    // plain date.
    auto month = resolve_relative_date_condition(O::Is, "this_month", clock);
    EXPECT_EQ(month->first, O::Between);
    EXPECT_EQ(month->second.get<FilterValue::DateRange>()->start, "2024-03-01");
    // After compares with the last day of the range, so days inside this month do not match.
    auto after = resolve_relative_date_condition(O::After, "this_month", clock);
    EXPECT_EQ(after->second.get<FilterValue::Date>()->value, "2024-03-31");
    // The older range has an end but no start. Its negation is therefore After the end, and
    // Before, which would need a start, is refused below.
    auto older = resolve_relative_date_condition(O::IsNot, "older_30_days", clock);
    EXPECT_EQ(older->first, O::After);
    EXPECT_EQ(older->second.get<FilterValue::Date>()->value, "2024-02-29");
    EXPECT_EQ(resolve_relative_date_condition(O::Before, "older_30_days", clock).error().label(),
              "filter condition");

    // Validation resolves against a fixed clock; compilation against the query's.
    FilterSpec spec;
    spec.root.conditions.push_back(
        {"_created_at", O::Before, {FilterValue::RelativeDate{"older_3_days"}}, {}});
    EXPECT_EQ(validate_filter_spec(spec, {}).error().label(), "filter condition");
    spec.root.conditions[0].op = O::Is;
    EXPECT_TRUE(validate_filter_spec(spec, {}).has_value());
    // Is older_3_days covers days up to March 27. It compiles to a strict comparison with midnight
    // of the 28th, which takes in the whole of the 27th.
    auto sql = compile_filter(spec, {}, clock);
    ASSERT_TRUE(sql.has_value());
    EXPECT_EQ(sql->sql, "(r.created_at_utc_ms < ?)");
    EXPECT_EQ(sql->params,
              (std::vector<SqlParam>{SqlReal{double(*model::parse_ymd_date("2024-03-28"))}}));
}

}  // namespace
}  // namespace zevadev::query
