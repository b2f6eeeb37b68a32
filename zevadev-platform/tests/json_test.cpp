/*
 * Checks JSON parsing, the value tree and the writers through their public results: compact text,
 * error text and numeric views. Most tests walk a table of rows, parse the input and compare what
 * comes back, naming the input when a row fails. Because numbers keep their source text and
 * objects keep member order, compact output serves as an exact picture of a tree, and many tests
 * lean on it. The tests share no state, so they can run in any order; the one common piece is the
 * helper that parses input expected to succeed.
 */
#include "zevadev/platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zevadev::platform::json {
namespace {

// Parses text that is expected to be valid. A failure is recorded without ending the test, and a
// default Value is handed back so that a table loop can go on to its remaining rows. The error
// text is read only when there is no value.
Value parsed(std::string_view text, const ParseOptions& options = {}) {
    auto v = parse(text, options);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().text());
    return v ? std::move(*v) : Value{};
}

TEST(JsonParse, CompactRoundTripKeepsTextAndOrder) {
    struct Case {
        const char* input;
        const char* compact;
    };
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"12.50", "12.50"},
        {"-0", "-0"},
        {"1e400", "1e400"},
        {"1E-400", "1E-400"},
        {"[1, 2.0 ,3e2]", "[1,2.0,3e2]"},
        {"{\"b\": 1, \"a\": [ ], \"c\": { }}", "{\"b\":1,\"a\":[],\"c\":{}}"},
        {"{\"k\":1,\"k\":2}", "{\"k\":1,\"k\":2}"},
        {"\"\\u00e9\\/\\ud83d\\ude00\"", "\"\xC3\xA9/\xF0\x9F\x98\x80\""},
        {"\"\\u0000\\u001f\\u007f\\b\\f\\n\\r\\t\"", "\"\\u0000\\u001f\x7F\\b\\f\\n\\r\\t\""},
        {"\"\\u000B\\u001B\"", "\"\\u000b\\u001b\""},
        {"\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"18446744073709551616", "18446744073709551616"},
        {"\"\xE2\x80\xA8\xF4\x8F\xBF\xBF\"", "\"\xE2\x80\xA8\xF4\x8F\xBF\xBF\""},
    };
    for (const Case& c : cases) EXPECT_EQ(to_compact(parsed(c.input)), c.compact) << c.input;
}

