/*
 * Pins down how parsed JSON is turned into typed values and the exact wording of each error on the
 * way. Most tests are tables: a case is parsed, wrapped in a Reader for a given Source, read, and
 * the outcome compared as text. The helpers flags_result and variant_result flatten success and
 * failure into one string, so a row can list the outcomes for Text, Content and Tree side by side.
 * The three sources differ in whether errors carry a position, in some length messages, and in
 * whether an empty object passes as a unit.
 */
#include "zevadev/platform/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zevadev::platform::json {
namespace {

// Reports a failed parse without ending the test and falls back to a default Value. The parsed
// tree is moved out, as the local result is not needed again.
Value parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : Value{};
}

TEST(JsonRead, ErrorTemplates) {
    const std::array<std::string_view, 1> one{"a"};
    const std::array<std::string_view, 2> two{"a", "b"};
    const std::array<std::string_view, 3> three{"a", "b", "c"};
    struct Case {
        Error error;
        const char* text;
    };
    // The list of alternatives changes form with its length: one name stands alone, two are joined
    // by "or", three are introduced by "one of", and an empty list says that there are none. The
    // literal texts are the contract, down to backquotes and commas.
    const Case cases[] = {
        {invalid_type("map", "a sequence"), "invalid type: map, expected a sequence"},
        {invalid_value("integer `256`", "u8"), "invalid value: integer `256`, expected u8"},
        {invalid_length(0, "struct X with 3 elements"),
         "invalid length 0, expected struct X with 3 elements"},
        {unknown_field("x", one), "unknown field `x`, expected `a`"},
        {unknown_field("x", two), "unknown field `x`, expected `a` or `b`"},
        {unknown_field("x", three), "unknown field `x`, expected one of `a`, `b`, `c`"},
        {unknown_field("x", {}), "unknown field `x`, there are no fields"},
        {unknown_variant("text", two), "unknown variant `text`, expected `a` or `b`"},
        {unknown_variant("v", {}), "unknown variant `v`, there are no variants"},
        {duplicate_field("id"), "duplicate field `id`"},
        {missing_field("expression"), "missing field `expression`"},
        {untagged_no_match("InputBinding"),
         "data did not match any variant of untagged enum InputBinding"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        // The template functions know nothing of the document, so they leave the position unset.
        EXPECT_FALSE(c.error.position);
    }
    // Once a position is set, text() appends it as line and then column.
    EXPECT_EQ((Error{"m", Position{3, 14}}.text()), "m at line 3 column 14");
}

TEST(JsonRead, DescribesTheValueMet) {
    struct Case {
        const char* json;
        const char* found;
    };
    const Case cases[] = {
        {"null", "unit value"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"7", "integer `7`"},
        {"-7", "integer `-7`"},
        {"-0", "integer `0`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"18446744073709551616", "floating point `18446744073709552000.0`"},
        {"1.5", "floating point `1.5`"},
        {"12.50", "floating point `12.5`"},
        {"1e2", "floating point `100.0`"},
        {"1e400", "floating point `inf`"},
        {"-1e400", "floating point `-inf`"},
        {"\"abc\"", "string \"abc\""},
        {"\"a\\\"b\\\\c\\n\\t\\u0001\\u0000\"", "string \"a\\\"b\\\\c\\n\\t\\u{1}\\0\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(parsed(c.json)), c.found) << c.json;
}

TEST(JsonRead, ScalarReaders) {
    struct Case {
        const char* json;
        const char* kind;   // which reader
        const char* error;  // empty: success
    };
    // A number of the right kind but out of range is an invalid value; one of the wrong kind is an
    // invalid type. So for i64, 9223372036854775808 still counts as an integer and is out of
    // range, while -9223372036854775809 is below the signed minimum, is held as floating point and
    // fails by type. An f64 must be finite, which is why 1e400 is refused.
    const Case cases[] = {
        {"255", "u8", ""},
        {"256", "u8", "invalid value: integer `256`, expected u8"},
        {"-1", "u8", "invalid value: integer `-1`, expected u8"},
        {"2.5", "u8", "invalid type: floating point `2.5`, expected u8"},
        {"null", "u8", "invalid type: unit value, expected u8"},
        {"4294967295", "u32", ""},
        {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
        {"-0", "u32", ""},
        {"9223372036854775807", "i64", ""},
        {"9223372036854775808", "i64",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"-9223372036854775809", "i64",
         "invalid type: floating point `-9223372036854776000.0`, expected i64"},
        {"1e400", "f64", "invalid value: floating point `inf`, expected f64"},
        {"-2.5e-3", "f64", ""},
        {"\"x\"", "f64", "invalid type: string \"x\", expected f64"},
        {"\"x\"", "string", ""},
        {"1", "string", "invalid type: integer `1`, expected a string"},
        {"true", "bool", ""},
        {"1", "bool", "invalid type: integer `1`, expected a boolean"},
        {"null", "unit", ""},
        {"{}", "unit", "invalid type: map, expected unit"},
        {"false", "unit", "invalid type: boolean `false`, expected unit"},
    };
    for (const Case& c : cases) {
        const Value v = parsed(c.json);
        const Reader r(v, Source::Tree);
        const std::string kind = c.kind;
        ReadResult result;
        // The readers return different value types, so this generic lambda keeps just the error. A
        // success leaves result as it was constructed, which counts as success. A new kind in the
        // table needs its own line below, because a name that matches none of them runs no reader.
        auto keep = [&](const auto& e) {
            if (!e) result = std::unexpected(e.error());
        };
        if (kind == "u8") keep(r.read_u8());
        if (kind == "u32") keep(r.read_u32());
        if (kind == "i64") keep(r.read_i64());
        if (kind == "f64") keep(r.read_f64());
        if (kind == "string") keep(r.read_string());
        if (kind == "bool") keep(r.read_bool());
        if (kind == "unit") keep(r.read_unit());
        // An empty expected text marks a row that must succeed.
        if (*c.error == 0) {
            // The streamed operands are evaluated only if the check fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result) << c.json << " as " << kind << ": " << result.error().text();
        } else {
            ASSERT_FALSE(result) << c.json << " as " << kind;
            EXPECT_EQ(result.error().text(), c.error) << c.json << " as " << kind;
        }
    }
    // From Content an empty object passes as a unit, whereas the table above shows Tree refusing
    // the same input.
    const Value empty = parsed("{}");
    EXPECT_TRUE(Reader(empty, Source::Content).read_unit());
    // The optional argument replaces the type name in the message, so a caller can say what the
    // number was meant for.
    EXPECT_EQ(
        Reader(parsed("300"), Source::Tree).read_u8(std::string_view("decimals")).error().text(),
        "invalid value: integer `300`, expected decimals");
}

// A small record like the option records of field types: three flags, the first one required,
// readable from an object or positionally.
constexpr std::array<std::string_view, 3> flag_names{"add_scheme", "strip_query", "strip_www"};

// The fields stand in the same order as flag_names, since read_flags picks them by index. All
// start false, and that is the result for an optional flag that is absent.
struct Flags {
    bool add_scheme = false;
    bool strip_query = false;
    bool strip_www = false;
};

// Reads in two steps: read_record walks the input and calls back with the index of each field,
// then require_fields checks which of them were met. The first error from either step is returned
// unchanged. The collected list is optional and is filled with the names of unknown fields.
std::expected<Flags, Error> read_flags(const Reader& r, UnknownFields unknown,
                                       std::vector<std::string>* collected = nullptr) {
    const RecordForm form{"struct Flags", flag_names, unknown, true};
    Flags flags;
    auto read = r.read_record(form, [&](std::size_t index, const Reader& field) -> ReadResult {
        // An index one past the last name stands for a key that is not in flag_names. Its value is
        // left unread, so it may be of any kind, and the key is copied into a string of its own.
        if (index == flag_names.size()) {
            if (collected) collected->emplace_back(field.key());
            return {};
        }
        // An error returned from the callback ends up as the result of read_record. On success the
        // index selects the flag to set: 0 and 1 are tested, and 2 is what remains.
        auto b = field.read_bool();
        if (!b) return std::unexpected(b.error());
        (index == 0 ? flags.add_scheme : index == 1 ? flags.strip_query : flags.strip_www) = *b;
        return {};
    });
    if (!read) return std::unexpected(read.error());
    // One entry per name in flag_names, in the same order: only add_scheme has to be present.
    const std::array<bool, 3> required{true, false, false};
    // This runs after the whole record has been read, so a bad value is reported ahead of a
    // missing field.
    if (auto ok = r.require_fields(form, *read, required); !ok) return std::unexpected(ok.error());
    return flags;
}

// Success is three digits in the order add_scheme, strip_query, strip_www, so 001 means that
// strip_www alone is true. Failure is the error text, with a "parse: " prefix if the document
// never reached the reader.
std::string flags_result(std::string_view text, Source source) {
    auto v = parse(text);
    if (!v) return "parse: " + v.error().text();
    // The text is handed over for each source, but the expected results show a position for
    // Source::Text alone.
    const Reader r(*v, source, text);
    auto flags = read_flags(r, UnknownFields::Refuse);
    if (!flags) return flags.error().text();
    return std::string(flags->add_scheme ? "1" : "0") + (flags->strip_query ? "1" : "0") +
           (flags->strip_www ? "1" : "0");
}

TEST(JsonRead, RecordsFromEachSource) {
    struct Case {
        const char* json;
        const char* text;     // Source::Text
        const char* content;  // Source::Content
        const char* tree;     // Source::Tree
    };
    // Columns count from 1 and point at the cause. In {"strip_www":true} the key fills columns 2
    // to 12, the colon is 13 and the value 14 to 17, so the missing field is reported at the
    // closing brace, 18. A duplicate points at the second key and a wrong type at the value. With
    // a fourth element, Text reports trailing characters where the other two report a length, each
    // in its own words.
    const Case cases[] = {
        {"{\"strip_www\":true,\"add_scheme\":false}", "001", "001", "001"},
        {"[true]", "100", "100", "100"},
        {"[true,false,true]", "101", "101", "101"},
        {"[true,false,true,false]", "trailing characters at line 1 column 18",
         "invalid length 4, expected 3 elements in sequence",
         "invalid length 4, expected fewer elements in array"},
        {"{\"strip_www\":true}", "missing field `add_scheme` at line 1 column 18",
         "missing field `add_scheme`", "missing field `add_scheme`"},
        {"[]", "invalid length 0, expected struct Flags with 3 elements at line 1 column 2",
         "invalid length 0, expected struct Flags with 3 elements",
         "invalid length 0, expected struct Flags with 3 elements"},
        {"{\"add_scheme\":true,\n \"colour\":1}",
         "unknown field `colour`, expected one of `add_scheme`, `strip_query`, `strip_www` at "
         "line 2 column 2",
         "unknown field `colour`, expected one of `add_scheme`, `strip_query`, `strip_www`",
         "unknown field `colour`, expected one of `add_scheme`, `strip_query`, `strip_www`"},
        {"{\"add_scheme\":true,\"add_scheme\":false}",
         "duplicate field `add_scheme` at line 1 column 20", "duplicate field `add_scheme`",
         "duplicate field `add_scheme`"},
        {"{\n  \"add_scheme\": 1\n}",
         "invalid type: integer `1`, expected a boolean at line 2 column 17",
         "invalid type: integer `1`, expected a boolean",
         "invalid type: integer `1`, expected a boolean"},
        // The first problem in document order wins, before the missing field.
        {"{\"strip_www\":null,\"x\":1}",
         "invalid type: unit value, expected a boolean at line 1 column 14",
         "invalid type: unit value, expected a boolean",
         "invalid type: unit value, expected a boolean"},
        {"\"add_scheme\"",
         "invalid type: string \"add_scheme\", expected struct Flags at line 1 column 1",
         "invalid type: string \"add_scheme\", expected struct Flags",
         "invalid type: string \"add_scheme\", expected struct Flags"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flags_result(c.json, Source::Text), c.text) << c.json;
        EXPECT_EQ(flags_result(c.json, Source::Content), c.content) << c.json;
        EXPECT_EQ(flags_result(c.json, Source::Tree), c.tree) << c.json;
    }
}

TEST(JsonRead, UnknownFieldPolicies) {
    // The unknown members hold an array and an object, neither of which would read as a boolean,
    // so the reads below succeed only if those values are left alone.
    const Value v = parsed("{\"x\":[1],\"add_scheme\":true,\"y\":{}}");
    const Reader r(v, Source::Tree);
    EXPECT_FALSE(read_flags(r, UnknownFields::Refuse));
    auto skipped = read_flags(r, UnknownFields::Skip);
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->add_scheme);
    std::vector<std::string> collected;
    ASSERT_TRUE(read_flags(r, UnknownFields::Collect, &collected));
    // Names arrive in document order, with the known field between them left out.
    EXPECT_EQ(collected, (std::vector<std::string>{"x", "y"}));
}

// The position in this list is the result of a successful read, so reordering the names changes
// the numbers expected below.
constexpr std::array<std::string_view, 3> word_names{"comma_period", "period_comma", "space_comma"};

// Returns the index of the variant as text, or the error text. The shape decides how an object
// with no member or more than one is treated.
std::string variant_result(std::string_view text, Source source, VariantForm::Shape shape) {
    auto v = parse(text);
    if (!v) return "parse: " + v.error().text();
    const Reader r(*v, source, text);
    const VariantForm form{word_names, "string or map", shape};
    // The payload pointer is null when the variant was written as a bare string. In the object
    // form it points to a reader on the member's value, which must be a unit for these variants.
    auto index = r.read_variant(form, [&](std::size_t, const Reader* payload) -> ReadResult {
        if (payload) return payload->read_unit();
        return {};
    });
    if (!index) return index.error().text();
    return std::to_string(*index);
}

TEST(JsonRead, VariantsFromEachSource) {
    using Shape = VariantForm::Shape;
    struct Case {
        const char* json;
        Shape shape;
        const char* text;
        const char* content;
        const char* tree;
    };
    // Both shapes accept a name or an object with one member, but they fail differently. For an
    // empty object SingleKey complains about the single key and Counted says that the type is
    // wrong. In {"space_comma":null, "x":null} the value ends at column 19, so with Source::Text
    // the error points at the comma in column 20. Content takes {} as a null payload, as it does
    // for a plain unit.
    const Case cases[] = {
        {"\"space_comma\"", Shape::SingleKey, "2", "2", "2"},
        {"{\"period_comma\":null}", Shape::SingleKey, "1", "1", "1"},
        {"{\"period_comma\":{}}", Shape::SingleKey,
         "invalid type: map, expected unit at line 1 column 17", "1",
         "invalid type: map, expected unit"},
        {"\"Space_Comma\"", Shape::SingleKey,
         "unknown variant `Space_Comma`, expected one of `comma_period`, `period_comma`, "
         "`space_comma` at line 1 column 1",
         "unknown variant `Space_Comma`, expected one of `comma_period`, `period_comma`, "
         "`space_comma`",
         "unknown variant `Space_Comma`, expected one of `comma_period`, `period_comma`, "
         "`space_comma`"},
        {"2", Shape::SingleKey, "expected value at line 1 column 1",
         "invalid type: integer `2`, expected string or map",
         "invalid type: integer `2`, expected string or map"},
        {"{}", Shape::SingleKey, "expected value at line 1 column 2",
         "invalid value: map, expected map with a single key",
         "invalid value: map, expected map with a single key"},
        {"{\"space_comma\":null, \"x\":null}", Shape::SingleKey,
         "expected value at line 1 column 20", "invalid value: map, expected map with a single key",
         "invalid value: map, expected map with a single key"},
        {"{}", Shape::Counted, "invalid type: map, expected enum at line 1 column 1",
         "invalid type: map, expected enum", "invalid type: map, expected enum"},
        {"{\"space_comma\":null,\"comma_period\":null}", Shape::Counted,
         "invalid length 2, expected fewer elements in map at line 1 column 20",
         "invalid length 2, expected 1 element in map",
         "invalid length 2, expected fewer elements in map"},
        // The payload is read before the member count is checked.
        {"{\"space_comma\":1,\"comma_period\":null}", Shape::Counted,
         "invalid type: integer `1`, expected unit at line 1 column 16",
         "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
        {"[1]", Shape::Counted, "invalid type: sequence, expected string or map at line 1 column 1",
         "invalid type: sequence, expected string or map",
         "invalid type: sequence, expected string or map"},
    };
    // Each row runs once per source, since a change to one source's wording or position must not
    // leak into the others.
    for (const Case& c : cases) {
        EXPECT_EQ(variant_result(c.json, Source::Text, c.shape), c.text) << c.json;
        EXPECT_EQ(variant_result(c.json, Source::Content, c.shape), c.content) << c.json;
        EXPECT_EQ(variant_result(c.json, Source::Tree, c.shape), c.tree) << c.json;
    }
}

TEST(JsonRead, ArraysMapsAndTextPositions) {
    const std::string text = "{\n  \"ids\": [\"a\",\n    7]\n}";
    auto result = read_text(text, [](const Reader& r) -> ReadResult {
        // member() yields a reader for one member that knows its key. Indexing the first member is
        // valid because the text above has exactly one.
        const Reader ids = r.member(r.value().members()[0]);
        EXPECT_EQ(ids.key(), "ids");
        return ids.read_array("a sequence", [](std::size_t, const Reader& id) -> ReadResult {
            // The first element reads as a string and 7 does not. The error passes out through
            // this callback, read_array and read_text, and must keep the position of the element
            // and not that of the array.
            auto s = id.read_string();
            if (!s) return std::unexpected(s.error());
            return {};
        });
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "invalid type: integer `7`, expected a string at line 3 column 5");
    // Syntax errors of the text come out of read_text unchanged.
    auto bad = read_text("[1,,2]", [](const Reader&) -> ReadResult { return {}; });
    ASSERT_FALSE(bad);
    // Column 4 is the second comma, where a value should have started.
    EXPECT_EQ(bad.error().text(), "expected value at line 1 column 4");

    std::vector<std::string> keys;
    const Value m = parsed("{\"b\":1,\"a\":2,\"b\":3}");
    // read_map reports repeated keys one by one in document order, where read_record refuses a
    // duplicate.
    ASSERT_TRUE(Reader(m, Source::Content)
                    .read_map("a map", [&](std::size_t, const Reader& e) -> ReadResult {
                        keys.emplace_back(e.key());
                        return {};
                    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    // The callback accepts anything, so the failure can come only from the check that the value is
    // an object. The parsed value is a temporary that lasts to the end of this statement; what is
    // used afterwards is the returned error.
    auto not_map =
        Reader(parsed("[]"), Source::Tree)
            .read_map("a map", [](std::size_t, const Reader&) -> ReadResult { return {}; });
    ASSERT_FALSE(not_map);
    EXPECT_EQ(not_map.error().text(), "invalid type: sequence, expected a map");
    // Errors from a tree never carry a position.
    EXPECT_FALSE(Reader(parsed("1"), Source::Tree).read_string().error().position);
}

}  // namespace
}  // namespace zevadev::platform::json
