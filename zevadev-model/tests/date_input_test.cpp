/*
 * Checks how typed date and time texts become UTC milliseconds since 1970, or are refused. Tables
 * of rows pair a text with its expected instant, where an empty optional stands for a refusal. The
 * text parsers are tested alone first, then parse_date_input, which also takes a field's
 * DateOptions and so depends on the format and time zone. The last test gets its expected instants
 * from parse_date_text, so it leans on the date-time test before it.
 */
#include "zevadev/model/date_input.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

// The zone defaults to none, which parse_date_input treats as UTC, so a row that names no zone
// expects plain UTC milliseconds.
DateOptions options(std::optional<DateFormat> format, bool include_time,
                    std::optional<std::string> zone = std::nullopt) {
    DateOptions out;
    out.format = format;
    out.include_time = include_time;
    out.time_zone = std::move(zone);
    return out;
}

TEST(DateInputTest, YearMonthDay) {
    struct Row {
        std::string_view text;
        std::optional<std::int64_t> ms;
    };
    // Padding and a leading plus change nothing, but the day must exist: February 29 is accepted
    // for 2024 and refused for 2023.
    for (const Row& row : std::vector<Row>{{"2024-03-05", 1'709'596'800'000},
                                           {" 2024-3-5 ", 1'709'596'800'000},
                                           {"+2024-03-05", 1'709'596'800'000},
                                           {"2024-02-29", 1'709'164'800'000},
                                           {"2023-02-29", std::nullopt},
                                           {"2024-13-01", std::nullopt},
                                           {"2024-03", std::nullopt},
                                           {"2024-03-05x", std::nullopt},
                                           {"1970-01-01", 0}}) {
        const auto got = parse_ymd_date(row.text);
        if (row.ms) {
            // The fallback is -1 because 0 is a real expected value here, the one for 1970-01-01,
            // so a failed parse cannot pass as the epoch.
            EXPECT_EQ(got.value_or(-1), *row.ms) << row.text;
        } else {
            EXPECT_EQ(got.error(), StorageError::invalid_value("date")) << row.text;
        }
    }
    EXPECT_TRUE(parse_ymd_date("12345-01-01").has_value());
}

TEST(DateInputTest, IsoDateTimes) {
    struct Row {
        std::string_view text;
        std::optional<std::int64_t> ms;
    };
    // 10:30 UTC is 1'709'596'800'000 + 37'800'000 = 1'709'634'600'000. The row at 05:30 with
    // offset -05:00 reaches the same instant, a missing offset counts as UTC, and a bracketed zone
    // after Z does not shift the result.
    for (const Row& row : std::vector<Row>{
             {"2024-03-05T10:30:00Z", 1'709'634'600'000},
             {"2024-03-05T05:30:00-05:00", 1'709'634'600'000},
             {"2024-03-05 10:30:00+00:00", 1'709'634'600'000},
             {"2024-03-05T10:30:00", 1'709'634'600'000},
             {"2024-03-05T10:30", 1'709'634'600'000},
             {"2024-03-05T10:30:00.250Z", 1'709'634'600'250},
             {"2024-03-05T10:30:00Z[Europe/Paris]", 1'709'634'600'000},
             {"2024-03-05T25:30:00Z", std::nullopt},
             {"yesterday", std::nullopt},
         }) {
        const auto got = parse_date_text(row.text);
        if (row.ms) {
            EXPECT_EQ(got.value_or(-1), *row.ms) << row.text;
        } else {
            EXPECT_FALSE(got.has_value()) << row.text;
        }
    }
}

TEST(DateInputTest, TimeOfDay) {
    struct Row {
        std::string_view text;
        std::optional<TimeOfDay> time;
    };
    // Hour 12 is the special case of the 12-hour clock: 12:00 am becomes 0:00 and 12:15 pm stays
    // 12:15, while 10:30 PM gains 12 hours to 22:30. With a suffix the hour 13 is refused.
    for (const Row& row : std::vector<Row>{{"12:00 am", TimeOfDay{0, 0}},
                                           {"12:15 pm", TimeOfDay{12, 15}},
                                           {"7:5", TimeOfDay{7, 5}},
                                           {"-0:30", TimeOfDay{0, 30}},
                                           {"10:30 PM", TimeOfDay{22, 30}},
                                           {"13:00 pm", std::nullopt},
                                           {"24:00", std::nullopt},
                                           {"10:30:00", std::nullopt},
                                           {"1030", std::nullopt}}) {
        EXPECT_EQ(parse_time_of_day(row.text), row.time) << row.text;
    }
}

