// The JSON lookup a formula field reads, and what its path holds in the sampled cells.
#include "store/formulas.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

using model::CellValue;
using model::FieldType;

model::Field formula_field(std::string expression) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    d.result_type = model::FormulaResultType::Text;
    return {"fld_f", "f", "Email", FieldType::formula(d)};
}

storage::ScannedRecord record_with(std::optional<CellValue> data) {
    storage::ScannedRecord r;
    if (data) r.cells.emplace("fld_data", *data);
    return r;
}

TEST(FormulaJsonLookup, TheSourceMustBeAJsonFieldAndThePathValid) {
    const std::vector<model::Field> fields = {{"fld_data", "data", "Person", FieldType::json()},
                                              {"fld_name", "name", "Name", FieldType::text()}};
    struct Case {
        const char* expression;
        bool found;
    };
    for (const auto& c : {
             Case{"JSON_LOOKUP({fld_data}, \"/email\")", true},
             Case{"FIRST_NONBLANK(JSON_LOOKUP({fld_data}, \"/email\"), \"none\")", true},
             Case{"JSON_LOOKUP({fld_name}, \"/email\")", false},
             Case{"JSON_LOOKUP({fld_gone}, \"/email\")", false},
             Case{"JSON_LOOKUP({fld_data}, \"email\")", false},
             Case{"JSON_LOOKUP({fld_data}, \"/a/../b\")", false},
             Case{"FIRST_NONBLANK(JSON_LOOKUP({fld_data}, \"/email\"), \"a\", \"b\")", false},
             Case{"UPPER({fld_name})", false},
         }) {
        SCOPED_TRACE(c.expression);
        const auto lookup = json_lookup_of_field(formula_field(c.expression), fields, {});
        ASSERT_EQ(lookup.has_value(), c.found);
        if (!lookup) continue;
        EXPECT_EQ(lookup->source_id, "fld_data");
        EXPECT_EQ(lookup->source_label, "Person");
        EXPECT_EQ(lookup->path, "/email");
        EXPECT_EQ(lookup->value_kind, "unknown") << "no sample, no kind";
    }
}

TEST(FormulaJsonLookup, TheValueKindIsTheOneKindTheSampleHolds) {
    const std::vector<model::Field> fields = {{"fld_data", "data", "Person", FieldType::json()}};
    const auto field = formula_field("JSON_LOOKUP({fld_data}, \"/v\")");
    auto json = [](const char* text) { return std::optional<CellValue>(CellValue::json(text)); };
    struct Case {
        const char* name;
        std::vector<std::optional<CellValue>> cells;
        const char* kind;
    };
    for (const auto& c : {
             Case{"numbers", {json(R"({"v":1})"), json(R"({"v":2.5})")}, "number"},
             Case{"texts, nulls and gaps skipped",
                  {json(R"({"v":"a"})"), json(R"({"v":null})"), json(R"({"w":1})"), std::nullopt},
                  "text"},
             Case{"booleans", {json(R"({"v":true})")}, "boolean"},
             Case{"arrays and objects", {json(R"({"v":[1]})"), json(R"({"v":{"a":1}})")}, "json"},
             Case{"two kinds", {json(R"({"v":1})"), json(R"({"v":"1"})")}, "unknown"},
             Case{"no value", {json(R"({})")}, "unknown"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<storage::ScannedRecord> sample;
        for (const auto& cell : c.cells) sample.push_back(record_with(cell));
        const auto lookup = json_lookup_of_field(field, fields, sample);
        ASSERT_TRUE(lookup.has_value());
        EXPECT_EQ(lookup->value_kind, c.kind);
    }
}

}  // namespace
}  // namespace zevadev::app