// Columns start at 1, and running out of input points one past the last character, so the two
// characters of "[1" give column 3. Other errors point at the character that broke the rule: in
// [01] that is the 1 after the zero, and in [1.e5] the e. An unpaired surrogate is reported at its
// backslash instead, because the whole escape is at fault.
TEST(JsonParse, ErrorsCarryLineAndColumn) {
    struct Case {
        const char* input;
        const char* text;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1]\n  x", "trailing characters at line 2 column 3"},
        {"{\n  \"a\": tru\n}", "expected ident at line 2 column 11"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.e5]", "invalid number at line 1 column 4"},
        {"[-x]", "invalid number at line 1 column 3"},
        {"[.5]", "expected value at line 1 column 2"},
        {"[\"\\q\"]", "invalid escape at line 1 column 4"},
        {"[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
        {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 3"},
        {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 3"},
        {"[\"x\\udc00\"]", "lone trailing surrogate in hex escape at line 1 column 4"},
        {"[\"a\tb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        // Columns count characters, not bytes.
        {"[\"\xC3\xA9\xE6\x97\xA5\", x]", "expected value at line 1 column 8"},
        {"[\"\xC3\"]", "invalid UTF-8 at line 1 column 3"},
        {"[\"\xED\xA0\x80\"]", "invalid UTF-8 at line 1 column 3"},
        {"[\"\xC0\xAF\"]", "invalid UTF-8 at line 1 column 3"},
        {"[1]\xFF", "invalid UTF-8 at line 1 column 4"},
        {"\xEF\xBB\xBF[1]", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.input);
        // Fatal because the next check reads the error, which is there only when parsing failed.
        // It also ends the test, so rows after a wrongly accepted input do not run.
        ASSERT_FALSE(v) << c.input;
        EXPECT_EQ(v.error().text(), c.text) << c.input;
    }
}

// With skip_bom the three mark bytes are passed over before parsing. By default the same bytes are
// an "expected value" error at column 1, as the error table shows. The trailing comma is reported
// at column 4, the same place as for [1,] without a mark.
TEST(JsonParse, ByteOrderMarkOnlyWhenAsked) {
    auto v = parse("\xEF\xBB\xBF[1]", ParseOptions{.skip_bom = true});
    ASSERT_TRUE(v);
    EXPECT_EQ(to_compact(*v), "[1]");
    // The mark takes no column.
    auto bad = parse("\xEF\xBB\xBF[1,]", ParseOptions{.skip_bom = true});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "trailing comma at line 1 column 4");
}

TEST(JsonParse, DuplicateKeyPolicies) {
    // The key a occurs three times, which makes two repeats. The first repeat's opening quote is
    // byte 13, counting from 0: the brace is 0, "a":1 with its comma fills 1 to 6, and "b":2 with
    // its comma fills 7 to 12.
    const std::string text = "{\"a\":1,\"b\":2,\"a\":3,\"a\":4}";
    struct Case {
        DuplicateKeys policy;
        const char* compact;
    };
    // KeepLast puts the last value in the slot of the first occurrence, so a stays ahead of b and
    // becomes 4. KeepFirst drops the later values 3 and 4.
    const Case cases[] = {
        {DuplicateKeys::Keep, "{\"a\":1,\"b\":2,\"a\":3,\"a\":4}"},
        {DuplicateKeys::KeepFirst, "{\"a\":1,\"b\":2}"},
        {DuplicateKeys::KeepLast, "{\"a\":4,\"b\":2}"},
    };
    for (const Case& c : cases) {
        auto doc = parse_document(text, ParseOptions{.duplicate_keys = c.policy});
        ASSERT_TRUE(doc);
        EXPECT_EQ(to_compact(doc->value), c.compact);
        // The list holds repeats, not first occurrences, and it is the same under these three
        // policies, even where the repeated members were dropped from the value.
        ASSERT_EQ(doc->duplicate_keys.size(), 2u);
        EXPECT_EQ(doc->duplicate_keys[0].key, "a");
        EXPECT_EQ(doc->duplicate_keys[0].offset, 13u);
    }
    auto refused =
        parse("{\n\"a\":1,\n\"a\":2}", ParseOptions{.duplicate_keys = DuplicateKeys::Reject});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "duplicate key `a` at line 3 column 1");
    // Nested objects keep their own key sets.
    EXPECT_TRUE(parse("{\"a\":{\"a\":1},\"b\":{\"a\":2}}",
                      ParseOptions{.duplicate_keys = DuplicateKeys::Reject}));
}

TEST(JsonParse, DuplicateKeysInLargeObjects) {
    // Past a few members the key index changes representation; policies must still hold.
    std::string text = "{";
    // Builds k0 to k39 with their own indexes as values, then repeats k7 and k39. One repeat falls
    // early in the object and the other on its newest unique member.
    for (int i = 0; i < 40; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k7\":\"late\",\"k39\":\"last\"}";
    auto last = parse(text, ParseOptions{.duplicate_keys = DuplicateKeys::KeepLast});
    ASSERT_TRUE(last);
    // The two late values replace the earlier ones in place, so the count stays at 40 and the
    // indexes 7 and 39 still match the key names.
    EXPECT_EQ(last->size(), 40u);
    EXPECT_EQ(last->members()[7].value.as_string(), "late");
    EXPECT_EQ(last->members()[39].value.as_string(), "last");
    // No policy is given here, and the default keeps repeats: 40 unique members plus 2 make 42.
    // The repeats are listed in text order, so k39 comes second.
    auto doc = parse_document(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value.size(), 42u);
    ASSERT_EQ(doc->duplicate_keys.size(), 2u);
    EXPECT_EQ(doc->duplicate_keys[1].key, "k39");
    EXPECT_FALSE(parse(text, ParseOptions{.duplicate_keys = DuplicateKeys::Reject}));
}

// The default cap is 128 open containers, so the 129th bracket fails, at column 129. Arrays and
// objects count alike: two objects around an array make three levels and exceed a cap of 2.
// Scalars use no level, which is why 1 parses under a cap of 0 while [] does not.
TEST(JsonParse, DepthCap) {
    auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse(nest(128)));
    auto deep = parse(nest(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(parse(nest(3), ParseOptions{.max_depth = 3}));
    EXPECT_FALSE(parse("{\"a\":{\"b\":[1]}}", ParseOptions{.max_depth = 2}));
    EXPECT_TRUE(parse("1", ParseOptions{.max_depth = 0}));
    EXPECT_FALSE(parse("[]", ParseOptions{.max_depth = 0}));
}

// Reading, writing, comparing, copying out and destroying a very deep tree must not exhaust
// the stack.
TEST(JsonValue, DeepTreesDoNotRecurse) {
    // Each round opens an object and an array, so 50,000 rounds nest 100,000 containers. That is
    // why the cap passed to parse is twice depth; the default of 128 would refuse this text.
    constexpr std::size_t depth = 50000;
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":[";
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    auto v = parse(text, ParseOptions{.max_depth = 2 * depth});
    ASSERT_TRUE(v);
    EXPECT_EQ(to_compact(*v), text);
    auto again = parse(text, ParseOptions{.max_depth = 2 * depth});
    ASSERT_TRUE(again);
    EXPECT_TRUE(*v == *again);
    // Copy construction here and copy assignment below are separate paths, and both have to walk
    // the full depth.
    const Value copy = *v;
    EXPECT_TRUE(copy == *v);
    Value assigned;
    assigned = copy;
    EXPECT_EQ(to_compact(assigned), text);
    // Assigning a small number over *again, just below, tears down a full-depth tree in the middle
    // of the test. The trees in copy, assigned and moved are torn down at scope exit, so a
    // recursive destructor could crash after the last check.
    Value moved = std::move(*v);
    *again = Value::from_i64(1);
    EXPECT_TRUE(moved.is_object());
}

// The integer views go by spelling as well as value: 1.0 and 1e2 have none, since a fraction or an
// exponent rules them out. Outside the range of a type that view is empty, so 9223372036854775808
// fits u64 but not i64. The double view rounds: 9007199254740993 is exact as an integer but reads
// as 9007199254740992.0. Overflow gives an infinity and underflow a zero, both keeping the sign.
TEST(JsonValue, NumberViews) {
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
        double dbl;
    };
    const Case cases[] = {
        {"0", 0, 0u, 0.0},
        {"-0", 0, 0u, -0.0},
        {"12.50", std::nullopt, std::nullopt, 12.5},
        {"1.0", std::nullopt, std::nullopt, 1.0},
        {"1e2", std::nullopt, std::nullopt, 100.0},
        {"9007199254740993", 9007199254740993, 9007199254740993u, 9007199254740992.0},
        {"-9223372036854775808", i64_min, std::nullopt, -9223372036854775808.0},
        {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775808.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808u, 9223372036854775808.0},
        {"18446744073709551615", std::nullopt, u64_max, 18446744073709551615.0},
        {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
        {"1e400", std::nullopt, std::nullopt, inf},
        {"-1e400", std::nullopt, std::nullopt, -inf},
        {"1e-400", std::nullopt, std::nullopt, 0.0},
        {"-1e-400", std::nullopt, std::nullopt, -0.0},
        {"0.0000e99999999999999999", std::nullopt, std::nullopt, 0.0},
        {"1.7976931348623159e308", std::nullopt, std::nullopt, inf},
        {"4.9e-324", std::nullopt, std::nullopt, 5e-324},
    };
    for (const Case& c : cases) {
        const Value v = parsed(c.text);
        ASSERT_TRUE(v.is_number());
        EXPECT_EQ(v.number_text(), c.text);
        EXPECT_EQ(v.as_i64(), c.i64) << c.text;
        EXPECT_EQ(v.as_u64(), c.u64) << c.text;
        EXPECT_EQ(v.as_double(), c.dbl) << c.text;
        // Equality treats 0.0 and -0.0 as the same, so the sign has to be compared separately for
        // rows such as -0 and -1e-400.
        EXPECT_EQ(std::signbit(v.as_double()), std::signbit(c.dbl)) << c.text;
        // The finite view is empty exactly where the double view is infinite, as for 1e400.
        // Underflow to zero still counts as finite.
        EXPECT_EQ(v.as_finite_double().has_value(), std::isfinite(c.dbl)) << c.text;
    }
}

TEST(JsonValue, BuildFindSetAndEquality) {
    // append adds a member even when the key is present, which leaves two b members. set replaces
    // the value of a in its slot, and for the absent c it adds a member at the end.
    Value o = Value::object();
    o.append("b", Value::from_i64(-5));
    o.append("a", Value::string("x"));
    o.append("b", Value::boolean(true));
    o.set("a", Value::array({Value::null(), Value::from_u64(18446744073709551615u)}));
    o.set("c", Value::from_double(0.1));
    EXPECT_EQ(to_compact(o), "{\"b\":-5,\"a\":[null,18446744073709551615],\"b\":true,\"c\":0.1}");
    ASSERT_NE(o.find("b"), nullptr);
    // With a repeated key, find returns the first match, here -5 and not true.
    EXPECT_EQ(o.find("b")->as_i64(), -5);
    EXPECT_EQ(o.find("z"), nullptr);
    EXPECT_EQ(Value::string("x").find("x"), nullptr);
    // This holds because the built numbers carry the same text that the parser reads back, such as
    // 0.1 for the double.
    EXPECT_EQ(o, parsed(to_compact(o)));
    EXPECT_NE(parsed("1.0"), parsed("1"));  // numbers compare by their text
    // Member order is part of equality, so code that compares objects must build them in the same
    // order.
    EXPECT_NE(parsed("{\"a\":1,\"b\":2}"), parsed("{\"b\":2,\"a\":1}"));
    EXPECT_TRUE(Value::number("-12.50e+3"));
    // Value::number accepts exactly one JSON number and nothing around it. Spaces, a leading zero
    // or plus, a bare trailing point and nan are refused, and so is [1], although it is valid
    // JSON.
    for (const char* bad : {"", " 1", "1 ", "01", "+1", "1.", "nan", "[1]"})
        EXPECT_FALSE(Value::number(bad)) << bad;
}

// Removal fills the gap with the last member instead of shifting the rest, so member order
// changes. Taking b from a, b, c, d moves d into the second slot and leaves a, d, c. With a
// repeated key the first occurrence is taken; in the row a, x, a the second a then moves to the
// front. An absent key leaves the object as it was.
TEST(JsonValue, TakeMemberMovesTheLastMemberIntoTheHole) {
    struct Case {
        const char* name;
        const char* object;
        const char* key;
        const char* taken;  // compact value, or nullptr when nothing is taken
        const char* after;
    };
    const Case cases[] = {
        {"middle", R"({"a":1,"b":2,"c":3,"d":4})", "b", "2", R"({"a":1,"d":4,"c":3})"},
        {"first", R"({"a":1,"b":2,"c":3})", "a", "1", R"({"c":3,"b":2})"},
        {"last", R"({"a":1,"b":2,"c":3})", "c", "3", R"({"a":1,"b":2})"},
        {"only", R"({"a":[1]})", "a", "[1]", R"({})"},
        {"first of a repeated key", R"({"a":1,"x":0,"a":2})", "a", "1", R"({"a":2,"x":0})"},
        {"absent", R"({"a":1})", "z", nullptr, R"({"a":1})"},
    };
    for (const Case& c : cases) {
        Value v = parsed(c.object);
        const auto taken = v.take_member(c.key);
        ASSERT_EQ(taken.has_value(), c.taken != nullptr) << c.name;
        if (taken) {
            EXPECT_EQ(taken->key, c.key) << c.name;
            EXPECT_EQ(to_compact(taken->value), c.taken) << c.name;
        }
        EXPECT_EQ(to_compact(v), c.after) << c.name;
    }
    // On a value that is not an object nothing is taken.
    Value not_object = Value::array({Value::null()});
    EXPECT_FALSE(not_object.take_member("a"));
}

// Whole values get .0 so that they still read as doubles. Plain notation reaches down to 1e-5 and
// up to 1e15; 1e-6 and 1e16 already use an exponent, written with a sign when positive. The digits
// are as few as still identify the double: 0.1 stays short, while 0.1 + 0.2 needs 17 digits. The
// literal 9007199254740993.0 is rounded before the writer sees it, hence the 2 at the end.
TEST(JsonWrite, DoubleLayout) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {42.0, "42.0"},
        {3.0, "3.0"},
        {12.5, "12.5"},
        {1234.5, "1234.5"},
        {-1234.5, "-1234.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e16, "1e+16"},
        {1.2345e16, "1.2345e+16"},
        {1e21, "1e+21"},
        {-1e100, "-1e+100"},
        {9007199254740993.0, "9007199254740992.0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        // The text comparison is what pins the sign of zero; the read-back check below compares
        // doubles, for which 0.0 and -0.0 are equal.
        EXPECT_EQ(double_text(c.value), c.text);
        // Every text reads back as the same double.
        EXPECT_EQ(parsed(c.text).as_double(), c.value) << c.text;
    }
}

// The plain form drops the .0 of whole values and spells out small and large ones without an
// exponent, so 1.5e-7 becomes 0.00000015 and 1e20 gets its 21 digits. Negative zero keeps its
// sign.
TEST(JsonWrite, DoublePlainText) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {3.0, "3"},
        {1.5e-7, "0.00000015"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {-2.5, "-2.5"},
        {1e-5, "0.00001"},
    };
    for (const Case& c : cases) EXPECT_EQ(double_plain_text(c.value), c.text);
}

TEST(JsonWrite, PrettyLayout) {
    const Value v = parsed(
        "{\"version\":1,\"workspaces\":[{\"id\":\"ws_1\",\"is_active\":true,\"tags\":[],"
        "\"meta\":{},\"n\":[1,[2]]}],\"empty\":[]}");
    // Nesting adds two spaces per level, and empty arrays and objects stay on one line at any
    // depth shown here. There is no newline after the closing brace.
    EXPECT_EQ(to_pretty(v),
              "{\n"
              "  \"version\": 1,\n"
              "  \"workspaces\": [\n"
              "    {\n"
              "      \"id\": \"ws_1\",\n"
              "      \"is_active\": true,\n"
              "      \"tags\": [],\n"
              "      \"meta\": {},\n"
              "      \"n\": [\n"
              "        1,\n"
              "        [\n"
              "          2\n"
              "        ]\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": []\n"
              "}");
    EXPECT_EQ(to_pretty(parsed("\"a\\nb\"")), "\"a\\nb\"");
    EXPECT_EQ(to_pretty(parsed("[]")), "[]");
}

TEST(JsonText, PositionsAndUtf8) {
    const std::string text = "ab\n\xC3\xA9x\ny";
    EXPECT_EQ(position_at(text, 0), (Position{1, 1}));
    EXPECT_EQ(position_at(text, 2), (Position{1, 3}));
    EXPECT_EQ(position_at(text, 3), (Position{2, 1}));
    EXPECT_EQ(position_at(text, 5), (Position{2, 2}));
    EXPECT_EQ(position_at(text, 99), (Position{3, 2}));
    struct Case {
        const char* bytes;
        std::size_t prefix;
    };
    const Case cases[] = {
        {"plain", 5},
        {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", 9},
        {"a\x80", 1},
        {"a\xC3", 1},
        {"a\xE0\x80\x80", 1},      // overlong
        {"a\xED\xBF\xBF", 1},      // surrogate
        {"a\xF4\x90\x80\x80", 1},  // above U+10FFFF
        {"ab\xF5\x80\x80\x80", 2},
        {"\xEF\xBF\xBF!", 4},  // U+FFFF is a character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_utf8_prefix(c.bytes), c.prefix) << c.bytes;
        // The prefix counts the bytes before the first bad sequence, so a truncated character at
        // the end is left out as well: "a" followed by C3 gives 1. Text is valid exactly when the
        // prefix covers its whole length.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.prefix == std::string_view(c.bytes).size());
    }
}

}  // namespace
}  // namespace zevadev::platform::json
