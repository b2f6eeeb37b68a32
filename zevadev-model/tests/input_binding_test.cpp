/*
 * Checks how an enrichment input gets its value from a record. A binding names a field, a JSON
 * path inside a field, a constant, or a template with {placeholders}; it is first checked against
 * the table's field names and later resolved against a record's cells. Templates rest on the
 * placeholder parser and splitter, and paths on the JSON pointer functions, so those are tested
 * separately too. Credit prices, kept as whole hundredths, are covered at the end.
 */
#include "zevadev/model/input_binding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/model/credit_price.hpp"
#include "zevadev/model/enrichment_template.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

// The text must be a valid JSON number, since the result is dereferenced unchecked. Building from
// text keeps forms such as 1e400 that a double cannot hold.
json::Value number(std::string_view text) { return *json::Value::number(text); }

TEST(EnrichmentTemplateTest, ParsesPlaceholders) {
    auto p = parse_input_template("Hi {name} from { company /x }}!");
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->size(), 2u);
    // Offsets are half open and include both braces: "{name}" begins at 3 and its closing brace is
    // at 8, so the end is 9. The second placeholder ends at 29, where the extra "}" is plain text.
    // Blanks are trimmed at the outer ends only, so the one before "/x" stays.
    EXPECT_EQ((*p)[0], (TemplatePlaceholder{3, 9, "name"}));
    EXPECT_EQ((*p)[1], (TemplatePlaceholder{15, 29, "company /x"}));
    // Refused are a brace that is never closed, a brace opened inside another, and names that are
    // empty or blank.
    for (const char* bad : {"ends {inside", "a {b {c} d", "blank { \t}", "{}"}) {
        auto r = parse_input_template(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().display(), "invalid enrichment input template");
    }
    EXPECT_TRUE(parse_input_template("no placeholder } here")->empty());
}

TEST(EnrichmentTemplateTest, SplitsNames) {
    struct Row {
        std::string name;
        SplitPlaceholder split;
    };
    // The first slash ends the field name and begins the path. A final "!" marks the placeholder
    // as required and is removed, along with a blank before it. The name is trimmed, but blanks
    // inside the path are kept because they may belong to a key.
    const std::vector<Row> rows = {
        {"company", {"company", std::nullopt, false}},
        {"company!", {"company", std::nullopt, true}},
        {"company !", {"company", std::nullopt, true}},
        {"company/address/city", {"company", "/address/city", false}},
        {"company/address/city!", {"company", "/address/city", true}},
        {" company /x", {"company", "/x", false}},
        {"a/ b /c", {"a", "/ b /c", false}},
        {"!", {"", std::nullopt, true}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(split_template_placeholder(row.name), row.split) << row.name;
    // The name keeps its path here and loses only the "!" and the blank before it. "{a/b !}"
    // covers 0 to 7 and "{!}" covers 12 to 15. A template that does not parse yields an empty list
    // instead of an error.
    const auto fields = input_template_fields("{a/b !} and {!}");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], (TemplateField{"a/b", 0, 7, true}));
    EXPECT_EQ(fields[1], (TemplateField{"", 12, 15, true}));
    EXPECT_TRUE(input_template_fields("{oops").empty());
}

