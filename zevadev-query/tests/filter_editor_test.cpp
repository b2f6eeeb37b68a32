/*
 * Covers what a filter editor needs around the filters themselves: reading dates, hints for
 * unfinished date conditions, labels for relative dates, and the operators a field offers. A last
 * test repairs filter JSON that is nearly right. The repair works on a parsed value in place, and
 * its result is compared as compact text, so member order and number spelling count.
 */
#include "zevadev/query/filter_editor.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

namespace json = platform::json;
using O = FilterOperator;
using V = FilterValue;

TEST(FilterEditor, DatesAndHints) {
    EXPECT_TRUE(parse_filter_date("2024-02-29").has_value());
    // The form is strict as well as the calendar: 2023 has no 29 February, and the other strings
    // differ from the plain form by a digit, a separator, a time or a space.
    for (const char* bad :
         {"2023-02-29", "2024-2-29", "2024/02/29", "2024-02-29T00:00", " 2024-02-29"})
        EXPECT_FALSE(parse_filter_date(bad).has_value()) << bad;
    struct Case {
        const char* name;
        O op;
        FilterValue value;
        // Empty when the condition is complete and needs no hint.
        std::optional<std::string> hint;
    };
    // A range may start and end on the same day but not run backwards, and an empty end asks for
    // both dates before any order is checked. Relative dates go only with is and is not, so even
    // today with between gets the hint that speaks of older than.
    const std::vector<Case> cases = {
        {"good day", O::Is, {V::Date{"2024-03-01"}}, std::nullopt},
        {"bad day", O::Is, {V::Date{"2024-3-1"}}, "Pick a date"},
        {"reversed range",
         O::Between,
         {V::DateRange{"2024-03-10", "2024-03-01"}},
         "End is before start"},
        {"one-day range", O::Between, {V::DateRange{"2024-03-01", "2024-03-01"}}, std::nullopt},
        {"empty end", O::Between, {V::DateRange{"2024-03-01", ""}}, "Pick both dates"},
        {"older with is", O::Is, {V::RelativeDate{"older_7_days"}}, std::nullopt},
        {"older with before",
         O::Before,
         {V::RelativeDate{"older_7_days"}},
         "Use is or is not with older than"},
        {"zero count", O::Is, {V::RelativeDate{"past_0_days"}}, "Pick a date"},
        {"today with between",
         O::Between,
         {V::RelativeDate{"today"}},
         "Use is or is not with older than"},
        {"a number", O::Is, {V::Number{1}}, "Pick a date"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_filter_date_condition(c.op, c.value), c.hint) << c.name;
}

TEST(FilterEditor, PresetLabels) {
    struct Case {
        const char* token;
        std::optional<std::string> label;
    };
    // The unit in a token is always plural, and the label turns it to the singular for a count of
    // 1. A count has to be a plain positive number, so a leading zero, a plus sign, zero and a
    // missing count give no label.
    const Case cases[] = {
        {"past_7_days", "Last 7 days"},       {"past_1_days", "Last 1 day"},
        {"ago_1_weeks", "1 week ago"},        {"ago_1_months", "1 month ago"},
        {"older_1_days", "Older than 1 day"}, {"this_quarter", "This quarter"},
        {"past_07_days", std::nullopt},       {"past_0_days", std::nullopt},
        {"past_+7_days", std::nullopt},       {"next_7_days", std::nullopt},
        {"past__days", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_date_label(c.token), c.label) << c.token;
    // Depends on the order of the presets, as index 2 has to be the one counted in past days.
    // Unlike relative_date_label, this function formats a count of 0.
    EXPECT_EQ(format_relative_span(relative_date_presets()[2], 0), "Last 0 days");
    // The result is a token that relative_date_label reads as "Last 7 days".
    EXPECT_EQ(expand_count_template("past_{n}_days", 7), "past_7_days");
}

TEST(FilterEditor, OperatorsOfFields) {
    // The formula has no expression, so the field is expected to offer no operators.
    model::FormulaDefinition blank;
    const std::vector<model::Field> fields = {
        {"t", "t", "T", model::FieldType::text()},
        {"b", "b", "B", model::FieldType::formula(blank)},
    };
    // Only the first operator is fixed here; the rest of the list may change without breaking the
    // test.
    EXPECT_EQ(operators_for_filter_field(fields[0], fields).front(), O::Contains);
    EXPECT_TRUE(operators_for_filter_field(fields[1], fields).empty());
}

TEST(AgentFilterRepair, RewritesNearMisses) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // Strings become numbers or booleans only when the whole text fits: " 42 " is trimmed and
    // read, while "4 2", "yes" and the overflowing "1e999" stay as they are. A repaired number is
    // a double and is written 42.0, while the 4 already in the list stays 4. The text shorthand is
    // moved into a value only if no value is there. Only items directly under the root are
    // repaired, so the short operator in the nested group remains.
    const Case cases[] = {
        {"abbreviated operator and text shorthand",
         R"({"root":{"items":[{"field_id":"f","operator":"con","text":"acme"}]}})",
         R"({"root":{"items":[{"field_id":"f","operator":"contains","value":{"kind":"text","value":"acme"}}]}})"},
        {"number string", R"({"root":{"items":[{"value":{"kind":"number","value":" 42 "}}]}})",
         R"({"root":{"items":[{"value":{"kind":"number","value":42.0}}]}})"},
        {"not numbers",
         R"({"root":{"items":[{"value":{"kind":"number","value":"4 2"}},{"value":{"kind":"number","value":"1e999"}}]}})",
         R"({"root":{"items":[{"value":{"kind":"number","value":"4 2"}},{"value":{"kind":"number","value":"1e999"}}]}})"},
        {"booleans",
         R"({"root":{"items":[{"value":{"kind":"boolean","value":"TRUE"}},{"value":{"kind":"boolean","value":"yes"}},{"value":{"kind":"boolean","value":true}}]}})",
         R"({"root":{"items":[{"value":{"kind":"boolean","value":true}},{"value":{"kind":"boolean","value":"yes"}},{"value":{"kind":"boolean","value":true}}]}})"},
        {"number list",
         R"({"root":{"items":[{"value":{"kind":"number_list","values":["3",4,"x"]}}]}})",
         R"({"root":{"items":[{"value":{"kind":"number_list","values":[3.0,4,"x"]}}]}})"},
        {"range",
         R"({"root":{"items":[{"value":{"kind":"number_range","start":"-1.5","end":"2e3"}}]}})",
         R"({"root":{"items":[{"value":{"kind":"number_range","start":-1.5,"end":2000.0}}]}})"},
        {"nested untouched", R"({"root":{"items":[1],"groups":[{"items":[{"operator":"con"}]}]}})",
         R"({"root":{"items":[1],"groups":[{"items":[{"operator":"con"}]}]}})"},
        {"empty items", R"({"root":{"items":[]}})", R"({"root":{"items":[]}})"},
        {"text and value both kept", R"({"root":{"items":[{"text":"a","value":{"kind":"none"}}]}})",
         R"({"root":{"items":[{"text":"a","value":{"kind":"none"}}]}})"},
    };
    for (const auto& c : cases) {
        // Parsing first keeps a typing error in a case apart from a wrong repair.
        auto v = json::parse(c.in);
        ASSERT_TRUE(v.has_value()) << c.name;
        repair_tool_filter(*v);
        EXPECT_EQ(json::to_compact(*v), c.out) << c.name;
    }
}

}  // namespace
}  // namespace zevadev::query
