/*
 * Checks how a date key becomes a chart label for a bucket size, and which field types can be
 * grouped by time. Labels come from the key text alone, while the type check also needs the field
 * list, because a formula counts as a date only through what it refers to.
 */
#include "zevadev/query/time_bucket.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

TEST(TimeBuckets, Labels) {
    struct Case {
        const char* key;
        TimeBucket bucket;
        const char* label;
    };
    // A key that is no real date, such as 2023-02-29 or the nine characters 2024-03-0, comes back
    // unchanged. A time after the day is ignored. Week uses the key's own day without moving it to
    // the start of a week, and month 11 falls in the fourth quarter.
    const Case cases[] = {
        {"2024-03-05", TimeBucket::Day, "Mar 5"},
        {"2024-03-05", TimeBucket::Week, "Week of Mar 5"},
        {"2024-03-05", TimeBucket::Month, "Mar 2024"},
        {"2024-03-05", TimeBucket::Quarter, "Q1 2024"},
        {"2024-11-05", TimeBucket::Quarter, "Q4 2024"},
        {"2024-03-05", TimeBucket::Year, "2024"},
        {"2024-02-29", TimeBucket::Day, "Feb 29"},
        {"2023-02-29", TimeBucket::Day, "2023-02-29"},
        {"2024-03-05T00:00:00Z", TimeBucket::Day, "Mar 5"},
        {"2024-03-0", TimeBucket::Day, "2024-03-0"},
        {"", TimeBucket::Day, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(time_bucket_label(c.key, c.bucket), c.label) << c.key;
}

TEST(TimeBuckets, FieldTypes) {
    model::DateOptions with_time;
    with_time.include_time = true;
    model::FormulaDefinition text_formula;
    // A quoted literal makes this formula yield text, so bucketing by it is refused.
    text_formula.expression = "\"x\"";
    model::FormulaDefinition date_formula;
    date_formula.expression = "{d}";
    date_formula.referenced_field_ids = {"d"};
    const std::vector<model::Field> fields = {
        {"d", "d", "D", model::FieldType::date(with_time)},
        {"tf", "tf", "TF", model::FieldType::formula(text_formula)},
        {"df", "df", "DF", model::FieldType::formula(date_formula)},
        {"n", "n", "N", model::FieldType::number()},
    };
    EXPECT_EQ(*time_bucket_field_type(fields[0], fields), fields[0].field_type);
    EXPECT_EQ(time_bucket_field_type(fields[1], fields).error().label(), "time bucket field");
    // The formula gets the plain date type, not the with_time options of the field it refers to.
    EXPECT_EQ(*time_bucket_field_type(fields[2], fields), model::FieldType::date());
    EXPECT_EQ(time_bucket_field_type(fields[3], fields).error().label(), "time bucket field");
}

}  // namespace
}  // namespace zevadev::query