TEST(InputBindingTest, ChecksAgainstTheTableFields) {
    const std::set<std::string, std::less<>> fields = {"name", "company", "f_1"};
    struct Row {
        InputBinding binding;
        std::string error;  // display text, "" when it passes
    };
    // A malformed id ("bad-id") and a well-formed one that the table lacks give different errors.
    // The field is checked before the path, so "nope" with the bad path "/a/" reports the field.
    // Constants must be scalars other than null, with strings of at most 16,384 characters, and
    // templates share that length limit and must not be blank.
    const std::vector<Row> rows = {
        {InputBinding::field_id("name"), ""},
        {InputBinding::field_id("missing"), "invalid enrichment source field"},
        {InputBinding::field_id("bad-id"), "invalid field"},
        {InputBinding::field_id(""), "invalid field"},
        {InputBinding::json_path("company", "/a/b"), ""},
        {InputBinding::json_path("company", "/a/"), "invalid json path"},
        {InputBinding::json_path("nope", "/a/"), "invalid enrichment source field"},
        {InputBinding::value(json::Value::boolean(true)), ""},
        {InputBinding::value(number("1e400")), ""},
        {InputBinding::value(json::Value::string(std::string(16'384, 'x'))), ""},
        {InputBinding::value(json::Value::string(std::string(16'385, 'x'))),
         "invalid enrichment input value"},
        {InputBinding::value(json::Value::null()), "invalid enrichment input value"},
        {InputBinding::value(json::Value::array()), "invalid enrichment input value"},
        {InputBinding::template_text("Tell me about {company/address!} and {name}"), ""},
        {InputBinding::template_text("no fields"), ""},
        {InputBinding::template_text(" \t "), "invalid enrichment input template"},
        {InputBinding::template_text(std::string(16'385, 'x')),
         "invalid enrichment input template"},
        {InputBinding::template_text("{name"), "invalid enrichment input template"},
        {InputBinding::template_text("{name} {who}"), "invalid enrichment source field"},
        {InputBinding::template_text("{na-me}"), "invalid field"},
        {InputBinding::template_text("{name//x}"), "invalid json path"},
    };
    for (const Row& row : rows) {
        auto r = check_input_binding(row.binding, fields);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a result that holds a value.
        if (row.error.empty())
            EXPECT_TRUE(r.has_value()) << r.error().display();
        else
            EXPECT_EQ(r ? std::string() : r.error().display(), row.error);
    }
    // Names come in template order with repeats kept and with the path and "!" removed. Callers
    // that need a set must remove duplicates themselves.
    EXPECT_EQ(binding_field_refs(InputBinding::template_text("{a} {b/x!} {a}")),
              (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_TRUE(binding_field_refs(InputBinding::template_text("{a")).empty());
    EXPECT_TRUE(binding_field_refs(InputBinding::value(json::Value::null())).empty());
}

TEST(InputBindingTest, ResolvesAgainstRecordCells) {
    // There is deliberately no cell named "a", so that rows can tell a missing cell from one that
    // is null or holds only a blank.
    const RecordCells cells = {
        {"name", CellValue::text("Ann")},
        {"blank", CellValue::text(" ")},
        {"x", CellValue::text("x")},
        {"n", CellValue::number(2.5)},
        {"empty", CellValue::null()},
        {"company", CellValue::json(R"({"address":{"city":"Oslo"}})")},
    };
    struct Row {
        InputBinding binding;
        std::optional<CellValue> value;
    };
    // In a template, a missing or null cell adds nothing, so "{a} and {x!}" gives " and x". With
    // "!" a null or blank cell leaves the whole binding without a value. Templates always give
    // text, even "{n}" alone, while a field binding keeps the cell's type. The constant 1e400
    // passes the binding check but has no value here, because it does not fit a double.
    const std::vector<Row> rows = {
        {InputBinding::template_text("Hello {name}!"), CellValue::text("Hello Ann!")},
        {InputBinding::template_text("{a} and {blank!}"), std::nullopt},
        {InputBinding::template_text("{a} and {x!}"), CellValue::text(" and x")},
        {InputBinding::template_text("{n}"), CellValue::text("2.5")},
        {InputBinding::template_text("{empty}"), CellValue::text("")},
        {InputBinding::template_text("{empty!}"), std::nullopt},
        {InputBinding::template_text("a } b"), CellValue::text("a } b")},
        {InputBinding::template_text("{company/address/city}"), CellValue::text("Oslo")},
        {InputBinding::template_text("{ company /address/city}"), CellValue::text("Oslo")},
        {InputBinding::template_text("{oops"), std::nullopt},
        {InputBinding::field_id("n"), CellValue::number(2.5)},
        {InputBinding::field_id("none"), std::nullopt},
        {InputBinding::json_path("company", "/address/city"), CellValue::text("Oslo")},
        {InputBinding::json_path("company", "address"), std::nullopt},
        {InputBinding::value(number("1e400")), std::nullopt},
        {InputBinding::value(number("12.50")), CellValue::number(12.5)},
        {InputBinding::value(json::Value::boolean(false)), CellValue::boolean(false)},
        {InputBinding::value(json::Value::string("t")), CellValue::text("t")},
        {InputBinding::value(json::Value::null()), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(resolve_input_binding(cells, row.binding), row.value);
}

TEST(JsonPathTest, ValidatesAndNormalises) {
    EXPECT_TRUE(validate_json_path("/a").has_value());
    for (const std::string& bad :
         {std::string(), std::string("a"), std::string("/"), std::string("/a/"), std::string("//a"),
          std::string("/a..b"), "/" + std::string(256, 'a')})
        EXPECT_FALSE(validate_json_path(bad).has_value()) << bad;
    // The limit of 256 counts the leading slash, so 255 letters fit and 256 do not.
    EXPECT_TRUE(validate_json_path("/" + std::string(255, 'a')).has_value());

    struct Row {
        std::string input;
        std::string pointer;  // "" = refused
    };
    // Input may be dotted or already a pointer, and both forms end as a pointer. A "*" for any
    // item becomes index 0, in brackets or as a pointer segment. A backslash before a dot makes
    // the dot part of the name, so "a\.b" is one segment. After a closing bracket only a dot,
    // another bracket or the end is accepted, which is why "a[0]b" is refused.
    const std::vector<Row> rows = {
        {" data.items[2].name ", "/data/items/2/name"},
        {"items[*]", "/items/0"},
        {"/items/*/name", "/items/0/name"},
        {"items[*].name", "/items/0/name"},
        {"/x/~0", "/x/~0"},
        {"a[0][1]", "/a/0/1"},
        {"[3]", "/3"},
        {"a\\.b", "/a.b"},
        {"a[1x]", ""},
        {"a]b", ""},
        {"a[0]b", ""},
        {"a[", ""},
        {"a[]", ""},
        {"a\\", ""},
        {"   ", ""},
        {"a..b", ""},
    };
    for (const Row& row : rows) {
        auto r = normalize_json_path(row.input);
        if (row.pointer.empty()) {
            ASSERT_FALSE(r.has_value()) << row.input << " gave " << *r;
            EXPECT_EQ(r.error().display(), "invalid json path");
        } else {
            ASSERT_TRUE(r.has_value()) << row.input;
            EXPECT_EQ(*r, row.pointer);
        }
    }
    // Slash and tilde are special in a pointer, so inside a name they turn into "~1" and "~0".
    // Without that, "c/d" would be read back as two segments.
    EXPECT_EQ(dotted_path_to_pointer("a\\.b.c/d"), "/a.b/c~1d");
    EXPECT_EQ(dotted_path_to_pointer("t~x"), "/t~0x");
    for (const char* bad : {"", ".a", "a.", "a..b", "a\\x"})
        EXPECT_FALSE(dotted_path_to_pointer(bad).has_value()) << bad;
}

TEST(JsonPathTest, SqlAndMemoryAgreeOnEverySegment) {
    // Names are quoted and digit-only segments become array indexes, with leading zeros copied as
    // they are. A name holding a quote or backslash is refused, since it would break the quoted
    // form.
    EXPECT_EQ(parse_json_path("/address/0/city"), R"($."address"[0]."city")");
    EXPECT_EQ(parse_json_path("/a~1b"), R"($."a/b")");
    EXPECT_EQ(parse_json_path("/007"), "$[007]");
    EXPECT_FALSE(parse_json_path("/a\"b").has_value());
    EXPECT_FALSE(parse_json_path("/a\\b").has_value());
    EXPECT_FALSE(parse_json_path("a").has_value());

    // The member called "0" is there to show that "/0" does not reach it, which keeps the
    // in-memory lookup in step with the SQL path. "/a/01/b" does find item 1, so leading zeros do
    // not change an index.
    const json::Value doc =
        *json::parse(R"({"a":[{"b":1},{"b":2}],"0":"member","x/y":{"~":true}})");
    struct Row {
        std::string path;
        std::string found;  // compact JSON, "" = leads nowhere
    };
    const std::vector<Row> rows = {
        {"/a/1/b", "2"},
        {"/a/01/b", "2"},
        {"/x~1y/~0", "true"},
        {"/a/2", ""},
        {"/a/b", ""},
        // Digits index arrays only, as $[0] does in SQLite; they never name a member.
        {"/0", ""},
    };
    for (const Row& row : rows) {
        auto r = json_value_at_path(doc, row.path);
        if (row.found.empty()) {
            EXPECT_FALSE(r.has_value()) << row.path;
        } else {
            ASSERT_TRUE(r.has_value()) << row.path;
            EXPECT_EQ(json::to_compact(**r), row.found);
        }
    }
}

TEST(CreditPriceTest, ReadsAndWrites) {
    struct Row {
        std::string text;
        std::uint32_t hundredths;
    };
    // Digits after the point are scaled by place: "0.5" is 50 hundredths and "1.05" is 105. The
    // range runs from 0.01 to 255.
    for (const Row& row : std::vector<Row>{
             {"0.01", 1}, {"0.5", 50}, {"255", 25'500}, {"1.05", 105}, {"2.50", 250}}) {
        auto p = parse_credit_price(row.text);
        ASSERT_TRUE(p.has_value()) << row.text;
        EXPECT_EQ(p->hundredths, row.hundredths) << row.text;
    }
    // Zero is refused in each spelling, as are values above 255, leading zeros, a missing digit on
    // either side of the point, a third decimal, signs, exponents and blanks.
    for (const char* bad : {"0", "0.0", "0.00", "255.01", "1000", "01", ".5", "1.", "1.234",
                            "1.2.3", " 1", "-1", "1e2", ""}) {
        auto p = parse_credit_price(bad);
        ASSERT_FALSE(p.has_value()) << bad;
        EXPECT_EQ(p.error().display(), "invalid credit price");
    }
    // The range is small enough to try every price in it. The fatal assertions stop at the first
    // mismatch instead of printing thousands.
    for (std::uint32_t h = 1; h <= 25'500; ++h) {
        const std::string text = format_credit_price({h});
        auto back = parse_credit_price(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(back->hundredths, h) << text;
    }
    EXPECT_EQ(format_credit_price({1}), "0.01");
    // Zeros at the end are dropped, so 50 is "0.5" and 100 is "1", but the inner zero of "1.05"
    // must stay. Text such as "2.50" therefore keeps its value but not its spelling when written
    // again.
    EXPECT_EQ(format_credit_price({50}), "0.5");
    EXPECT_EQ(format_credit_price({100}), "1");
    EXPECT_EQ(format_credit_price({105}), "1.05");
    EXPECT_EQ(format_credit_price({25'500}), "255");
}

}  // namespace
}  // namespace zevadev::model
