/*
 * Turns query cursors into base64url text over compact JSON and reads them back, checking the
 * exact JSON, the length limit and the refusals. Encoding has three outcomes that the tests keep
 * apart: an error for a cursor that breaks a rule, an empty optional for a valid cursor that is
 * too long, and the text itself. That is why results are unwrapped twice before use. Reading has
 * only success or an error, and its tests feed it handmade JSON that the encoder would not write.
 */
#include "zevadev/query/cursor.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::query {
namespace {

using CV = CursorValue;

std::string b64(std::string_view json) {
    return platform::base64url_encode(platform::as_bytes(json));
}

// Meant for text the encoder has just returned, as the decoded result is used unchecked. The bytes
// are copied into a string before they go out of scope.
std::string decoded_json(const std::string& text) {
    auto bytes = platform::base64url_decode(text);
    return std::string(platform::as_text(*bytes));
}

// Has the form a text reference must have, 64 characters in lower case; the refusal cases below
// break the length and the case in turn.
const std::string kDigest(64, 'a');

TEST(QueryCursor, EncodesCompactJson) {
    auto text = encode_query_cursor({0, {}, "rec_1"});
    ASSERT_TRUE(text.has_value() && text->has_value());
    EXPECT_EQ(decoded_json(**text),
              R"({"v":1,"after":{"query_position":0,"sort_values":[],"record_id":"rec_1"}})");

    // One reference is enough to raise the version to 2, even beside a plain text. The quote and
    // the line break check that the text is escaped.
    QueryCursor mixed{7, {CV{CV::TextReference{kDigest}}, CV{CV::Text{"a\"\n"}}}, "r"};
    auto second = encode_query_cursor(mixed);
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_EQ(
        decoded_json(**second),
        R"({"v":2,"after":{"query_position":7,"sort_values":[{"kind":"text_reference","value":")" +
            kDigest + R"("},{"kind":"text","value":"a\"\n"}],"record_id":"r"}})");
    auto back = decode_query_cursor_text(**second);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, mixed);
}

TEST(QueryCursor, RoundTripsEveryValueKind) {
    // An empty value, a number and false must stay distinct. As 0.1 has no exact binary form,
    // equality holds only if enough digits are written to restore the same double.
    QueryCursor c{42, {CV{}, CV{CV::Number{0.1}}, CV{CV::Boolean{false}}}, "rec_9"};
    auto text = encode_query_cursor(c);
    ASSERT_TRUE(text.has_value() && text->has_value());
    auto back = decode_query_cursor_text(**text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
}

TEST(QueryCursor, RefusesBadCursorsWhenEncoding) {
    struct Case {
        const char* name;
        QueryCursor cursor;
        const char* label;
    };
    const std::string at_limit(kMaxCursorTextBytes, 'x');
    // A bad record id has its own label, "record", and the other rules share "cursor". Infinity
    // and NaN are refused because JSON has no way to write them.
    const std::vector<Case> cases = {
        {"negative position", {-1, {}, "r"}, "cursor"},
        {"four values", {0, {CV{}, CV{}, CV{}, CV{}}, "r"}, "cursor"},
        {"empty record", {0, {}, ""}, "record"},
        {"record of 129 bytes", {0, {}, std::string(129, 'a')}, "record"},
        {"record with hyphen", {0, {}, "a-b"}, "record"},
        {"text over the limit", {0, {CV{CV::Text{at_limit + "x"}}}, "r"}, "cursor"},
        {"short reference", {0, {CV{CV::TextReference{"abc"}}}, "r"}, "cursor"},
        {"upper-case reference", {0, {CV{CV::TextReference{std::string(64, 'A')}}}, "r"}, "cursor"},
        {"infinite number",
         {0, {CV{CV::Number{std::numeric_limits<double>::infinity()}}}, "r"},
         "cursor"},
        {"NaN", {0, {CV{CV::Number{std::numeric_limits<double>::quiet_NaN()}}}, "r"}, "cursor"},
    };
    for (const auto& c : cases) {
        auto r = encode_query_cursor(c.cursor);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().label(), c.label) << c.name;
    }
    // A text of exactly the limit is a valid value; the cursor is merely too long to give out.
    auto big = encode_query_cursor({0, {CV{CV::Text{at_limit}}}, "r"});
    ASSERT_TRUE(big.has_value());
    // The outer result succeeded and the inner one is empty, which tells the caller that the
    // cursor is valid but cannot be handed out.
    EXPECT_FALSE(big->has_value());
}

