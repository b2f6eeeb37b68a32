/*
 * Checks how record cells become short sample texts, how a lone string is sorted into semantic
 * kinds, and how JSON cells from many rows are folded into one list of paths with types, shares
 * and examples. The tests build records in memory with the row helper and pass them directly to
 * the functions, with no store involved. Sampling moves a cursor through the rows, so its state
 * between calls is checked along with the texts. The shape tests compare whole ordered lists,
 * which makes the sort order part of the expected result.
 */
#include "zevadev/model/table_profile_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zevadev::model {
namespace {

using K = FieldSemantic;

// Gives a record exactly one cell, so naming a different field than the one sampled stands for a
// record that lacks the field.
RecordRow row(std::string id, std::string field, CellValue cell) {
    RecordRow r;
    r.id = std::move(id);
    r.cells.emplace(std::move(field), std::move(cell));
    return r;
}

TEST(TableProfileSourceTest, SampleTexts) {
    const SelectConfig colors{
        {{ChoiceColor::Red, "c_red", "Red"}, {ChoiceColor::Blue, "c_blue", "Blue"}}};
    const Field single{"f", "f", "F", FieldType::single_select(colors)};
    const Field multi{"f", "f", "F", FieldType::multi_select(colors)};
    const Field plain{"f", "f", "F", FieldType::text()};
    const std::vector<RecordRow> rows = {
        row("1", "f", CellValue::text(" c_red ")),
        row("2", "f", CellValue::number(2.5)),
        row("3", "f", CellValue::boolean(true)),
        row("4", "f", CellValue::date(-1)),
        row("5", "f", CellValue::text("   ")),
        row("6", "other", CellValue::text("x")),
        row("7", "f", CellValue::json("[\"c_blue\",\"c_red\"]")),
        row("8", "f", CellValue::null()),
    };
    // Eight rows give five texts: row 5 is blank after trimming, row 6 lacks the field and row 8
    // is null. Date -1 is the day before 1970-01-01, and a text field keeps the JSON cell as its
    // raw text.
    EXPECT_EQ(
        sample_field_texts(rows, plain),
        (std::vector<std::string>{"c_red", "2.5", "true", "1969-12-31", "[\"c_blue\",\"c_red\"]"}));
    // The padded " c_red " matches no choice id, so the trimmed text comes out in place of the
    // label "Red".
    EXPECT_EQ(sample_field_texts(std::span(rows).first(1), single),
              std::vector<std::string>{"c_red"});
    const std::vector<RecordRow> exact = {row("1", "f", CellValue::text("c_red")),
                                          row("2", "f", CellValue::json("[\"c_blue\",\"c_red\"]"))};
    EXPECT_EQ(sample_field_texts(exact, single).at(0), "Red");
    // Labels follow the order of ids in the cell, not the order of the choices, where Red comes
    // first.
    EXPECT_EQ(sample_field_texts(exact, multi).at(1), "Blue, Red");
}

TEST(TableProfileSourceTest, SampleCursorResumesAfterTheRecordThatGaveTheText) {
    const SelectConfig colors{{{ChoiceColor::Red, "c_red", "Red"}}};
    const Field multi{"f", "f", "F", FieldType::multi_select(colors)};
    const std::vector<RecordRow> rows = {
        row("1", "f", CellValue::json("[\"c_gone\"]")),  // names no choice: no sample
        row("2", "f", CellValue::json("[\"c_red\"]")),
        row("3", "f", CellValue::json("not an array")),
        row("4", "f", CellValue::json("[\"c_gone\",\"c_red\"]")),
    };
    RecordSampleCursor cursor{rows};
    EXPECT_EQ(next_field_sample_text(cursor, multi, "f"), "Red");
    // Index 0 gives nothing and index 1 gives the text, so the cursor stands at 2, just past the
    // row that was used.
    EXPECT_EQ(cursor.next, 2u);
    EXPECT_EQ(next_field_sample_text(cursor, multi, "f"), "Red");
    // Index 2 is not an array and is passed over. Index 3 drops the unknown id and keeps the known
    // one, leaving the cursor at 4, the end of the rows.
    EXPECT_EQ(cursor.next, 4u);
    EXPECT_EQ(next_field_sample_text(cursor, multi, "f"), std::nullopt);
    // An exhausted cursor must keep answering nullopt when asked again.
    EXPECT_EQ(next_field_sample_text(cursor, multi, "f"), std::nullopt);
}

TEST(TableProfileSourceTest, ValueKinds) {
    struct Row {
        std::string value;
        std::vector<K> kinds;
    };
    // The order within kinds matters: "Georgia" is both a state and a country, with State first. A
    // bare host is a Domain while a scheme and path make a Url, and a plain run of digits is not
    // enough for Phone.
    const std::vector<Row> rows = {
        {"ann@example.com", {K::Email}},
        {"https://www.linkedin.com/in/ann", {K::LinkedinUrl}},
        {"linkedin.com/company/acme", {K::CompanyLinkedinUrl}},
        {"acme.com", {K::Domain}},
        {"https://acme.com/about", {K::Url}},
        {"+1 (555) 123-4567", {K::Phone}},
        {"12345", {}},
        {"Georgia", {K::State, K::Country}},
        {"texas", {K::State}},
        {"Germany", {K::Country}},
        {"hello world", {}},
        {std::string(513, 'a'), {}},
    };
    for (const auto& r : rows) EXPECT_EQ(value_semantic_kinds(r.value), r.kinds) << r.value;
}

TEST(JsonShapeTest, PathsSharesTypesExamples) {
    const std::vector<RecordRow> rows = {
        row("1", "j",
            CellValue::json("{\"a\":1,\"b\":null,\"c\":\"x\",\"s/t~\":true,"
                            "\"items\":[{\"id\":1},{\"id\":2}],\"_zevadev_display\":{\"q\":1}}")),
        row("2", "j",
            CellValue::json("{\"a\":\"" + std::string(60, 'y') + "\",\"b\":\"t\",\"c\":\"z\"}")),
        row("3", "j", CellValue::json("{\"a\":2,\"n\":{\"_zevadev_display\":1}}")),
        row("4", "j", CellValue::json("7")),
        row("5", "j", CellValue::text("{\"a\":1}")),
        row("6", "j", CellValue::json("{broken")),
    };
    const JsonShape shape = infer_json_field_shape("j", rows);
    // Rows 1 to 4 count, including the bare 7. The text cell and the broken JSON do not, so the
    // shares below are out of 4.
    EXPECT_EQ(shape.rows, 4u);
    std::vector<std::string> paths;
    for (const auto& p : shape.paths) paths.push_back(p.path);
    // Keys are escaped as in JSON Pointer, "/" to "~1" and "~" to "~0". The key _zevadev_display
    // is left out at the root but kept when nested under "n".
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/a", "/b", "/c", "/items", "/items/*", "/items/*/id", "/n",
                                        "/n/_zevadev_display", "/s~1t~0"}));
    // Rows 1 and 3 hold numbers and row 2 a text, hence "mixed" at 3/4, with the example taken
    // from the first row.
    EXPECT_EQ(shape.paths[0], (JsonShapePath{"/a", "mixed", 0.75, "1"}));
    // The null in row 1 counts towards the share, 2/4, but gives way to text for both type and
    // example.
    EXPECT_EQ(shape.paths[1], (JsonShapePath{"/b", "text", 0.5, "t"}));
    EXPECT_EQ(shape.paths[3].type, "array");
    EXPECT_EQ(shape.paths[3].share, 0.25);
    EXPECT_EQ(shape.paths[4].type, "object");
    EXPECT_EQ(infer_json_field_shape("j", {}).paths.size(), 0u);

    const std::vector<RecordRow> long_text = {
        row("1", "j", CellValue::json("{\"a\":\"" + std::string(60, 'y') + "\"}"))};
    // The limit of 48 counts the kept characters; the ellipsis, three bytes in UTF-8, is added
    // after them.
    EXPECT_EQ(infer_json_field_shape("j", long_text).paths[0].example,
              std::string(48, 'y') + "\xE2\x80\xA6");
}

