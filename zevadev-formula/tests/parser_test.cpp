/*
 * Covers the path from formula text to expression tree, and from a parse failure to the help shown
 * for it. Trees and errors are compared in their printed form, so operator grouping, canonical
 * function names and error positions are all fixed exactly. Later tests walk parsed trees for
 * field references, depth and boolean results, then check the suggestion, hint and full message
 * built from an error.
 */
#include "zevadev/formula/parser.hpp"

#include <gtest/gtest.h>

namespace zevadev::formula {
namespace {

// Folds success and failure into one string, so a single table can hold either; the "error "
// prefix keeps the two apart.
std::string parsed(std::string_view text) {
    auto e = parse_formula(text);
    if (!e) return "error " + e.error().display();
    return e->debug();
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(ParseFormula, GrammarAndPrecedence) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
        {"10 - 4 - 3", "Sub(Sub(10, 4), 3)"},
        {"{a} & {b} == {c}", "Eq(Concat({a}, {b}), {c})"},
        {"{a} == 1 == true", "Eq(Eq({a}, 1), true)"},
        {"-{a}", "Sub(0, {a})"},
        {"-2 * 3", "Mul(Sub(0, 2), 3)"},
        {"--5", "Sub(0, Sub(0, 5))"},
        {"{a} ?? {b} ?? 0", "FIRST_NONBLANK({a}, {b}, 0)"},
        {"{a} ?? {b} > 1", "FIRST_NONBLANK({a}, Gt({b}, 1))"},
        {"1??2??3??4??5??6??7??8??9", "FIRST_NONBLANK(FIRST_NONBLANK(1, 2, 3, 4, 5, 6, 7, 8), 9)"},
        {"if(1 > 0, 1, 2)", "IF(Gt(1, 0), 1, 2)"},
        {"round(1.5)", "ROUND(1.5)"},
        {"isempty({a}) & ISNULL({b})", "Concat(ISBLANK({a}), ISBLANK({b}))"},
        {"JSON_LOOKUP({raw}, \"/a/b\")", "JSON_LOOKUP({raw}, \"/a/b\")"},
        {"ROUND(1, 2) & \"x\"", "Concat(ROUND(1, 2), \"x\")"},
        {"(((1)))", "1"},
        {"BLANK()", "BLANK()"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ParseFormula, ErrorsWithPositions) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // The order of checks shows in these cases. 5000 spaces are reported as empty, not as too
    // long, so blankness is tested before the 4096-byte limit. FOO(1 +) names the unknown function
    // before its broken argument is parsed. A non-breaking space is not whitespace and is reported
    // as one whole character. Parentheses count towards depth though they leave no node in the
    // tree, and 39 left-nested additions around the first 1 give depth 40. The reference limit
    // counts mentions, so {a} written 65 times exceeds it.
    const Case cases[] = {
        {"   ", "error formula expression is empty"},
        {std::string(5000, ' '), "error formula expression is empty"},
        {"1\xC2\xA0", "error unexpected character '\xC2\xA0' at position 1"},
        {"1" + std::string(4096, ' '), "error expression too long (4097 bytes, max 4096)"},
        {"+1", "error syntax error at position 0: unexpected Op(Add)"},
        {"1 +", "error unexpected end of expression at position 3"},
        {"1 , 2", "error syntax error at position 2: trailing input"},
        {"*", "error syntax error at position 0: unexpected Op(Mul)"},
        {"?? 1", "error syntax error at position 0: unexpected IfEmpty"},
        {"FIRST_NONBLANK(1,2,3,4,5,6,7,8,9)",
         "error FIRST_NONBLANK takes 1 to 8 argument(s), got 9 at position 0"},
        {"IF(1, 2)", "error IF takes 3 argument(s), got 2 at position 0"},
        {"ROUND(1, 2, 3)", "error ROUND takes 1 to 2 argument(s), got 3 at position 0"},
        {"AND()", "error AND takes 1 or more argument(s), got 0 at position 0"},
        {"ROUND", "error unexpected identifier 'ROUND' at position 0"},
        {"FOO(1 +)", "error unknown function 'FOO' at position 0"},
        {"JSON_LOOKUP({raw}, \"a\")",
         "error syntax error at position 0: JSON_LOOKUP requires a field reference and a JSON "
         "pointer string"},
        {"JSON_LOOKUP(\"x\", \"/a\")",
         "error syntax error at position 0: JSON_LOOKUP requires a field reference and a JSON "
         "pointer string"},
        {"(1", "error missing ')' at position 2 for the '(' at position 0"},
        {"(1 2", "error expected ')' at position 3"},
        {"ROUND(1 2)", "error expected ',' or ')' at position 8"},
        {"ROUND(1,)", "error unmatched ')' at position 8"},
        {"()", "error unmatched ')' at position 1"},
        {"1)", "error unmatched ')' at position 1"},
        {"1 2", "error syntax error at position 2: trailing input"},
        {"{a} = 1", "error syntax error at position 4: expected '==' for equality, found '='"},
        {"{a} ! 1", "error syntax error at position 4: expected '!=' for inequality, found '!'"},
        {"{}", "error empty field reference at position 0"},
        {"\"ab", "error unterminated string at position 0"},
        {"{ab", "error unterminated field reference at position 0"},
        {"1.2.3", "error invalid number at position 0"},
        {repeat("(", 33) + "1" + repeat(")", 33), "error expression depth 33 exceeds max 32"},
        {repeat("ABS(", 32) + "1" + repeat(")", 32), "error expression depth 33 exceeds max 32"},
        {"1" + repeat("+1", 39), "error expression depth 40 exceeds max 32"},
        {"SUM(" + repeat("{a},", 64) + "{a})", "error 65 field refs exceeds max 64"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

// Each input sits exactly on a limit that the error table exceeds by one. ABS is nested 31 times
// rather than 32 because the innermost 1 is a level too, and the 1 with 4095 spaces makes 4096
// bytes.
TEST(ParseFormula, LimitsAtTheirEdges) {
    EXPECT_TRUE(parse_formula(repeat("(", 32) + "1" + repeat(")", 32)));
    EXPECT_TRUE(parse_formula(repeat("ABS(", 31) + "1" + repeat(")", 31)));
    EXPECT_TRUE(parse_formula("SUM(" + repeat("{a},", 63) + "{a})"));
    EXPECT_TRUE(parse_formula("1" + std::string(4095, ' ')));
}

TEST(ParseFormula, Walkers) {
    auto e = parse_formula("IF({x}, {b} + {a}, ROUND({a}))");
    ASSERT_TRUE(e);
    // {a} occurs twice in the formula but once in the set, and the condition's {x} is included.
    EXPECT_EQ(formula_field_refs(*e), (std::set<std::string>{"a", "b", "x"}));
    // The longest path is IF, then the addition or ROUND, then a leaf.
    EXPECT_EQ(formula_expr_depth(*e), 3u);
    struct Case {
        const char* text;
        bool boolean;
    };
    // Only the shape of the expression counts: an IF is boolean when both branches are, whatever
    // its condition, and a bare field is never assumed boolean, even if it is called flag.
    const Case cases[] = {
        {"{a} > 1", true},      {"IF({x}, true, 1 == 1)", true},
        {"{flag}", false},      {"IF({x}, true, 1)", false},
        {"ISBLANK({a})", true}, {"{a} & \"x\"", false},
        {"false", true},        {"ROUND(1)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formula_is_boolean(*parse_formula(c.text)), c.boolean) << c.text;
}

// The text must fail to parse, since the error is read without checking for one.
std::optional<std::string> suggestion_of(std::string_view text) {
    return formula_error_suggestion(parse_formula(text).error());
}

TEST(FormulaErrorHelp, SuggestionsAndHints) {
    EXPECT_EQ(suggestion_of("FIELD(\"x\")"),
              "Reference a field by id in braces, for example {field_email}, not field(\"x\").");
    EXPECT_EQ(suggestion_of("field(\"x\")"), suggestion_of("FIELD(\"x\")"));
    EXPECT_EQ(suggestion_of("ROUNF(1)"), "Did you mean ROUND(number, digits?)?");
    // Near misses are matched by spelling, and IIF is one letter from IF. TEXTJOIN below is
    // nowhere near CONCAT in spelling, so its suggestion goes by meaning.
    EXPECT_EQ(suggestion_of("IIF(1, 2, 3)"), "Did you mean IF(condition, then, else)?");
    EXPECT_EQ(suggestion_of("TEXTJOIN(1)"), "Did you mean CONCAT(value, value, ...)?");
    EXPECT_EQ(suggestion_of("roundx(1)"), suggestion_of("ROUNDX(1)"));
    // Nothing resembles this name, so a short list is offered instead of one guess. The names are
    // left open; just the prefix and the two commas are fixed.
    const auto far = suggestion_of("QQQQQQQQQQQQQQQQQQQQQQQQQQQ(1)");
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->starts_with("Closest functions: ")) << *far;
    EXPECT_EQ(std::count(far->begin(), far->end(), ','), 2);
    EXPECT_EQ(suggestion_of("{a} && {b}"),
              "Combine conditions with AND(a, b); a single & joins text.");
    EXPECT_EQ(
        suggestion_of("total + 1"),
        "Reference a field by id in braces, for example {total}, and quote text as \"total\".");
    EXPECT_EQ(suggestion_of("(1"), "Add ')' to close the '(' at position 0.");
    // Not every error has a suggestion, so callers have to handle nullopt.
    EXPECT_EQ(suggestion_of("1 2"), std::nullopt);

    // auto copies the error out, because the parse result is a temporary that ends with this
    // statement.
    const auto quote = parse_formula("'").error();
    EXPECT_EQ(quote.display(), "unexpected character ''' at position 0");
    EXPECT_EQ(formula_error_suggestion(quote),
              "Quote text with double quotes, for example \"won\".");
    EXPECT_EQ(formula_error_hint(quote), "Check the character '''.");
    // FIRST_NONBLANK takes 1 to 8 values, yet calling it with none gets the minimum alone, while
    // ROUND below gets its full range.
    EXPECT_EQ(formula_error_hint(parse_formula("FIRST_NONBLANK()").error()),
              "Give FIRST_NONBLANK at least one value.");
    EXPECT_EQ(formula_error_hint(parse_formula("ROUND(1, 2, 3)").error()),
              "Give ROUND 1 to 2 values.");
    EXPECT_EQ(formula_error_hint(parse_formula("total").error()),
              "Use {total} for a field or \"total\" for text.");
    const auto refs = parse_formula("SUM(" + repeat("{a},", 64) + "{a})").error();
    // Where no specific hint exists, the hint falls back to the error's own text.
    EXPECT_EQ(formula_error_hint(refs), refs.display());

    // The full message joins the error, the suggestion if there is one, and the language summary.
    // The second case has no suggestion and goes straight to the summary.
    EXPECT_EQ(formula_error_message(parse_formula("IIF(1,2,3)").error()),
              "unknown function 'IIF' at position 0. Did you mean IF(condition, then, else)? " +
                  formula_language_summary());
    EXPECT_EQ(formula_error_message(parse_formula("1 2").error()),
              "syntax error at position 2: trailing input. " + formula_language_summary());
}

TEST(FormulaErrorHelp, EditDistanceCountsCharacters) {
    EXPECT_EQ(name_edit_distance("ROUND", "ROUNF"), 1u);
    // The accented letter takes two bytes but counts as one substitution; comparing bytes would
    // give 2.
    EXPECT_EQ(name_edit_distance("n\xC3\xA9", "ne"), 1u);
    EXPECT_EQ(name_edit_distance("", "abc"), 3u);
    EXPECT_EQ(name_edit_distance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace zevadev::formula
