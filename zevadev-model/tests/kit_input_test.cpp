/*
 * Covers how table fields feed the inputs of a kit. One test fixes which value type a field type
 * supplies, the next runs inputs, a name-to-field mapping and a field list through
 * kit_input_problems and checks the sequence of problems. The last checks that output names are
 * listed steps without repeats. Field ids and names are compared with their case.
 */
#include "zevadev/model/kit_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::model {
namespace {

using P = KitInputProblem;

// Passing nullopt makes a formula with no declared result type, whose value type is unknown.
FieldType formula(std::optional<FormulaResultType> result) {
    FormulaDefinition d;
    d.expression = "1";
    d.result_type = result;
    return FieldType::formula(d);
}

TEST(KitInputTest, ValueTypesOfFields) {
    struct Row {
        FieldType type;
        std::optional<KitValueType> kind;
    };
    // A formula takes the value type of its declared result. Without one, or for an enrichment,
    // the answer is nullopt, which the problem check treats as no ground for a mismatch.
    const std::vector<Row> rows = {
        {FieldType::text(), KitValueType::Text},
        {FieldType::url(), KitValueType::Text},
        {FieldType::email(), KitValueType::Text},
        {FieldType::phone(), KitValueType::Text},
        {FieldType::single_select({}), KitValueType::Text},
        {FieldType::multi_select({}), KitValueType::Json},
        {FieldType::json(), KitValueType::Json},
        {FieldType::number(), KitValueType::Number},
        {FieldType::boolean(), KitValueType::Boolean},
        {FieldType::date(DateOptions{false, std::nullopt, true, "UTC"}), KitValueType::Date},
        {formula(FormulaResultType::Text), KitValueType::Text},
        {formula(FormulaResultType::Date), KitValueType::Date},
        {formula(std::nullopt), std::nullopt},
        {FieldType::enrichment({}), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kit_value_type_of_field(row.type), row.kind) << row.type.to_json_text();
}

TEST(KitInputTest, ProblemsComeInInputOrder) {
    const std::vector<KitTableField> fields = {
        {"f_text", FieldType::text()},     {"f_multi", FieldType::multi_select({})},
        {"f_num", FieldType::number()},    {"f_formula", formula(FormulaResultType::Text)},
        {"f_free", formula(std::nullopt)}, {"f_enrich", FieldType::enrichment({})},
    };
    const std::vector<KitInput> inputs = {
        {"a", KitValueType::Text},   {"b", KitValueType::Text},   {"c", KitValueType::Json},
        {"d", KitValueType::Number}, {"e", KitValueType::Number}, {"f", KitValueType::Any},
        {"g", KitValueType::Any},    {"h", KitValueType::Number}, {"i", KitValueType::Boolean},
        {"J", KitValueType::Text},   {"k", KitValueType::Number},
    };
    // Inputs h and i map to fields of unknown value type and raise nothing, and g accepts a number
    // because it takes Any. Any does not excuse a field that is gone, so f is still reported. J is
    // unmapped because the key here is a lowercase j, and the entry for x is skipped since no
    // input has that name.
    const KitMapping mapping = {
        {"a", "f_text"},    {"b", "f_multi"}, {"c", "f_multi"}, {"d", "f_text"},
        {"e", "f_formula"}, {"f", "gone"},    {"g", "f_num"},   {"h", "f_free"},
        {"i", "f_enrich"},  {"j", "f_text"},  {"x", "ignored"},
    };
    const std::vector<KitInputProblem> expected = {
        {P::ValueTypeMismatch{"b", "f_multi"}},
        {P::ValueTypeMismatch{"d", "f_text"}},
        {P::ValueTypeMismatch{"e", "f_formula"}},
        {P::FieldMissing{"f", "gone"}},
        {P::InputUnmapped{"J"}},
        {P::InputUnmapped{"k"}},
    };
    auto problems = kit_input_problems(inputs, mapping, fields);
    EXPECT_EQ(problems.collect(), expected);
    // collect has drained the sequence, so asking for one more problem gives nullopt.
    EXPECT_EQ(problems.next(), std::nullopt);

    // No fields: mapped inputs miss their field, unmapped ones stay unmapped.
    const auto none = kit_input_problems(inputs, mapping, {}).collect();
    EXPECT_EQ(none.front(), (P{P::FieldMissing{"a", "f_text"}}));
    // Eleven inputs give eleven problems: a to i miss their fields, J and k are unmapped.
    EXPECT_EQ(none.size(), inputs.size());
    EXPECT_TRUE(kit_input_problems({}, mapping, fields).collect().empty());
}

TEST(KitInputTest, OutputsNameStepsOnce) {
    const std::set<std::string_view> steps = {"s1", "s2"};
    using V = std::vector<std::string>;
    EXPECT_FALSE(has_unlisted_or_repeated_name(V{"s1", "s2"}, steps));
    EXPECT_FALSE(has_unlisted_or_repeated_name(V{}, steps));
    EXPECT_TRUE(has_unlisted_or_repeated_name(V{"s1", "s1"}, steps));
    EXPECT_TRUE(has_unlisted_or_repeated_name(V{"s3"}, steps));
    // Step names are case-sensitive, so S1 is unlisted although s1 exists.
    EXPECT_TRUE(has_unlisted_or_repeated_name(V{"S1"}, steps));
    EXPECT_TRUE(has_unlisted_or_repeated_name(V{"s1"}, {}));
}

}  // namespace
}  // namespace zevadev::model
