/*
 * Checks how a run turns each record's cells and the column's input bindings into the JSON input
 * for its provider call. Both the first two tests pass fields, records and bindings to one builder
 * and compare the surviving records as text; an optional method shape changes which records
 * survive. The last test covers the step below that, where a single cell value becomes JSON or has
 * no JSON form.
 */
#include "zevadev/storage/integration/run_rows.hpp"

#include <gtest/gtest.h>

#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::CellValue;
using model::FieldType;
using model::InputBinding;

// The same text fills all three string members, so a test can use one name for a field everywhere.
model::Field field(std::string id, FieldType type) { return model::Field{id, id, id, std::move(type)}; }

FieldType formula(std::string expression) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    return FieldType::formula(std::move(d));
}

// f_upper gives a formula that can be evaluated from another cell, while f_loop refers to itself
// and so can never produce a value.
const std::vector<model::Field> kFields = {
    field("f_name", FieldType::text()),
    field("f_domain", FieldType::text()),
    field("f_json", FieldType::json()),
    field("f_upper", formula("UPPER({f_name})")),
    field("f_loop", formula("{f_loop} & \"x\"")),
};

// Each input ends in a space, including the last, which is why the expected strings below end in
// one. The text also pins the order of the records.
std::string inputs_text(const std::vector<RowInput>& inputs) {
    std::string out;
    for (const auto& in : inputs) out += in.record_id + "=" + json::to_compact(in.input) + " ";
    return out;
}

TEST(RunRows, InputsPerRecordWithAndWithoutAMethodShape) {
    const model::InputMap bindings = {
        {"name", InputBinding::field_id("f_name")},
        {"domain", InputBinding::field_id("f_domain")},
        {"city", InputBinding::json_path("f_json", "/address/city")},
        {"Kind", InputBinding::value(json::Value::string("person"))},
    };
    const std::vector<RowRecord> records = {
        {"rec_full", {{"f_name", CellValue::text("Ada")}, {"f_domain", CellValue::text("a.test")},
                      {"f_json", CellValue::json(R"({"address":{"city":"Oslo"}})")}}},
        {"rec_blank_domain", {{"f_name", CellValue::text("Bo")}, {"f_domain", CellValue::text(" ")},
                              {"f_json", CellValue::json(R"({"address":{"city":"Rome"}})")}}},
        {"rec_no_city", {{"f_name", CellValue::text("Cy")}, {"f_domain", CellValue::text("c.test")}}},
        {"rec_empty", {}},
    };
    // Without a shape every binding needs a value; a blank text is kept as it is.
    EXPECT_EQ(inputs_text(build_row_inputs(kFields, records, bindings, nullptr)),
              R"(rec_full={"Kind":"person","city":"Oslo","domain":"a.test","name":"Ada"} )"
              R"(rec_blank_domain={"Kind":"person","city":"Rome","domain":" ","name":"Bo"} )");

    // With a shape, just the required input must have a value. rec_blank_domain goes because a
    // blank domain counts as missing here, while rec_no_city stays and its input simply lacks the
    // city key.
    CatalogMethodShape shape;
    shape.required_inputs = {"domain"};
    EXPECT_EQ(inputs_text(build_row_inputs(kFields, records, bindings, &shape)),
              R"(rec_full={"Kind":"person","city":"Oslo","domain":"a.test","name":"Ada"} )"
              R"(rec_no_city={"Kind":"person","domain":"c.test","name":"Cy"} )");

    // One group of alternatives is enough. No binding supplies search_queries, so city decides:
    // rec_no_city goes, and rec_blank_domain stays but loses its blank domain key.
    CatalogMethodShape alternatives;
    alternatives.one_of = {{"search_queries"}, {"city"}};
    EXPECT_EQ(inputs_text(build_row_inputs(kFields, records, bindings, &alternatives)),
              R"(rec_full={"Kind":"person","city":"Oslo","domain":"a.test","name":"Ada"} )"
              R"(rec_blank_domain={"Kind":"person","city":"Rome","name":"Bo"} )");

    // A record whose only binding has no value gets no input, with or without a shape.
    const model::InputMap one = {{"name", InputBinding::field_id("f_name")}};
    const std::vector<RowRecord> empty = {{"rec_empty", {}}};
    EXPECT_TRUE(build_row_inputs(kFields, empty, one, nullptr).empty());
    EXPECT_TRUE(build_row_inputs(kFields, empty, one, &shape).empty());
}

// The stored "stale" text in f_upper must not reach the input: the formula is evaluated afresh
// from f_name, so "ada" gives "ADA", both for a direct binding and inside a template.
TEST(RunRows, BindingsSeeFormulaValuesAndAFailedFormulaRemovesTheRecord) {
    const std::vector<RowRecord> records = {
        {"rec_1", {{"f_name", CellValue::text("ada")}, {"f_upper", CellValue::text("stale")}}},
    };
    EXPECT_EQ(inputs_text(build_row_inputs(kFields, records, {{"q", InputBinding::field_id("f_upper")}}, nullptr)),
              R"(rec_1={"q":"ADA"} )");
    EXPECT_EQ(inputs_text(build_row_inputs(kFields, records,
                                           {{"q", InputBinding::template_text("Hi {f_upper}")}}, nullptr)),
              R"(rec_1={"q":"Hi ADA"} )");
    // Binding a would resolve to "ada", but b has no result, so the whole record is left out
    // rather than given a partial input.
    EXPECT_TRUE(build_row_inputs(kFields, records,
                                 {{"a", InputBinding::field_id("f_name")}, {"b", InputBinding::field_id("f_loop")}},
                                 nullptr)
                    .empty());
}

TEST(RunRows, JsonFormsOfBoundValues) {
    // The date is in milliseconds since the epoch: 86,400,000 for a day times 365 days lands on
    // 1971-01-01, as 1970 was not a leap year. Malformed JSON, infinity and null have no form at
    // all.
    const std::vector<std::pair<CellValue, std::string>> cases = {
        {CellValue::text("x"), R"("x")"},
        {CellValue::number(2), "2.0"},
        {CellValue::boolean(true), "true"},
        {CellValue::date(86'400'000LL * 365), R"("1971-01-01")"},
        {CellValue::json(R"({"a":[1]})"), R"({"a":[1]})"},
        {CellValue::json("{not json"), "none"},
        {CellValue::number(std::numeric_limits<double>::infinity()), "none"},
        {CellValue::null(), "none"},
    };
    for (const auto& [value, expected] : cases) {
        auto form = input_value_json(value);
        // The bare word none cannot be mistaken for a real value, since a text would be printed
        // with its quotes.
        EXPECT_EQ(form ? json::to_compact(*form) : "none", expected) << expected;
    }
}

}  // namespace
}  // namespace zevadev::storage
