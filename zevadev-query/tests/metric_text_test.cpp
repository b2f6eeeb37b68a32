/*
 * Feeds metric formulas as text to parse_metric_text and compares the reprinted tree, so one
 * string checks parsing, precedence and field lookup together. Refused input must carry the label
 * "aggregate expression". The printed form brackets each binary operation, which makes the
 * grouping visible.
 */
#include "zevadev/query/metric_text.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

using model::FieldType;

TEST(MetricText, ParsesAndPrints) {
    // Two fields share the label Revenue, so SUM(Revenue) is ambiguous and refused. Cost differs
    // in id, key and label, and both SUM(Cost) and SUM(cost_key) print the id.
    const std::vector<model::Field> fields = {
        {"amount", "amount", "Amount", FieldType::number()},
        {"rev1", "revenue_a", "Revenue", FieldType::number()},
        {"rev2", "revenue_b", "Revenue", FieldType::number()},
        {"cost", "cost_key", "Cost", FieldType::number()},
        {"data", "data", "Data", FieldType::json()},
    };
    struct Case {
        const char* text;
        const char* printed;  // nullptr: refused
    };
    // Eight nested parentheses pass and nine are refused. Subtraction groups to the left: 8 - 2 -
    // x prints as ((8 - 2) - x).
    const Case cases[] = {
        {"sum({amount}) / count()", "(SUM({amount}) / COUNT())"},
        {"1 + 2 * SUM({amount})", "(1 + (2 * SUM({amount})))"},
        {"8 - 2 - max({amount})", "((8 - 2) - MAX({amount}))"},
        {"-SUM({amount})", "(0 - SUM({amount}))"},
        {"-2 * avg({amount})", "(-2 * AVERAGE({amount}))"},
        {"SUM(Cost)", "SUM({cost})"},
        {"SUM(cost_key) / 100", "(SUM({cost}) / 100)"},
        {"SUM({data}, \"/total\")", "SUM({data}, \"/total\")"},
        {"COUNT({amount})", nullptr},
        {"MEDIAN()", nullptr},
        {"SUM(Revenue)", nullptr},
        {"((((((((( COUNT() )))))))))", nullptr},
        {"(((((((( COUNT() ))))))))", "COUNT()"},
        {"COUNT() 5", nullptr},
        {"COUNT() > 1", nullptr},
        {"1 + 2", nullptr},
        {"   ", nullptr},
        {"+COUNT()", nullptr},
    };
    for (const auto& c : cases) {
        auto e = parse_metric_text(c.text, fields);
        if (!c.printed) {
            ASSERT_FALSE(e.has_value()) << c.text;
            EXPECT_EQ(e.error().label(), "aggregate expression") << c.text;
        } else {
            ASSERT_TRUE(e.has_value()) << c.text << ": " << e.error().debug();
            EXPECT_EQ(print_metric_expression(*e), c.printed) << c.text;
        }
    }
    // COUNT() parses by itself, so the 4,097 leading spaces cause the refusal.
    EXPECT_FALSE(parse_metric_text(std::string(4097, ' ') + "COUNT()", fields).has_value());
}

}  // namespace
}  // namespace zevadev::query
