/*
 * Checks the JSON wrapper that lets a user's value stand in for a computed one. The wrapper stores
 * the typed value together with a fingerprint of the computed value it replaced. Resolving
 * compares that fingerprint with the current computed value: on a match the user's value is
 * returned, otherwise the computed one. Writing and reading must therefore agree on which values
 * can be held, and the reader is strict about the wrapper's shape.
 */
#include "zevadev/model/model/cell_override.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zevadev::model {
namespace {

TEST(CellOverrideTest, Fingerprints) {
    struct Row {
        CellValue value;
        std::string_view fingerprint;
    };
    // The fingerprints are written out because they are saved inside wrappers. A change in the
    // hash or in the form being hashed would make saved overrides stop matching their source, and
    // the users' values would no longer show.
    for (const Row& row : std::vector<Row>{
             {CellValue::null(), "6c7382d463fdb189"},
             {CellValue::text("abc"), "a8821b3f70947320"},
             {CellValue::number(42), "02eaa563bdfd641a"},
             {CellValue::boolean(true), "c956eadf7e40df0b"},
             {CellValue::date(0), "70ffe663255b8ba6"},
         }) {
        EXPECT_EQ(cell_value_fingerprint(row.value), row.fingerprint);
    }
    EXPECT_EQ(json::to_compact(typed_cell_json(CellValue::text("abc"))), "{\"Text\":\"abc\"}");
    EXPECT_EQ(json::to_compact(typed_cell_json(CellValue::number(42))), "{\"Number\":42.0}");
}

TEST(CellOverrideTest, RoundTripAndResolve) {
    const CellValue computed = CellValue::number(7);
    // Null and false are in the list because they are real overrides, which must not be mistaken
    // for having no value.
    for (const CellValue& user : {CellValue::null(), CellValue::text("x"), CellValue::number(-1.5),
                                  CellValue::boolean(false), CellValue::date(-86'400'000)}) {
        const auto wrapper = make_cell_override(user, computed);
        ASSERT_TRUE(wrapper.has_value());
        const auto read = read_cell_override(*wrapper);
        ASSERT_TRUE(read.has_value()) << wrapper->as_text();
        EXPECT_EQ(read->value, user);
        EXPECT_EQ(resolve_cell_override(*wrapper, computed), user);
        // The wrapper was made against 7. Once the computed value is 8 the fingerprints differ, so
        // the override is out of date and 8 is returned.
        EXPECT_EQ(resolve_cell_override(*wrapper, CellValue::number(8)), CellValue::number(8));
    }
    // The source is the fingerprint of the computed value, here null, and not that of the user's
    // "abc".
    EXPECT_EQ(make_cell_override(CellValue::text("abc"), CellValue::null())->as_text(),
              "{\"$override\":{\"value\":{\"Text\":\"abc\"},\"source\":\"6c7382d463fdb189\"}}");
    EXPECT_EQ(resolve_cell_override(std::nullopt, computed), computed);
    EXPECT_EQ(resolve_cell_override(CellValue::text("plain"), computed), computed);
}

// JSON cells and numbers that are not finite are refused when the wrapper is made, since the
// reader would not accept them back.
TEST(CellOverrideTest, ValuesThatCannotReadBackAreRefused) {
    for (const CellValue& user :
         {CellValue::json("[1]"), CellValue::number(std::nan("")), CellValue::number(INFINITY)}) {
        const auto wrapper = make_cell_override(user, CellValue::null());
        ASSERT_FALSE(wrapper.has_value());
        EXPECT_EQ(wrapper.error(), StorageError::invalid_value("formula cell"));
    }
}

TEST(CellOverrideTest, UpperCaseSourcesStillMatch) {
    std::string source = cell_value_fingerprint(CellValue::text("abc"));
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : source) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const CellValue wrapper =
        CellValue::json("{\"$override\":{\"value\":\"Null\",\"source\":\"" + source + "\"}}");
    ASSERT_TRUE(read_cell_override(wrapper).has_value());
    EXPECT_EQ(resolve_cell_override(wrapper, CellValue::text("abc")), CellValue::null());
}

TEST(CellOverrideTest, MalformedWrappers) {
    // A source must have exactly sixteen hex digits; rows below try fifteen, seventeen and one
    // ending in "g".
    const std::string ok_source = "0123456789abcdef";
    auto wrap = [](std::string inner) { return CellValue::json("{\"$override\":" + inner + "}"); };
    struct Row {
        CellValue cell;
        bool reads;
    };
    // Null may be written bare or as an object holding null, and the two keys may come in either
    // order. Extra keys are refused both inside the wrapper and beside it. The last row holds
    // well-formed wrapper text in a text cell, which does not count: the cell has to be JSON.
    const std::vector<Row> rows = {
        {wrap("{\"value\":\"Null\",\"source\":\"" + ok_source + "\"}"), true},
        {wrap("{\"source\":\"" + ok_source + "\",\"value\":{\"Null\":null}}"), true},
        {wrap("{\"value\":\"Text\",\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":{\"Null\":1},\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":{\"Number\":null},\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":{\"Number\":1e400},\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":{\"Date\":1.5},\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":{\"Json\":\"[1]\"},\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":{\"text\":\"a\"},\"source\":\"" + ok_source + "\"}"), false},
        {wrap("{\"value\":\"Null\",\"source\":\"0123456789abcde\"}"), false},
        {wrap("{\"value\":\"Null\",\"source\":\"0123456789abcdef0\"}"), false},
        {wrap("{\"value\":\"Null\",\"source\":\"0123456789abcdeg\"}"), false},
        {wrap("{\"value\":\"Null\",\"source\":\"" + ok_source + "\",\"x\":1}"), false},
        {CellValue::json("{\"$override\":{\"value\":\"Null\",\"source\":\"" + ok_source +
                         "\"},\"b\":1}"),
         false},
        {CellValue::text("{\"$override\":{\"value\":\"Null\",\"source\":\"" + ok_source + "\"}}"),
         false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(read_cell_override(row.cell).has_value(), row.reads) << row.cell.as_text();
    }
}

}  // namespace
}  // namespace zevadev::model