TEST(DateInputTest, FieldForms) {
    // New York is five hours behind UTC on March 5 and four on May 3, hence the different offsets
    // added below.
    const auto us_ny = options(DateFormat::Us, true, "America/New_York");
    const auto friendly = options(DateFormat::Friendly, false);
    struct Row {
        std::string_view text;
        DateOptions options;
        std::optional<std::int64_t> ms;
    };
    const std::int64_t march5 = 1'709'596'800'000;
    // In the first row 22:30 in New York is 27:30 UTC, so march5 gains 27 hours and 30 minutes.
    // The European format reads 3/5 as May 3. Without include_time a valid time is dropped, yet an
    // unreadable one still refuses the whole text.
    const std::vector<Row> rows = {
        {"3/5/2024 10:30 pm", us_ny, march5 + 27 * 3'600'000LL + 30 * 60'000LL},
        {"3/5/2024", us_ny, march5 + 5 * 3'600'000LL},
        {"3/5/2024 13:00 pm", us_ny, std::nullopt},
        {"3/5/2024 24:00", us_ny, std::nullopt},
        {"3/5/2024 10:30:00", us_ny, std::nullopt},
        {"3/5/2024", options(DateFormat::European, true, "America/New_York"),
         1'714'694'400'000 + 4 * 3'600'000LL},
        {"3/5/2024 10:30 pm", options(DateFormat::Us, false), march5},
        {"3/5/2024 nonsense", options(DateFormat::Us, false), std::nullopt},
        {"3/5/2024", options(std::nullopt, false), std::nullopt},
        {"2024-3-5 7:00", options(DateFormat::Iso, false), march5},
        {"Tue, Mar 5, 2024", friendly, march5},
        {"tuesday, march 5, 2024 9:05 AM", friendly, march5},
        {"Mar 5, 2024", friendly, march5},
        {"Sept 5, 2024", friendly, std::nullopt},
        {"Mar 5 2024", friendly, std::nullopt},
        {"Mar  5, 2024", friendly, std::nullopt},
        {"Tue Mar 5, 2024", friendly, std::nullopt},
        {"2/30/2024", options(DateFormat::Us, false), std::nullopt},
        // An unknown zone is UTC.
        {"3/5/2024", options(DateFormat::Us, true, "Mars/Base"), march5},
        // Year-month-day and offset texts ignore the field's zone.
        {"2024-03-05", us_ny, march5},
        {"2024-03-05T10:30:00Z", us_ny, march5 + 10 * 3'600'000LL + 30 * 60'000LL},
        // A wall-clock date-time in a zoned field is that zone's wall clock...
        {"2024-03-05 10:30", us_ny, march5 + 15 * 3'600'000LL + 30 * 60'000LL},
        // ...and stays UTC where the field has no zone.
        {"2024-03-05 10:30", options(DateFormat::Us, true),
         march5 + 10 * 3'600'000LL + 30 * 60'000LL},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_date_input(row.text, row.options), row.ms) << row.text;
}

TEST(DateInputTest, TransitionsAreCompatible) {
    // Both texts are New York wall clock. 02:30 at the winter offset of five hours is 07:30 UTC,
    // which reads as 03:30 daylight time; the first 01:30 in November is at four hours, so 05:30
    // UTC.
    const auto ny = options(DateFormat::Iso, true, "America/New_York");
    // 2024-03-10 02:30 does not exist in New York: it moves forward by the hour of the gap.
    EXPECT_EQ(parse_date_input("2024-3-10 2:30", ny),
              parse_date_text("2024-03-10T07:30:00Z").value());
    // 2024-11-03 01:30 occurs twice: the earlier instant (still daylight time) wins.
    EXPECT_EQ(parse_date_input("2024-11-3 1:30", ny),
              parse_date_text("2024-11-03T05:30:00Z").value());
}

}  // namespace
}  // namespace zevadev::model