TEST(QueryCursor, LengthLimitIsExact) {
    // The JSON around the text is fixed; pick the text so the encoding is exactly 4,096 chars.
    const std::string head =
        R"({"v":1,"after":{"query_position":0,"sort_values":[{"kind":"text","value":")";
    const std::string tail = R"("}],"record_id":"r"}})";
    const std::size_t json_bytes = 4096 / 4 * 3;  // 3,072 bytes give 4,096 characters
    // The letter x needs no escape in JSON, so each one adds exactly one byte.
    const std::string fill(json_bytes - head.size() - tail.size(), 'x');
    auto exact = encode_query_cursor({0, {CV{CV::Text{fill}}}, "r"});
    ASSERT_TRUE(exact.has_value() && exact->has_value());
    EXPECT_EQ((*exact)->size(), 4096u);
    // One more byte makes 3,073, which takes 4,098 characters without padding.
    auto over = encode_query_cursor({0, {CV{CV::Text{fill + "x"}}}, "r"});
    ASSERT_TRUE(over.has_value());
    EXPECT_FALSE(over->has_value());

    // Too long with texts: the texts travel as references.
    auto referenced = encode_query_cursor_with_references({0, {CV{CV::Text{fill + "x"}}}, "r"});
    ASSERT_TRUE(referenced.has_value());
    auto back = decode_query_cursor_text(*referenced);
    ASSERT_TRUE(back.has_value());
    // Decoding gives back the reference and not the text, so the expected value is computed from
    // the same text.
    EXPECT_EQ(back->sort_values.front(), CV{CV::TextReference{cursor_text_reference(fill + "x")}});
}

TEST(QueryCursor, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Both arguments are pasted in as raw JSON, which lets a case break the form of a value or the
    // version. An empty first argument gives an empty array.
    auto wrap = [](std::string values, std::string v = "1") {
        return b64(R"({"v":)" + v + R"(,"after":{"query_position":3,"sort_values":[)" + values +
                   R"(],"record_id":"rec_1"}})");
    };
    const std::string ref = R"({"kind":"text_reference","value":")" + kDigest + "\"}";
    // The version has to match the content: a reference needs version 2, and version 2 needs a
    // reference. Plain arrays are read as well as objects. The position must be written as an
    // integer, so 1.0 fails although its value is whole, and 1e400 fails because it does not fit a
    // double.
    const std::vector<Case> cases = {
        {"null with JSON null value", wrap(R"({"kind":"null","value":null})"), true},
        {"null with a value", wrap(R"({"kind":"null","value":0})"), false},
        {"array forms", b64(R"([1,[3,[["number",2.5]],"rec_1"]])"), true},
        {"text without string", wrap(R"({"kind":"text","value":1})"), false},
        {"number too large", wrap(R"({"kind":"number","value":1e400})"), false},
        {"boolean as number", wrap(R"({"kind":"boolean","value":1})"), false},
        {"unknown kind", wrap(R"({"kind":"date","value":1})"), false},
        {"extra member", wrap(R"({"kind":"null","extra":1})"), false},
        {"repeated member", wrap(R"({"kind":"null","kind":"null"})"), false},
        {"reference under version 1", wrap(ref), false},
        {"reference under version 2", wrap(ref, "2"), true},
        {"version 2 without reference", wrap("", "2"), false},
        {"version 3", wrap("", "3"), false},
        {"fractional position",
         b64(R"({"v":1,"after":{"query_position":1.0,"sort_values":[],"record_id":"r"}})"), false},
        {"missing record id", b64(R"({"v":1,"after":{"query_position":1,"sort_values":[]}})"),
         false},
        {"padding appended", wrap("") + "=", false},
        {"outside the alphabet", "ab+c", false},
        {"too long", std::string(4097, 'A'), false},
    };
    for (const auto& c : cases) {
        auto r = decode_query_cursor_text(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().label(), "cursor") << c.name;
        }
    }
    // This JSON is well formed and only the id is bad, so the label is "record"; a missing id, in
    // the table above, counts as a bad cursor.
    auto bad_record = decode_query_cursor_text(
        b64(R"({"v":1,"after":{"query_position":1,"sort_values":[],"record_id":"a-b"}})"));
    ASSERT_FALSE(bad_record.has_value());
    EXPECT_EQ(bad_record.error().label(), "record");
}

}  // namespace
}  // namespace zevadev::query
