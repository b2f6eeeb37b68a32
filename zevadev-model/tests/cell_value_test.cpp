/*
 * Checks the ways between JSON, cells and plain text, and the lookups that reach inside JSON held
 * by a cell. Much of it concerns numbers: which integers a double can carry, when digits must be
 * kept as text, and how a number is printed. The lookup tests compare two sets of rules, since
 * JSON pointers and path steps treat array indexes differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/cell_value.hpp"

namespace zevadev::model {
namespace {

// EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value. JSON
// that has no cell form becomes the marker text, so the row fails on the comparison.
CellValue from_text(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return cell_value_from_json(*parsed).value_or(CellValue::text("<none>"));
}

TEST(CellJsonTest, FromJsonNumbersAndKinds) {
    struct Row {
        std::string_view json;
        CellValue cell;
    };
    // Integers beyond 2^53 in size are kept as text, because a double would change
    // 9007199254740993 to ...992. This holds up to the largest unsigned 64-bit integer; one more
    // is treated as an ordinary number. 1e-400 is too small for a double and becomes 0. Arrays and
    // objects are stored in compact form.
    const std::vector<Row> rows = {
        {"9007199254740993", CellValue::text("9007199254740993")},
        {"9007199254740992", CellValue::number(9007199254740992.0)},
        {"-9007199254740993", CellValue::text("-9007199254740993")},
        {"-9223372036854775808", CellValue::text("-9223372036854775808")},
        {"18446744073709551615", CellValue::text("18446744073709551615")},
        {"18446744073709551616", CellValue::number(18446744073709551616.0)},
        {"1e-400", CellValue::number(0)},
        {"12.50", CellValue::number(12.5)},
        {"null", CellValue::null()},
        {"true", CellValue::boolean(true)},
        {"\"x\"", CellValue::text("x")},
        {"[1, {\"a\" : \"\\u0001/\"}]", CellValue::json("[1,{\"a\":\"\\u0001/\"}]")},
    };
    for (const auto& row : rows) EXPECT_EQ(from_text(row.json), row.cell) << row.json;
    // A number too large for a double has no cell at all, while one that is too small becomes
    // zero.
    EXPECT_EQ(cell_value_from_json(*json::parse("1e400")), std::nullopt);
}

TEST(CellJsonTest, ToJson) {
    struct Row {
        CellValue cell;
        std::optional<std::string> json;
    };
    // Dates are written as a day alone, so the time is lost. The day is rounded down: -1 ms
    // belongs to 1969-12-31, and 86399999 is the last millisecond of 1970-01-01. Null, broken JSON
    // and NaN give no JSON value.
    const std::vector<Row> rows = {
        {CellValue::number(12.5), "12.5"},
        {CellValue::number(3), "3.0"},
        {CellValue::number(-0.0), "-0.0"},
        {CellValue::number(1e16), "1e+16"},
        {CellValue::date(-1), "\"1969-12-31\""},
        {CellValue::date(86'399'999), "\"1970-01-01\""},
        {CellValue::null(), std::nullopt},
        {CellValue::json("[1,"), std::nullopt},
        {CellValue::json("{ \"a\": 1 }"), "{\"a\":1}"},
        {CellValue::number(std::nan("")), std::nullopt},
        {CellValue::text("q\"\n"), "\"q\\\"\\n\""},
    };
    for (const auto& row : rows) {
        const auto got = cell_value_to_json(row.cell);
        EXPECT_EQ(got ? std::optional(json::to_compact(*got)) : std::nullopt, row.json)
            << scalar_to_text(row.cell);
    }
}

TEST(CellTextTest, ScalarAndPlainText) {
    struct Row {
        CellValue cell;
        std::string scalar;
    };
    // Numbers are written without an exponent, however large or small. 1e23 has no exact double,
    // so the digits shown are those of the nearest one. A date keeps its full time here, unlike in
    // the JSON form.
    const std::vector<Row> rows = {
        {CellValue::number(1e23), "99999999999999991611392"},
        {CellValue::number(1e20), "100000000000000000000"},
        {CellValue::number(-0.0), "-0"},
        {CellValue::number(3), "3"},
        {CellValue::number(0.1 + 0.2), "0.30000000000000004"},
        {CellValue::number(1.5e-7), "0.00000015"},
        {CellValue::number(std::nan("")), "NaN"},
        {CellValue::number(-std::numeric_limits<double>::infinity()), "-Infinity"},
        {CellValue::null(), "null"},
        {CellValue::boolean(false), "false"},
        {CellValue::date(1001), "1970-01-01T00:00:01.001Z"},
        {CellValue::json("[1]"), "[1]"},
    };
    for (const auto& row : rows) EXPECT_EQ(scalar_to_text(row.cell), row.scalar);
    // Plain text shows null as nothing, where the scalar text spells it out.
    EXPECT_EQ(cell_value_to_plain_text(CellValue::null()), "");
    EXPECT_EQ(cell_value_to_plain_text(CellValue::number(2.5)), "2.5");
}

TEST(CellJsonTest, PointerLookups) {
    // The cell is text, not JSON, to show that a lookup parses text that happens to hold a
    // document.
    const CellValue cell = CellValue::text("{\"a\":[10,20],\"x/y\":{\"~\":true}}");
    struct Row {
        std::string_view pointer;
        CellValue result;
    };
    // Array indexes must be plain digits without a sign or leading zero, so "01" finds nothing. In
    // a key, ~1 stands for a slash and ~0 for a tilde. An empty pointer returns the whole
    // document.
    const std::vector<Row> rows = {
        {"/a/1", CellValue::number(20)},
        {"/a/01", CellValue::null()},
        {"/a/+1", CellValue::null()},
        {"/b", CellValue::null()},
        {"/x~1y/~0", CellValue::boolean(true)},
        {"", CellValue::json("{\"a\":[10,20],\"x/y\":{\"~\":true}}")},
        {"/a/2", CellValue::null()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(cell_json_pointer_value(cell, row.pointer), row.result) << row.pointer;
    EXPECT_EQ(cell_json_pointer_value(CellValue::text("not json"), "/a"), CellValue::null());
    // A JSON cell that does not parse gives no result at all, while text that is not JSON gives
    // null like any missing value.
    EXPECT_EQ(cell_json_pointer_value(CellValue::json("[1,"), "/0"), std::nullopt);
    EXPECT_EQ(cell_json_pointer_value(CellValue::number(1), "/0"), CellValue::null());
}

TEST(CellJsonTest, PathSteps) {
    const auto doc = *json::parse("{\"a\":[10,20,[30]],\"*\":1}");
    // This refers into doc, which therefore has to stay alive for as long as array is used.
    const json::Value& array = *doc.find("a");
    struct Row {
        std::string_view raw;
        std::size_t count;
    };
    // Path steps are looser than pointers: "01" and "+1" both mean index 1. A lone sign, a
    // negative index, one past the end and 2^64, which does not fit in 64 bits, all select
    // nothing.
    for (const Row& row : std::vector<Row>{{"*", 3},
                                           {"01", 1},
                                           {"+1", 1},
                                           {"", 0},
                                           {"+", 0},
                                           {"-1", 0},
                                           {"3", 0},
                                           {"18446744073709551616", 0}}) {
        EXPECT_EQ(json_path_step(array, row.raw, row.raw).size(), row.count) << row.raw;
    }
    EXPECT_EQ(json_path_step(array, "01", "01").at(0)->number_text(), "20");
    EXPECT_EQ(json_path_step(doc, "*", "*").size(), 1u);  // an object looks up a member "*"
    EXPECT_EQ(json_path_step(doc, "b", "b").size(), 0u);
    // The star selects 10, 20 and [30]; flattening replaces the inner array with its one element,
    // so the count stays three.
    EXPECT_EQ(json_flatten_arrays(json_path_step(array, "*", "*")).size(), 3u);
}

TEST(CellJsonTest, FromTexts) {
    // An empty list becomes a null cell, not an empty JSON array.
    EXPECT_EQ(cell_value_from_texts({}), CellValue::null());
    EXPECT_EQ(cell_value_from_texts({"a", "b\""}), CellValue::json("[\"a\",\"b\\\"\"]"));
}

}  // namespace
}  // namespace zevadev::model
