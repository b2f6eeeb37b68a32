/*
 * Lists the paths found inside a JSON field's cells, builds JSON_LOOKUP formulas for such paths,
 * and recognises those formulas again. Listing walks the scanned rows, merges the value kinds met
 * at a path and stops adding paths at a cap. In the other direction, a formula field is traced
 * back to its JSON field and path, and the rows then tell the kind of value. Both directions share
 * the pointer path and the expression format, so a change to either affects both.
 */
#include "zevadev/storage/integration/json_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::Field;
using model::FieldType;

Field json_field(std::string id = "fj", std::string label = "Person") {
    return {id, id, std::move(label), FieldType::json()};
}

// The references stay at fj unless given, even where a test's expression names ft or gone. Those
// cases therefore show that the field named in the expression decides.
Field formula_field(std::string expression, std::vector<std::string> refs = {"fj"}) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    d.referenced_field_ids = std::move(refs);
    return {"ff", "ff", "Lookup", FieldType::formula(std::move(d))};
}

std::vector<ScannedRecord> rows_of(std::vector<CellValue> cells, std::string field = "fj") {
    std::vector<ScannedRecord> rows;
    for (auto& c : cells) {
        ScannedRecord r;
        // The id comes from the size before the push, so rows are r0, r1 and so on, each with a
        // single cell.
        r.id = "r" + std::to_string(rows.size());
        r.cells.emplace(field, std::move(c));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::pair<std::string, std::string>> listed(const std::vector<JsonSourcePath>& ps) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : ps) out.emplace_back(p.json_path, p.value_type);
    return out;
}

