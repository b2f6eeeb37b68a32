#include "zevadev/model/type_change.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

using O = ConversionOutcome;

const SelectConfig kColors{
    {{ChoiceColor::Red, "c_red", "Red"}, {ChoiceColor::Blue, "c_blue", "Blue"}}};
const SelectConfig kOnlyRed{{{ChoiceColor::Red, "c_red", "Red"}}};
const SelectConfig kOther{{{ChoiceColor::Red, "c_x", "Red"}}};

TEST(TypeChangeTest, Outcomes) {
    FormulaDefinition formula;
    formula.expression = "1";
    struct Row {
        CellValue old_value;
        FieldType old_type;
        FieldType new_type;
        ConversionOutcome outcome;
    };
    const std::vector<Row> rows = {
        {CellValue::text("42"), FieldType::text(), FieldType::number(),
         O::converted(CellValue::number(42))},
        {CellValue::text("forty-two"), FieldType::text(), FieldType::number(), O::dropped()},
        {CellValue::text("   "), FieldType::text(), FieldType::number(), O::emptied()},
        {CellValue::text(""), FieldType::text(), FieldType::boolean(), O::emptied()},
        {CellValue::number(1234.5), FieldType::number(), FieldType::text(),
         O::converted(CellValue::text("1234.5"))},
        {CellValue::number(1e21), FieldType::number(), FieldType::text(),
         O::converted(CellValue::text("1" + std::string(21, '0')))},
        {CellValue::boolean(true), FieldType::boolean(), FieldType::text(),
         O::converted(CellValue::text("true"))},
        {CellValue::boolean(true), FieldType::boolean(), FieldType::number(), O::dropped()},
        {CellValue::text("yes"), FieldType::text(), FieldType::boolean(),
         O::converted(CellValue::boolean(true))},
        {CellValue::text("maybe"), FieldType::text(), FieldType::boolean(), O::dropped()},
        {CellValue::date(1'709'596'800'000), FieldType::date(), FieldType::text(),
         O::converted(CellValue::text("2024-03-05"))},
        {CellValue::json("\"Paris\""), FieldType::json(), FieldType::text(),
         O::converted(CellValue::text("Paris"))},
        {CellValue::json("null"), FieldType::json(), FieldType::text(), O::emptied()},
        {CellValue::json("[1,2]"), FieldType::json(), FieldType::text(),
         O::converted(CellValue::text("[1,2]"))},
        {CellValue::null(), FieldType::text(), FieldType::number(), O::emptied()},
        {CellValue::text("c_red"), FieldType::single_select(kColors), FieldType::text(),
         O::converted(CellValue::text("Red"))},
        {CellValue::text("c_red"), FieldType::single_select(kColors),
         FieldType::multi_select(kOnlyRed), O::converted(CellValue::json("[\"c_red\"]"))},
        {CellValue::text("c_red"), FieldType::single_select(kColors),
         FieldType::single_select(kOther), O::dropped()},
        {CellValue::text("c_red"), FieldType::single_select(kColors), FieldType::single_select({}),
         O::dropped()},
        {CellValue::json("[\"c_red\",\"c_blue\"]"), FieldType::multi_select(kColors),
         FieldType::text(), O::converted(CellValue::text("Red, Blue"))},
        {CellValue::json("[\"c_red\",\"c_blue\"]"), FieldType::multi_select(kColors),
         FieldType::number(), O::dropped()},
        {CellValue::json("[\"c_blue\",\"c_red\"]"), FieldType::multi_select(kColors),
         FieldType::single_select(kColors), O::converted(CellValue::text("c_blue"))},
        {CellValue::json("[\"gone\"]"), FieldType::multi_select(kColors), FieldType::text(),
         O::dropped()},
        {CellValue::null(), FieldType::multi_select(kColors), FieldType::text(), O::emptied()},
        {CellValue::null(), FieldType::multi_select(kColors), FieldType::multi_select(kColors),
         O::emptied()},
    };
    for (const auto& row : rows) {
        const auto got = convert_cell_for_type_change(row.old_value, row.old_type, row.new_type);
        ASSERT_TRUE(got.has_value()) << scalar_to_text(row.old_value);
        EXPECT_EQ(*got, row.outcome) << scalar_to_text(row.old_value);
    }
    for (const auto& target : {FieldType::formula(formula), FieldType::enrichment({})}) {
        EXPECT_EQ(
            convert_cell_for_type_change(CellValue::text("x"), FieldType::text(), target).error(),
            StorageError::invalid_value("field type"));
        EXPECT_EQ(convert_cell_for_type_change(CellValue::text("c_red"),
                                               FieldType::single_select(kColors), target)
                      .error(),
                  StorageError::invalid_value("field type"));
    }
}

TEST(TypeChangeTest, Tally) {
    ConversionTally tally;
    for (int i = 0; i < 7; ++i)
        record_conversion(tally, "d" + std::to_string(i), CellValue::text("x"), O::dropped());
    for (int i = 0; i < 3; ++i) {
        record_conversion(tally, "c" + std::to_string(i), CellValue::text("1"),
                          O::converted(CellValue::number(1)));
    }
    record_conversion(tally, "e", CellValue::text(""), O::emptied());
    const ConversionReport report = finish_conversion_tally(std::move(tally));
    EXPECT_EQ(report.dropped, 7u);
    EXPECT_EQ(report.converted, 3u);
    EXPECT_EQ(report.emptied, 1u);
    ASSERT_EQ(report.examples.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(report.examples[i].record_id, "d" + std::to_string(i));

    ConversionTally small;
    record_conversion(small, "d", CellValue::text("x"), O::dropped());
    record_conversion(small, "c", CellValue::text("1"), O::converted(CellValue::number(1)));
    const auto two = finish_conversion_tally(std::move(small));
    ASSERT_EQ(two.examples.size(), 2u);
    EXPECT_EQ(two.examples[1].record_id, "c");
}

}  // namespace
}  // namespace zevadev::model
