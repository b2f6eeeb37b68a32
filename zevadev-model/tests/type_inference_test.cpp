#include "zevadev/model/type_inference.hpp"

#include <gtest/gtest.h>

#include "zevadev/model/import/column_types.hpp"

namespace zevadev::model {
namespace {

using Samples = std::vector<std::string>;

FieldType grouped(std::optional<NumberSeparators> separators) {
    NumberFormat format;
    format.thousands = true;
    format.separators = separators;
    return FieldType::number(format);
}

FieldType date_type(bool time, std::optional<DateFormat> format = std::nullopt) {
    DateOptions options;
    options.include_time = time;
    options.format = format;
    return FieldType::date(options);
}

TEST(TypeInferenceTest, SampleTests) {
    EXPECT_FALSE(looks_like_number_sample("007"));
    EXPECT_FALSE(looks_like_number_sample("+44"));
    EXPECT_TRUE(looks_like_number_sample("0.5"));
    EXPECT_TRUE(looks_like_number_sample("-0.5"));
    EXPECT_TRUE(looks_like_number_sample("0"));
    EXPECT_TRUE(is_iso_date_text("2024-03-05"));
    EXPECT_FALSE(is_iso_date_text("2024-3-05"));
    EXPECT_FALSE(is_iso_date_text("2024-02-30"));
    EXPECT_FALSE(is_json_container_text(" [1]"));
    EXPECT_TRUE(is_json_container_text("[1]"));
    EXPECT_FALSE(is_json_container_text("{"));
    EXPECT_FALSE(is_json_container_text("1"));
}

TEST(TypeInferenceTest, ProposedTypes) {
    Samples nine_json(9, "[1]");
    nine_json.push_back("x");
    Samples eight_json(8, "{\"a\":1}");
    eight_json.insert(eight_json.end(), {"x", "y"});
    struct Row {
        Samples samples;
        std::optional<DateOrder> order;
        std::optional<NumberSeparators> separators;
        FieldType type;
    };
    const std::vector<Row> rows = {
        {{}, std::nullopt, std::nullopt, FieldType::text()},
        {{" ", ""}, std::nullopt, std::nullopt, FieldType::text()},
        {{"yes", "no", "1", "0", "true"}, std::nullopt, std::nullopt, FieldType::boolean()},
        {{"1", "0", "1", "0", "2"}, std::nullopt, std::nullopt, FieldType::number()},
        {{"007", "0123", "042"}, std::nullopt, std::nullopt, FieldType::text()},
        {{"1,234", "2,500"},
         std::nullopt,
         NumberSeparators::PeriodComma,
         grouped(NumberSeparators::PeriodComma)},
        {{"1,234", "2,500"}, std::nullopt, NumberSeparators::CommaPeriod, FieldType::text()},
        {{"1,234", "2,500"}, std::nullopt, std::nullopt, grouped(std::nullopt)},
        {{"1", "2", "3", "4", "n/a"}, std::nullopt, std::nullopt, FieldType::number()},
        {{"1", "2", "3", "x", "n/a"}, std::nullopt, std::nullopt, FieldType::text()},
        {{"2024-03-05", "2024-03-06"}, std::nullopt, std::nullopt, date_type(false)},
        {{"2024-03-05", "2024-03-05T10:30:00Z"}, std::nullopt, std::nullopt, date_type(true)},
        {{"05/03/2024", "06/03/2024"},
         DateOrder::Dmy,
         std::nullopt,
         date_type(false, DateFormat::European)},
        {{"05/03/2024"}, DateOrder::Mdy, std::nullopt, date_type(false, DateFormat::Us)},
        {{"05/03/2024"}, std::nullopt, std::nullopt, date_type(false, DateFormat::Local)},
        {{"05/03/2024"}, DateOrder::Ymd, std::nullopt, FieldType::text()},
        {{"ann@x.com", "bob@y.org"}, std::nullopt, std::nullopt, FieldType::email()},
        {{"ann@x.com", "https://example.com"}, std::nullopt, std::nullopt, FieldType::text()},
        {{"example.com", "https://acme.org/about"}, std::nullopt, std::nullopt, FieldType::url()},
        {nine_json, std::nullopt, std::nullopt, FieldType::json()},
        {eight_json, std::nullopt, std::nullopt, FieldType::text()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(infer_field_type(row.samples, row.order, row.separators), row.type)
            << (row.samples.empty() ? "" : row.samples[0]);
    }
}

TEST(ImportColumnTypeTest, NameRulesThenSamples) {
    const Samples numbers = {"1", "2", "3"};
    struct Row {
        std::string key;
        std::string label;
        Samples samples;
        FieldType type;
    };
    const std::vector<Row> rows = {
        {"mobile_number", "Mobile number", numbers, FieldType::phone()},
        {"work", "Work Phone", numbers, FieldType::phone()},
        {"cell", "x", {}, FieldType::phone()},
        {"lead_id", "Lead", numbers, FieldType::text()},
        {"id", "ID", numbers, FieldType::number()},
        {"code", "Postal Code", numbers, FieldType::text()},
        {"sic_code", "SIC", numbers, FieldType::text()},
        {"tags", "Tags", {"['a', 'b']", "1"}, FieldType::text()},
        {"tags", "Tags", {"[\"a\"]"}, FieldType::text()},
        {"score", "Score", numbers, FieldType::number()},
        {"empty", "Empty", {}, FieldType::text()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            infer_import_column_type(row.key, row.label, row.samples, std::nullopt, std::nullopt),
            row.type)
            << row.key;
    }
}

}  // namespace
}  // namespace zevadev::model