TEST(JsonShapeTest, PathLimit) {
    std::string wide = "{";
    // Each key offers two paths, such as /k1000 and /k1000/x, so 600 keys offer 1200.
    for (int i = 0; i < 600; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":{\"x\":1}";
    wide += "}";
    const JsonShape shape =
        infer_json_field_shape("j", std::vector<RecordRow>{row("1", "j", CellValue::json(wide))});
    EXPECT_EQ(shape.paths.size(), kMaxJsonShapePaths);
}

TEST(JsonShapeTest, SharesTypesAndOrderOverRows) {
    using Shape = std::vector<std::pair<std::string, std::string>>;  // path, type
    struct Case {
        const char* name;
        std::vector<std::string> cells;
        Shape paths;
        std::vector<double> shares;
    };
    // Shares are rounded to two decimals, 2/3 becoming 0.67, which lets them be compared with
    // plain equality. Ties sort by bytes: "B" precedes "a", and "/a/b" precedes "/ab" because "/"
    // is below "b".
    const std::vector<Case> cases = {
        {"share then path order", {R"({"b":1,"a":1})", R"({"a":2,"b":3})", R"({"a":3})"},
         {{"/a", "number"}, {"/b", "number"}}, {1.0, 0.67}},
        {"equal shares by path bytes", {R"({"b":1,"a":1,"B":1})"},
         {{"/B", "number"}, {"/a", "number"}, {"/b", "number"}}, {1, 1, 1}},
        {"prefix before its extension", {R"({"ab":1,"a":{"b":1}})"},
         {{"/a", "object"}, {"/a/b", "number"}, {"/ab", "number"}}, {1, 1, 1}},
        {"null gives way to one type", {R"({"v":null})", R"({"v":"x"})"}, {{"/v", "text"}}, {1}},
        {"two types with a null are mixed", {R"({"v":null})", R"({"v":1})", R"({"v":"x"})"},
         {{"/v", "mixed"}}, {1}},
        {"only nulls", {R"({"v":null})", R"({"v":null})"}, {{"/v", "null"}}, {1}},
        {"array items count once per row", {R"({"items":[{"id":1},{"id":2}]})", R"({"x":1})"},
         {{"/items", "array"}, {"/items/*", "object"}, {"/items/*/id", "number"}, {"/x", "number"}},
         {0.5, 0.5, 0.5, 0.5}},
        {"scalar root counts as a row", {"3", R"({"a":1})"}, {{"/a", "number"}}, {0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecordRow> rows;
        for (const auto& text : c.cells)
            rows.push_back(row(std::to_string(rows.size()), "j", CellValue::json(text)));
        const JsonShape shape = infer_json_field_shape("j", rows);
        // Every cell in the table parses, so none may drop out of the row count.
        EXPECT_EQ(shape.rows, c.cells.size());
        Shape got;
        std::vector<double> shares;
        for (const auto& p : shape.paths) {
            got.emplace_back(p.path, p.type);
            shares.push_back(p.share);
        }
        EXPECT_EQ(got, c.paths);
        EXPECT_EQ(shares, c.shares);
    }
}

TEST(JsonShapeTest, DepthCapAndKnownPathsKeepCounting) {
    // 70 nested arrays: the deepest recorded path has 64 segments.
    const std::string deep = std::string(70, '[') + std::string(70, ']');
    const JsonShape nested =
        infer_json_field_shape("j", std::vector<RecordRow>{row("1", "j", CellValue::json(deep))});
    ASSERT_EQ(nested.paths.size(), 64u);
    EXPECT_EQ(nested.paths.back().path.size(), 64u * 2);

    std::string wide = "{";
    for (int i = 0; i < 500; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":1";
    wide += "}";
    // The 500 keys of row 1 must fill the list before row 2 is read. Raising kMaxJsonShapePaths
    // above 500 would let "/new" in and break this test.
    const JsonShape capped = infer_json_field_shape(
        "j", std::vector<RecordRow>{row("1", "j", CellValue::json(wide)),
                                    row("2", "j", CellValue::json(R"({"new":{"x":1},"k1000":2})"))});
    ASSERT_EQ(capped.paths.size(), kMaxJsonShapePaths);
    // A known path still counts after the list is full: /k1000 reaches 2/2 and sorts ahead of the
    // paths at 1/2, while its example stays the first one, "1".
    EXPECT_EQ(capped.paths[0], (JsonShapePath{"/k1000", "number", 1.0, "1"}));
    for (const auto& p : capped.paths) EXPECT_NE(p.path.substr(0, 4), "/new");
}

TEST(JsonShapeTest, Truncation) {
    EXPECT_EQ(truncate_to_chars("abc", 3), "abc");
    EXPECT_EQ(truncate_to_chars("abcd", 3), "abc\xE2\x80\xA6");
    // The limit counts characters, not bytes: two of the three two-byte letters stay whole.
    EXPECT_EQ(truncate_to_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(truncate_to_chars("", 0), "");
}

}  // namespace
}  // namespace zevadev::model