TEST(JsonSources, ListingPathsAndKinds) {
    using Listed = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::vector<CellValue> cells;
        Listed expected;
    };
    // A text cell is ignored even if it holds JSON, and a JSON cell that does not parse adds
    // nothing. Null adds no kind: with a number it stays "number", and alone it is "unknown". Two
    // different kinds, as number and text under n, also give "unknown". Results are ordered by
    // path, not by first appearance. A member with a rejected name takes its children with it, so
    // neither /x..y nor anything beneath it is listed.
    const std::vector<Case> cases = {
        {"no json cells", {CellValue::text("{\"a\":1}"), CellValue::json("{not json")}, {}},
        {"envelope display member dropped",
         {CellValue::json(R"({"_zevadev_display":{"x":1},"_zevadev_result":{"email":"a@b"}})")},
         {{"/_zevadev_result", "json"}, {"/_zevadev_result/email", "text"}}},
        {"array items by index",
         {CellValue::json(R"({"list":[1,"x"]})")},
         {{"/list", "json"}, {"/list/0", "number"}, {"/list/1", "text"}}},
        {"empty key and dots rejected with their subtrees",
         {CellValue::json(R"({"":{"a":1},"x..y":{"b":2},"ok":true})")},
         {{"/ok", "boolean"}}},
        {"kind sets over rows",
         {CellValue::json(R"({"n":1,"z":null,"j":null,"m":1})"),
          CellValue::json(R"({"n":"one","z":null,"j":{"k":1},"m":null})")},
         {{"/j", "json"}, {"/j/k", "number"}, {"/m", "number"}, {"/n", "unknown"},
          {"/z", "unknown"}}},
        {"escaped segments", {CellValue::json(R"({"a/b":1,"t~":2})")},
         {{"/a~1b", "number"}, {"/t~0", "number"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(infer_field_value_kinds(json_field(), rows_of(c.cells))), c.expected);
    }
}

TEST(JsonSources, EntryTextsAndNonSources) {
    auto ps = infer_field_value_kinds(json_field(), rows_of({CellValue::json(R"({"email":"x"})")}));
    ASSERT_EQ(ps.size(), 1u);
    // The label is for display, whereas the key equals the full reference expression and so holds
    // both field id and path.
    EXPECT_EQ(ps[0].label, "Person \u2192 /email");
    EXPECT_EQ(ps[0].reference_expression, "JSON_LOOKUP({fj}, \"/email\")");
    EXPECT_EQ(ps[0].key, ps[0].reference_expression);
    EXPECT_EQ(ps[0].source_field_id, "fj");
    const Field text{"fj", "fj", "Person", FieldType::text()};
    // The field's type is decisive: the same kind of JSON cell under a text field lists nothing.
    EXPECT_TRUE(infer_field_value_kinds(text, rows_of({CellValue::json(R"({"a":1})")})).empty());
}

TEST(JsonSources, PathCapKeepsFirstMetAndStillGainsKinds) {
    // Last member first: in a cell of keys k000..k499 the first 500 met are all of them; a
    // later row's new path is not listed while a known one gains a kind.
    std::string wide = "{";
    // Numbers are padded to three digits, 7 becoming k007, so that sorting by path matches
    // counting order and /k000 comes right after /a.
    for (int i = 0; i < 499; ++i) wide += (i ? "," : "") + std::string("\"k") +
                                          (i < 10 ? "00" : i < 100 ? "0" : "") +
                                          std::to_string(i) + "\":1";
    wide += ",\"a\":{}}";  // 500 paths: 499 keys and /a
    // The first row fills the cap, so /new from the second row is dropped. The null under a leaves
    // its kind "json", while the text under k000 joins the number already seen there.
    auto ps = infer_field_value_kinds(
        json_field(), rows_of({CellValue::json(wide), CellValue::json(R"({"new":1,"a":null,"k000":"t"})")}));
    ASSERT_EQ(ps.size(), kJsonSourcePaths);
    // /a is the last member of the cell yet leads the result, because the kept paths are sorted.
    EXPECT_EQ(ps.front().json_path, "/a");
    EXPECT_EQ(ps.front().value_type, "json");
    EXPECT_EQ(ps[1].json_path, "/k000");
    EXPECT_EQ(ps[1].value_type, "unknown");  // number and text
    for (const auto& p : ps) EXPECT_NE(p.json_path, "/new");
}

TEST(JsonSources, LookupDefinition) {
    auto d = json_lookup_definition("fj", "/say \"hi\"", model::FormulaResultType::Number);
    ASSERT_TRUE(d.has_value());
    // The quotes in the path are escaped within the formula's string literal; unescaped, they
    // would end the literal early.
    EXPECT_EQ(d->expression, R"(JSON_LOOKUP({fj}, "/say \"hi\""))");
    EXPECT_EQ(d->referenced_field_ids, std::vector<std::string>{"fj"});
    EXPECT_EQ(d->result_type, model::FormulaResultType::Number);
    EXPECT_EQ(d->language_version, 1u);
    // Refused are a path without a leading slash, an empty segment and a ".." segment. A lone "/"
    // is refused too, since in pointer syntax it names a member with an empty key.
    for (const char* bad : {"email", "/a//b", "/a/../b", "/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json_lookup_definition("fj", bad, std::nullopt).has_value());
    }
}

TEST(JsonSources, RecognisingLookupFields) {
    const std::vector<Field> fields = {json_field(), {"ft", "ft", "Name", FieldType::text()}};
    struct Case {
        const char* expression;
        std::optional<std::string> path;
    };
    // Two forms are recognised: a bare lookup, and FIRST_NONBLANK with the lookup first and
    // exactly one fallback. One or three arguments, a lookup in second place or another function
    // around it do not count. The path must start with a slash, and the field must exist and be of
    // JSON type.
    const std::vector<Case> cases = {
        {R"(JSON_LOOKUP({fj}, "/a"))", "/a"},
        {R"(FIRST_NONBLANK(JSON_LOOKUP({fj}, "/a"), 3))", "/a"},
        {R"(FIRST_NONBLANK(JSON_LOOKUP({fj}, "/a")))", std::nullopt},
        {R"(FIRST_NONBLANK(JSON_LOOKUP({fj}, "/a"), 1, 2))", std::nullopt},
        {R"(FIRST_NONBLANK("x", JSON_LOOKUP({fj}, "/a")))", std::nullopt},
        {R"(JSON_LOOKUP({fj}, "a"))", std::nullopt},
        {R"(JSON_LOOKUP({ft}, "/a"))", std::nullopt},
        {R"(JSON_LOOKUP({gone}, "/a"))", std::nullopt},
        {R"(UPPER(JSON_LOOKUP({fj}, "/a")))", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        auto found = lookup_field_source(formula_field(c.expression), fields);
        ASSERT_EQ(found.has_value(), c.path.has_value());
        if (!found) continue;
        // The result points into the caller's own field list and is no copy, so that list has to
        // outlive it.
        EXPECT_EQ(found->first, &fields[0]);
        EXPECT_EQ(found->second, *c.path);
    }
    EXPECT_FALSE(lookup_field_source(fields[0], fields).has_value());
}

TEST(JsonSources, DescribingLookupKinds) {
    const std::vector<Field> fields = {json_field()};
    // The path /a meets an object and then a null, which leaves "json"; /a/b/0 meets the 5. The
    // text cell contributes nothing.
    const auto rows = rows_of({CellValue::json(R"({"a":{"b":[5]}})"),
                               CellValue::json(R"({"a":null})"), CellValue::text("x")});
    struct Case {
        const char* path;
        const char* kind;
    };
    // A path that no row contains still gives a description, with kind "unknown". Only the kind
    // depends on the rows.
    for (const Case& c : std::vector<Case>{{"/a/b/0", "number"}, {"/a", "json"},
                                           {"/missing", "unknown"}}) {
        SCOPED_TRACE(c.path);
        auto d = describe_json_lookup_source(
            formula_field("JSON_LOOKUP({fj}, \"" + std::string(c.path) + "\")"), fields, rows);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, (JsonLookupSource{"fj", "Person", c.path, c.kind}));
    }
}

}  // namespace
}  // namespace zevadev::storage
