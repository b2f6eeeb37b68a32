// The JSON lookup a formula field reads, and what its path holds in the sampled cells.
#include "store/formulas.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

using model::CellValue;
using model::FieldType;

// Id, key and label are the same for every formula, so the cases differ in the expression alone.
model::Field formula_field(std::string expression) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    d.result_type = model::FormulaResultType::Text;
    return {"fld_f", "f", "Email", FieldType::formula(d)};
}

// Without a value the record gets no cell for the field at all, which is how a gap in the sample
// looks.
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
    // A lookup is found when it is the whole expression or the first argument of FIRST_NONBLANK
    // with a single fallback; a second fallback rules it out. The source must be a known Json
    // field, and the path must start with "/" and hold no ".." segment.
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
        // The refused cases end here, as there is no lookup to read below.
        if (!lookup) continue;
        EXPECT_EQ(lookup->source_id, "fld_data");
        // The label comes from the source field, not from the formula field, which is labelled
        // "Email".
        EXPECT_EQ(lookup->source_label, "Person");
        EXPECT_EQ(lookup->path, "/email");
        EXPECT_EQ(lookup->value_kind, "unknown") << "no sample, no kind";
    }
}

TEST(FormulaJsonLookup, TheValueKindIsTheOneKindTheSampleHolds) {
    const std::vector<model::Field> fields = {{"fld_data", "data", "Person", FieldType::json()}};
    const auto field = formula_field("JSON_LOOKUP({fld_data}, \"/v\")");
    // Wrapped in an optional so that a case can list std::nullopt, a row without the cell, beside
    // real values.
    auto json = [](const char* text) { return std::optional<CellValue>(CellValue::json(text)); };
    struct Case {
        const char* name;
        std::vector<std::optional<CellValue>> cells;
        const char* kind;
    };
    // Null, a missing member and a missing cell do not count as a kind, so one text among them
    // still gives "text". Arrays and objects share the kind "json". The number 1 beside the text
    // "1" makes two kinds and gives "unknown", the same answer as a sample without any value.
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
        // The lookup exists whatever the sample holds; only its kind depends on the cells.
        ASSERT_TRUE(lookup.has_value());
        EXPECT_EQ(lookup->value_kind, c.kind);
    }
}

TEST(FormulaDerivedSources, OnePerPathInTheSampledCellsInPathOrder) {
    const model::Field data{"fld_data", "data", "Person", FieldType::json()};
    auto json = [](std::string text) { return std::optional<CellValue>(CellValue::json(text)); };
    auto paths_of = [&](const model::Field& field, std::vector<std::optional<CellValue>> cells) {
        std::vector<storage::ScannedRecord> sample;
        for (const auto& cell : cells) sample.push_back(record_with(cell));
        // The paths stay in the order received, so comparing them also checks the sorting.
        std::vector<std::string> paths;
        // A source id is the field id, a colon and the path, so skipping the id's length plus one
        // turns "fld_data:/a" into "/a".
        for (const auto& s : infer_field_value_kinds(field, sample))
            paths.push_back(s.id.substr(field.id.size() + 1));
        return paths;
    };
    using Paths = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<std::optional<CellValue>> cells;
        Paths paths;
    };
    // Containers are listed as well as what they hold, a null member still gives its path, and a
    // path found in two rows appears once. Segments are escaped as in JSON Pointer: "/" becomes
    // "~1" and "~" becomes "~0". The display member is left out at the top level only. A text cell
    // gives nothing even when its text is valid JSON.
    for (const auto& c : {
             Case{"members, nested and across rows",
                  {json(R"({"b":{"c":1},"a":null})"), json(R"({"z":true,"b":{"d":"x"}})")},
                  {"/a", "/b", "/b/c", "/b/d", "/z"}},
             Case{"array items by index",
                  {json(R"({"jobs":[{"t":1},2]})")},
                  {"/jobs", "/jobs/0", "/jobs/0/t", "/jobs/1"}},
             Case{"escaped segments", {json(R"({"a/b":1,"m~n":2})")}, {"/a~1b", "/m~0n"}},
             Case{"the display member left out",
                  {json(R"({"_zevadev_display":{"x":1},"v":{"_zevadev_display":2}})")},
                  {"/v", "/v/_zevadev_display"}},
             Case{"an empty segment and what it holds left out",
                  {json(R"({"":{"a":1},"k":1})")},
                  {"/k"}},
             Case{"scalars, unreadable text and gaps give nothing",
                  {json("3"), json("{oops"), CellValue::text(R"({"t":1})"), std::nullopt},
                  {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths_of(data, c.cells), c.paths);
    }
    // The cell holds JSON here, so it is the field's type that decides.
    EXPECT_TRUE(
        paths_of({"fld_data", "data", "Person", FieldType::text()}, {json(R"({"a":1})")}).empty())
        << "only Json and Enrichment fields have derived sources";

    // One cell gives at most 500 of its values; 500 paths are kept in all.
    std::string wide = "{";
    // Counting from 1000 gives every key four digits, k1000 to k1599, so that text order and
    // member order agree and the last path kept is predictable.
    for (int i = 0; i < 600; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":1";
    wide += "}";
    const auto many = paths_of(data, {json(wide)});
    ASSERT_EQ(many.size(), 500u);
    EXPECT_EQ(many.back(), "/k1499") << "the first 500 members of the cell";
    std::string other = "{";
    for (int i = 0; i < 10; ++i) other += (i ? ",\"o" : "\"o") + std::to_string(i) + "\":1";
    other += "}";
    // The second cell has ten new paths of its own, yet the total stays at 500 and does not reach
    // 510.
    EXPECT_EQ(paths_of(data, {json(wide), json(other)}).size(), 500u);
}

TEST(FormulaDerivedSources, ALabelAndStoredFormThatReadTheValue) {
    const model::Field data{"fld_data", "data", "Person", FieldType::json()};
    storage::ScannedRecord r;
    // The raw string keeps the backslashes for the JSON parser, so the member's name is say "hi"
    // with plain quotes.
    r.cells.emplace("fld_data", CellValue::json(R"({"say \"hi\"":1})"));
    const auto sources = infer_field_value_kinds(data, {r});
    ASSERT_EQ(sources.size(), 1u);
    // The id and the label carry the path with its quotes as they are; only the stored form
    // escapes them, because there the path sits inside a quoted formula argument.
    EXPECT_EQ(sources[0].id, "fld_data:/say \"hi\"");
    EXPECT_EQ(sources[0].label, "Person \u2192 /say \"hi\"");
    EXPECT_EQ(sources[0].reference_id, "fld_data");
    EXPECT_EQ(sources[0].stored_form, R"(JSON_LOOKUP({fld_data}, "/say \"hi\""))");
    // The stored form converts back to the label.
    EXPECT_EQ(formula_display_text(*sources[0].stored_form, sources), "{" + sources[0].label + "}");
}

}  // namespace
}  // namespace zevadev::app
