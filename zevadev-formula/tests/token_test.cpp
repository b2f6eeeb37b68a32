/*
 * Checks two readers of formula text against each other's rules. lex_formula is strict and returns
 * either all tokens or the first error, while tokenize_formula returns spans for any input,
 * including text the strict one refuses. Both are turned into compact strings so that each case
 * fits in a table.
 */
#include "zevadev/formula/token.hpp"

#include <gtest/gtest.h>

namespace zevadev::formula {
namespace {

// Writes each token as its debug form, an @ and its start position, or the word error and the
// error's debug form.
std::string lexed(std::string_view text) {
    auto tokens = lex_formula(text);
    if (!tokens) return "error " + tokens.error().debug();
    std::string out;
    for (const auto& t : *tokens) {
        if (!out.empty()) out += " ";
        out += t.debug() + "@" + std::to_string(t.pos);
    }
    return out;
}

TEST(LexFormula, TokensAndErrors) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Positions count bytes, so the + after a two-byte letter is at 2. An e after digits must
    // begin a valid exponent, which makes "12east" an invalid number, whereas "2x" is a number
    // followed by a name. An unknown escape such as \q keeps its backslash.
    const Case cases[] = {
        {"a == b", "Ident(\"a\")@0 Op(Eq)@2 Ident(\"b\")@5"},
        {"a = b", "error LoneEquals { pos: 2 }"},
        {"a ! b", "error LoneBang { pos: 2 }"},
        {"{a} && {b}", "error UnexpectedChar { pos: 4, ch: '&' }"},
        {"{a} & {b}", "FieldRef(\"a\")@0 Op(Concat)@4 FieldRef(\"b\")@6"},
        {"x ? y", "error UnexpectedChar { pos: 2, ch: '?' }"},
        {"x ?? y", "Ident(\"x\")@0 IfEmpty@2 Ident(\"y\")@5"},
        {"\"a\\qb\"", "Text(\"a\\\\qb\")@0"},
        {"\"ab\\\"", "error UnterminatedString { pos: 0 }"},
        {"\"a\\n\\t\\\"\"", "Text(\"a\\n\\t\\\"\")@0"},
        {"{ Full Name }", "FieldRef(\" Full Name \")@0"},
        {"{}", "error MissingFieldId { pos: 0 }"},
        {"{abc", "error UnterminatedFieldRef { pos: 0 }"},
        {".5 5. 1E+3", "Number(\".5\")@0 Number(\"5.\")@3 Number(\"1E+3\")@6"},
        {"1.2.3", "error InvalidNumber { pos: 0 }"},
        {"1e", "error InvalidNumber { pos: 0 }"},
        {"12east", "error InvalidNumber { pos: 0 }"},
        {"2x", "Number(\"2\")@0 Ident(\"x\")@1"},
        {"TRUE False true_x", "Boolean(true)@0 Boolean(false)@5 Ident(\"true_x\")@11"},
        {"1\xC2\xA0+ 1", "error UnexpectedChar { pos: 1, ch: '\xC2\xA0' }"},
        {"1\v+1", "error UnexpectedChar { pos: 1, ch: '\\u{b}' }"},
        {"\xC3\xA9+1", "Ident(\"\xC3\xA9\")@0 Op(Add)@2 Number(\"1\")@3"},
        {"'x'", "error UnexpectedChar { pos: 0, ch: '\\'' }"},
        {"$", "error UnexpectedChar { pos: 0, ch: '$' }"},
        {"(1,2)<=>=",
         "LParen@0 Number(\"1\")@1 Comma@2 Number(\"2\")@3 RParen@4 Op(Lte)@5 Op(Gte)@7"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(lexed(c.text), c.expected) << c.text;
}

std::string spans(std::string_view text) {
    std::string out;
    for (const auto& s : tokenize_formula(text)) {
        if (!out.empty()) out += " ";
        // The kind is printed as its enum number, so reordering the enum changes the expected
        // strings.
        out += std::to_string(s.start) + "-" + std::to_string(s.end) + ":" +
               std::to_string(static_cast<int>(s.kind));
    }
    return out;
}

TEST(TokenizeFormula, SpansNeverFail) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Blanks get no span, which leaves gaps between the offsets. A known function name changes
    // kind with a parenthesis after it, even across a space, as "ROUND (1)" and "ROUND" show. Text
    // the lexer refuses still gets spans: "{} + 1" becomes one span to the end, and && becomes
    // two.
    const Case cases[] = {
        {"ROUND (1)", "0-5:1 6-7:5 7-8:4 8-9:5"},
        {"ROUND", "0-5:7"},
        {"FOO(1)", "0-3:7 3-4:5 4-5:4 5-6:5"},
        {"isnull({a})", "0-6:1 6-7:5 7-10:0 10-11:5"},
        {"\"abc", "0-4:7"},
        {"{a} ?? \"x\\\"y\"", "0-3:0 4-6:2 7-13:3"},
        {"{} + 1", "0-6:7"},
        {"1e5 && !x", "0-1:4 1-3:7 4-5:2 5-6:2 7-8:7 8-9:7"},
        {"1\xC2\xA0+\v2", "0-1:4 3-4:2 5-6:4"},
        {"TRUE, 1.2.3", "0-4:4 4-5:6 6-11:7"},
    };
    for (const Case& c : cases) EXPECT_EQ(spans(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zevadev::formula
