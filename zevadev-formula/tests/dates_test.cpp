/*
 * Evaluates date formulas from text to printed result, with and without a workspace time zone. The
 * zone and the current time are supplied through a context that surrounds the evaluation, so tests
 * of NOW and TODAY do not depend on the clock. Expected values rest on the distinction between a
 * date-only value, which keeps its calendar day in every zone, and an instant, which is moved to
 * local time first.
 */
#include <gtest/gtest.h>

#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/time_context.hpp"
#include "zevadev/model/ids.hpp"

namespace zevadev::formula {
namespace {

// The prefix tells a refused text from a failed evaluation, and dates print as ISO text so that
// rows need no milliseconds.
std::string evaluated(std::string_view text, const FormulaValues& values = {}) {
    auto expr = parse_formula(text);
    if (!expr) return "parse: " + expr.error().display();
    auto v = eval_formula_root(*expr, values);
    if (!v) return "error: " + v.error().display();
    if (v->is_date()) return "date " + model::format_utc_ms_iso(v->as_date());
    return formula_value_debug(*v);
}

std::string in_zone(std::string_view zone, std::string_view text, const FormulaValues& values = {},
                    std::optional<std::int64_t> now = std::nullopt) {
    // An unknown zone name still gives a usable context that behaves like UTC, as the "Not/AZone"
    // check below shows.
    FormulaTimeContext ctx = lookup_time_zone(zone);
    ctx.now_ms = now;
    return with_formula_time_context(ctx, [&] { return evaluated(text, values); });
}

struct Case {
    const char* text;
    const char* expected;
};

TEST(FormulaDates, PartsPeriodsAndTruncation) {
    // Weeks follow ISO 8601: they start on Monday and belong to the year of their Thursday. Friday
    // 2027-01-01 is therefore 2026-W53, and Monday 2024-12-30 is 2025-W01. Unit names ignore case
    // but have no plural here. A blank date gives Null, while a blank unit is an error.
    const Case cases[] = {
        {"YEAR(\"2026-07-06\")", "Number(2026.0)"},
        {"MONTH(\"2026-07-06\")", "Number(7.0)"},
        {"DAY(\"2026-07-06\")", "Number(6.0)"},
        {"QUARTER(\"2026-07-06\")", "Number(3.0)"},
        {"WEEK(\"2026-07-06\")", "Number(28.0)"},
        {"WEEK(\"2027-01-01\")", "Number(53.0)"},
        {"WEEK(\"2024-12-30\")", "Number(1.0)"},
        {"PERIOD(\"2027-01-01\", \"week\")", "Text(\"2026-W53\")"},
        {"PERIOD(\"2027-01-01\", \"year\")", "Text(\"2027\")"},
        {"PERIOD(\"2024-12-30\", \"week\")", "Text(\"2025-W01\")"},
        {"PERIOD(\"2026-08-20\", \"quarter\")", "Text(\"2026-Q3\")"},
        {"PERIOD(\"2026-08-20\", \"month\")", "Text(\"2026-08\")"},
        {"PERIOD(\"2026-08-20\", \"day\")", "Text(\"2026-08-20\")"},
        {"DATETRUNC(\"2026-08-20\", \"quarter\")", "date 2026-07-01"},
        {"DATETRUNC(\"2026-08-20\", \"week\")", "date 2026-08-17"},
        {"DATETRUNC(\"2026-08-23\", \"week\")", "date 2026-08-17"},
        {"DATETRUNC(\"2026-08-23\", \"Month\")", "date 2026-08-01"},
        {"DATETRUNC(\"2026-08-23\", \"months\")",
         "error: DATETRUNC expects \"year\", \"quarter\", \"month\", \"week\" or \"day\", got "
         "Text(\"months\")"},
        {"PERIOD(\"2026-08-23\", BLANK())",
         "error: PERIOD expects \"year\", \"quarter\", \"month\", \"week\" or \"day\", got Null"},
        {"PERIOD(BLANK(), \"month\")", "Null"},
        {"YEAR(42)", "Null"},
        {"YEAR(\"soon\")", "Null"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluated(c.text), c.expected) << c.text;
    EXPECT_EQ(evaluated("YEAR()"), "parse: YEAR takes 1 argument(s), got 0 at position 0");
}

TEST(FormulaDates, ZonesDecideTheLocalCalendar) {
    const FormulaValues v = {
        {"late", FormulaValue::date(1'782'871'200'000)},       // 2026-07-01T02:00:00Z
        {"day", FormulaValue::date(1'783'296'000'000)},        // 2026-07-06, date-only
        {"afternoon", FormulaValue::date(1'783'350'000'000)},  // 2026-07-06T15:00:00Z
    };
    // 02:00Z on 1 July is 22:00 on 30 June in New York, so the month is June and its local start
    // is 04:00Z.
    EXPECT_EQ(in_zone("America/New_York", "MONTH({late})", v), "Number(6.0)");
    EXPECT_EQ(in_zone("America/New_York", "PERIOD({late}, \"month\")", v), "Text(\"2026-06\")");
    EXPECT_EQ(in_zone("America/New_York", "DATETRUNC({late}, \"month\")", v),
              "date 2026-06-01T04:00:00Z");
    EXPECT_EQ(evaluated("MONTH({late})", v), "Number(7.0)");
    // Midnight UTC would be 5 July in Los Angeles, but a value at exactly that time is read as
    // date-only and stays on the 6th.
    EXPECT_EQ(in_zone("America/Los_Angeles", "DAY({day}) & \"/\" & DAY({afternoon})", v),
              "Text(\"6/6\")");
    // Text without a zone is read as UTC, and Tokyo is nine hours ahead, so the local time is
    // already 08:30 on 1 January 2027.
    EXPECT_EQ(in_zone("Asia/Tokyo", "YEAR(\"2026-12-31 23:30\")"), "Number(2027.0)");
    EXPECT_EQ(in_zone("Not/AZone", "YEAR(\"2026-12-31 23:30\")"), "Number(2026.0)");
    // TODAY is the workspace's date at UTC midnight.
    EXPECT_EQ(in_zone("Asia/Tokyo", "TODAY()", {}, 1'783'380'600'000),
              "date 2026-07-07");  // 23:30Z
    EXPECT_EQ(in_zone("UTC", "NOW()", {}, 1'783'380'600'000), "date 2026-07-06T23:30:00Z");
    EXPECT_EQ(evaluated("TODAY(1)"), "parse: TODAY takes 0 argument(s), got 1 at position 0");
}

TEST(FormulaDates, AddAndDifference) {
    // DATEADD limits the day to the end of the target month, so 31 January plus one month is 28
    // February. DATETIME_DIFF counts completed months and does not do this: the same two dates
    // differ by 0 months. Differences are first minus second, cut toward zero, so 45 days are 6
    // weeks. The unit is checked before a blank date gives Null, but the count after it. Counts
    // above 1000000 are errors, while an allowed count that leaves the date range gives Null.
    const Case cases[] = {
        {"DATEADD(\"2026-01-31\", 1, \"months\")", "date 2026-02-28"},
        {"DATEADD(\"2024-01-31\", 1, \"month\")", "date 2024-02-29"},
        {"DATEADD(\"2026-03-31\", -1, \"MONTH\")", "date 2026-02-28"},
        {"DATEADD(\"2024-02-29\", 1, \"years\")", "date 2025-02-28"},
        {"DATEADD(\"2026-01-31\", 2, \"hours\")", "date 2026-01-31T02:00:00Z"},
        {"DATEADD(\"2026-01-31\", 1, \"dayss\")", "date 2026-02-01"},
        {"DATEADD(\"2026-01-31\", 1.5, \"days\")",
         "error: DATEADD expects a whole number, got Number(1.5)"},
        {"DATEADD(\"2026-01-31\", \"1\", \"days\")", "Null"},
        {"DATEADD(BLANK(), 1.5, \"days\")", "Null"},
        {"DATEADD(BLANK(), 1, \"fortnights\")",
         "error: DATEADD expects years, months, weeks, days, hours or minutes, got "
         "Text(\"fortnights\")"},
        {"DATEADD(\"2026-01-31\", 1, \"quarters\")",
         "error: DATEADD expects years, months, weeks, days, hours or minutes, got "
         "Text(\"quarters\")"},
        {"DATEADD(\"2026-01-31\", 1000001, \"days\")",
         "error: DATEADD expects a whole number, got Number(1000001.0)"},
        {"DATEADD(\"2026-01-31\", 1000000, \"years\")", "Null"},
        {"DATETIME_DIFF(\"2026-03-01\", \"2026-01-15\", \"days\")", "Number(45.0)"},
        {"DATETIME_DIFF(\"2026-03-01\", \"2026-01-15\", \"weeks\")", "Number(6.0)"},
        {"DATETIME_DIFF(\"2026-03-01\", \"2026-01-15\", \"months\")", "Number(1.0)"},
        {"DATETIME_DIFF(\"2026-01-15\", \"2026-03-01\", \"months\")", "Number(-1.0)"},
        {"DATETIME_DIFF(\"2026-02-28\", \"2026-01-31\", \"months\")", "Number(0.0)"},
        {"DATETIME_DIFF(\"2026-03-31\", \"2026-01-31\", \"months\")", "Number(2.0)"},
        {"DATETIME_DIFF(\"2027-01-14\", \"2026-01-15\", \"years\")", "Number(0.0)"},
        {"DATETIME_DIFF(\"2027-01-15\", \"2026-01-15\", \"years\")", "Number(1.0)"},
        {"DATETIME_DIFF(\"2026-01-02\", \"2026-01-01\", \"hours\")", "Number(24.0)"},
        {"DATETIME_DIFF(BLANK(), \"2026-01-01\", \"days\")", "Null"},
        {"DATETIME_FORMAT(\"2026-07-06\", \"friendly\")", "Text(\"July 6, 2026\")"},
        {"DATETIME_FORMAT(\"2026-07-06\", \"ISO\")", "Text(\"2026-07-06\")"},
        {"DATETIME_FORMAT(\"2026-07-06T15:05:00Z\", \"us\")", "Text(\"7/6/2026 3:05 PM\")"},
        {"DATETIME_FORMAT(\"2026-07-06T00:00:00Z\", \"us\")", "Text(\"7/6/2026\")"},
        {"DATETIME_FORMAT(\"2026-07-06\", \"european\")", "Text(\"6/7/2026\")"},
        {"DATETIME_FORMAT(BLANK(), \"iso\")", "Null"},
        {"DATETIME_FORMAT(\"2026-07-06\", \"long\")",
         "error: DATETIME_FORMAT expects \"iso\", \"us\", \"european\" or \"friendly\", got "
         "Text(\"long\")"},
        {"IS_BEFORE(\"2026-01-01\", \"2026-07-06\")", "Boolean(true)"},
        {"IS_AFTER(\"2026-01-01\", \"2026-07-06\")", "Boolean(false)"},
        {"IS_BEFORE(\"2026-01-01\", \"2026-01-01\")", "Boolean(false)"},
        {"IS_BEFORE(\"soon\", \"2026-07-06\")", "Null"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluated(c.text), c.expected) << c.text;
}

TEST(FormulaDates, CalendarArithmeticAcrossDaylightSaving) {
    // 2026-03-08 is the US spring-forward day; 09:00 EST on the 7th is 14:00Z.
    const FormulaValues v = {{"t", FormulaValue::date(1'772'892'000'000)}};
    // One calendar day keeps the local hour: 09:00 EDT is 13:00Z, only 23 hours later. Adding 24
    // hours counts elapsed time and lands at 10:00 local time.
    EXPECT_EQ(in_zone("America/New_York", "DATEADD({t}, 1, \"day\")", v),
              "date 2026-03-08T13:00:00Z");
    EXPECT_EQ(in_zone("America/New_York", "DATEADD({t}, 24, \"hours\")", v),
              "date 2026-03-08T14:00:00Z");
    EXPECT_EQ(
        in_zone("America/New_York", "DATETIME_DIFF(DATEADD({t}, 1, \"day\"), {t}, \"days\")", v),
        "Number(1.0)");
    EXPECT_EQ(
        in_zone("America/New_York", "DATETIME_DIFF(DATEADD({t}, 1, \"day\"), {t}, \"hours\")", v),
        "Number(23.0)");
    // A date with a time against a date-only value has no common calendar in a named zone.
    EXPECT_EQ(in_zone("Europe/Berlin", "DATETIME_DIFF(NOW(), \"2026-01-01\", \"days\")", {},
                      1'783'350'000'000),
              "Null");
    // Hours need no calendar, so the date-only side counts as UTC midnight: 186 days and 15 hours
    // make 4479.
    EXPECT_EQ(in_zone("Europe/Berlin", "DATETIME_DIFF(NOW(), \"2026-01-01\", \"hours\")", {},
                      1'783'350'000'000),
              "Number(4479.0)");
    // Local midnight inside a gap resolves forward (Sao Paulo skipped 00:00 on 2018-11-04).
    const FormulaValues gap = {{"t", FormulaValue::date(1'541'340'000'000)}};  // 2018-11-04T14:00Z
    // The first local time that exists that day is 01:00 at two hours behind UTC, which is 03:00Z.
    EXPECT_EQ(in_zone("America/Sao_Paulo", "DATETRUNC({t}, \"day\")", gap),
              "date 2018-11-04T03:00:00Z");
}

}  // namespace
}  // namespace zevadev::formula
