/*
 * Runs formulas written as text through parsing and evaluation and compares the debug form of the
 * result, or the error message, with a fixed string. Most tests are tables passed to run(), which
 * calls evaluated() for each entry against one shared set of field values. Those values are built
 * once and only read, so the tests don't affect each other. Value functions such as equality,
 * blankness and run state are also called directly, for inputs the shared fields don't hold.
 */
#include "zevadev/formula/eval.hpp"

#include <gtest/gtest.h>

#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/time_context.hpp"

namespace zevadev::formula {
namespace {

// Built on first use and returned by const reference. The fields cover states that formulas must
// tell apart: no value, an error marker, a skip marker and text that is not valid JSON. "Items"
// has a blank name, an entry with no name and a blank tag for the counting tests, and a key
// containing a slash for path escapes.
const FormulaValues& fixture() {
    static const FormulaValues values = {
        {"Empty", FormulaValue::null()},
        {"Name", FormulaValue::text("Jane")},
        {"Num", FormulaValue::number(7)},
        {"Zero", FormulaValue::number(0)},
        {"E", FormulaValue::json(R"({"_zevadev_error":{"class":"failed"}})")},
        {"Skip", FormulaValue::json(R"({"skipped":"cap_reached"})")},
        {"J", FormulaValue::json(R"({"a":{"b":3}})")},
        {"Bad", FormulaValue::json("{broken")},
        {"D", FormulaValue::date(1'783'296'000'000)},  // 2026-07-06
        {"Items",
         FormulaValue::json(
             R"({"items":[{"name":"a"},{"name":""},{"x":1},{"name":"b"}],"tags":["x","y",""],"a/b":7})")},
        {"Tags", FormulaValue::json(R"(["Sales","Ops"])")},
        {"Mixed", FormulaValue::json(R"(["A", 1, true])")},
    };
    return values;
}

// The prefix shows which stage failed: "parse: " for text that never became an expression, "error:
// " for one that failed while running.
std::string evaluated(std::string_view text) {
    auto expr = parse_formula(text);
    if (!expr) return "parse: " + expr.error().display();
    auto v = eval_formula_root(*expr, fixture());
    if (!v) return "error: " + v.error().display();
    return formula_value_debug(*v);
}

struct Case {
    const char* text;
    const char* expected;
};

// Streams the formula text so that a failing entry in a long table can be identified.
void run(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(evaluated(c.text), c.expected) << c.text;
}

// A date compares with text that can be read as a date. {D} is midnight UTC on 2026-07-06, and
// midnight on the 7th at +02:00 is 22:00 UTC on the 6th, so {D} is still earlier. Text that is no
// date fails an ordering, but the empty string merely compares unequal.
TEST(FormulaOperators, ValuesAndErrors) {
    // Equality allows a small tolerance, since 0.1 + 0.2 is not exactly 0.3 in binary. The +
    // operator adds numbers or joins two texts but never converts, while & turns both sides into
    // text. Null makes + yield Null, joins as nothing and equals the empty string, but not 0.
    // Booleans compare with numbers yet can't be added. In the last entry 0.00001 is lost, because
    // doubles near 1e16 are 2 apart, and & is applied after the arithmetic.
    const Case cases[] = {
        {"1 / 0", "Null"},
        {"0 / 0", "Null"},
        {"1 / 3 * 3 == 1", "Boolean(true)"},
        {"0.1 + 0.2 == 0.3", "Boolean(true)"},
        {"0.1 + 0.2 != 0.3", "Boolean(false)"},
        {"\"a\" < \"b\"", "error: cannot apply < to Text(\"a\") and Text(\"b\")"},
        {"\"5\" + 1", "error: cannot apply + to Text(\"5\") and Number(1.0)"},
        {"\"a\" + \"b\"", "Text(\"ab\")"},
        {"\"a\" & 1", "Text(\"a1\")"},
        {"{Empty} & \"x\"", "Text(\"x\")"},
        {"1.5 & true & {D}", "Text(\"1.5true2026-07-06\")"},
        {"{Empty} + 1", "Null"},
        {"{Empty} == {Empty}", "Boolean(true)"},
        {"{Empty} != 0", "Boolean(true)"},
        {"\"\" == {Empty}", "Boolean(true)"},
        {"\"x\" == {Empty}", "Boolean(false)"},
        {"TRUE == 1", "Boolean(true)"},
        {"TRUE > 0", "Boolean(true)"},
        {"TRUE + 1", "error: cannot apply + to Boolean(true) and Number(1.0)"},
        {"{D} == \"2026-07-06\"", "Boolean(true)"},
        {"{D} < \"2026-07-07T00:00:00+02:00\"", "Boolean(true)"},
        {"{D} > \"soon\"", "error: cannot apply > to Date(1783296000000) and Text(\"soon\")"},
        {"{D} == \"\"", "Boolean(false)"},
        {"{D} != {Empty}", "Boolean(true)"},
        {"{D} < {Empty}", "Null"},
        {"{D} + 1", "error: cannot apply + to Date(1783296000000) and Number(1.0)"},
        {"{J} == JSON_LOOKUP({Items}, \"/items/0\")", "Boolean(false)"},
        {"\"Ab\" == \"ab\"", "Boolean(false)"},
        {"1e300 * 1e300", "Number(inf)"},
        {"0.00001 + 1e16 - 1e16 & \"\"", "Text(\"0\")"},
    };
    run(cases);
}

TEST(FormulaOperators, JsonEqualityIgnoresMemberOrder) {
    // Calls the operator directly, so JSON can be compared without adding fixture fields.
    auto eq = [](const char* a, const char* b) {
        return apply_formula_op(FormulaOp::Eq, FormulaValue::json(a), FormulaValue::json(b))
            ->as_boolean();
    };
    EXPECT_TRUE(eq(R"({"a":1,"b":2})", R"({"b":2,"a":1})"));
    // Numbers in JSON must have the same form: 1 and 1.0 differ here, though as formula numbers
    // they would be equal.
    EXPECT_FALSE(eq("[1]", "[1.0]"));
    // Text that can't be parsed is compared as raw text, so a single trailing space makes it
    // different.
    EXPECT_TRUE(eq("{broken", "{broken"));
    EXPECT_FALSE(eq("{broken", "{broken "));
    // Only the order of object members is ignored; array order counts.
    EXPECT_FALSE(eq(R"({"a":[1,2]})", R"({"a":[2,1]})"));
}

TEST(FormulaValues, DebugFormsAndBlankTest) {
    // Whole numbers keep a ".0", while very large and very small ones switch to an exponent. The
    // expected strings in every table depend on these forms.
    EXPECT_EQ(formula_value_debug(FormulaValue::number(1)), "Number(1.0)");
    EXPECT_EQ(formula_value_debug(FormulaValue::number(1e16)), "Number(1e16)");
    EXPECT_EQ(formula_value_debug(FormulaValue::number(0.00001)), "Number(1e-5)");
    EXPECT_EQ(formula_value_debug(FormulaValue::number(2.5)), "Number(2.5)");
    EXPECT_EQ(formula_value_debug(FormulaValue::text("a\"b")), "Text(\"a\\\"b\")");
    struct Blank {
        FormulaValue value;
        bool blank;
    };
    // Zero and false are values, not blanks. Whitespace includes the no-break and ideographic
    // spaces. Empty JSON containers and JSON null are blank, but a JSON empty string is not. A
    // skip marker is blank only when it is the sole member; with a second member it is ordinary
    // data.
    const Blank cases[] = {
        {FormulaValue::null(), true},
        {FormulaValue::text(" \t\xC2\xA0\xE3\x80\x80"), true},
        {FormulaValue::text("0"), false},
        {FormulaValue::number(0), false},
        {FormulaValue::boolean(false), false},
        {FormulaValue::json("[]"), true},
        {FormulaValue::json(" { } "), true},
        {FormulaValue::json("null"), true},
        {FormulaValue::json("\"\""), false},
        {FormulaValue::json(R"({"skipped":"missing_input"})"), true},
        {FormulaValue::json(R"({"skipped":"missing_input","x":1})"), false},
        {FormulaValue::json(R"({"_zevadev_error":{"class":"failed"}})"), false},
        {FormulaValue::json("{broken"), false},
        {FormulaValue::json("[1]"), false},
    };
    for (const Blank& c : cases)
        EXPECT_EQ(is_blank_value(c.value), c.blank) << formula_value_debug(c.value);
    // A skip marker counts as an error value only with a known reason, so "later" does not. The
    // last check shows that the value must be JSON: the same characters held as text are just
    // text.
    EXPECT_TRUE(is_enrichment_error_value(FormulaValue::json(R"({"skipped":"cap_reached"})")));
    EXPECT_FALSE(is_enrichment_error_value(FormulaValue::json(R"({"skipped":"later"})")));
    EXPECT_FALSE(is_enrichment_error_value(FormulaValue::json(R"({"result":1})")));
    EXPECT_FALSE(is_enrichment_error_value(FormulaValue::text(R"({"_zevadev_error":1})")));
}

// An error marker in a field acts as a blank when it is used: IF takes the else branch, & adds
// nothing and it equals "". ISBLANK still reports false for it, so a failed run can be told from
// an empty cell.
TEST(FormulaEvaluation, SpecialFormsAndLaziness) {
    // IF and FIRST_NONBLANK evaluate only what they need: the division by {Name} is never reached,
    // and 1 + "a" fails only once everything before it is blank. ISERROR catches a type error and
    // an infinite result, but a missing field passes through it as an error, and 1 / 0 is Null,
    // not an error. JSON_LOOKUP gives Null for an absent path or a text source, but an error for
    // broken JSON. In a path, ~1 stands for a slash inside a key.
    const Case cases[] = {
        {"IF({Empty}, 1, 2)", "Number(2.0)"},
        {"IF(0, 1, 2)", "Number(2.0)"},
        {"IF(5, 1, 2)", "Number(1.0)"},
        {"IF(\"yes\", 1, 2)", "error: IF condition must be boolean, got Text(\"yes\")"},
        {"IF(TRUE, 1, 1 / {Name})", "Number(1.0)"},
        {"IF({E}, 1, 2)", "Number(2.0)"},
        {"ISERROR(1 + \"a\")", "Boolean(true)"},
        {"ISERROR(1 + 1)", "Boolean(false)"},
        {"ISERROR(1 / 0)", "Boolean(false)"},
        {"ISERROR({no_such_field})", "error: missing field 'no_such_field'"},
        {"ISERROR({E})", "Boolean(false)"},
        {"ISERROR(1e300 * 1e300)", "Boolean(true)"},
        {"FIRST_NONBLANK(\"\", {Name}, 1 + \"a\")", "Text(\"Jane\")"},
        {"FIRST_NONBLANK(\"\", {Empty}, 1 + \"a\")",
         "error: cannot apply + to Number(1.0) and Text(\"a\")"},
        {"{E} & {Name}", "Text(\"Jane\")"},
        {"ISBLANK({E})", "Boolean(false)"},
        {"ISBLANK({Skip})", "Boolean(true)"},
        {"{E} == \"\"", "Boolean(true)"},
        {"JSON_LOOKUP({J}, \"/a/b\")", "Number(3.0)"},
        {"JSON_LOOKUP({J}, \"/a/c\")", "Null"},
        {"JSON_LOOKUP({Bad}, \"/a\")", "error: invalid JSON lookup source or path"},
        {"JSON_LOOKUP({Name}, \"/a\")", "Null"},
        {"JSON_LOOKUP({Items}, \"/tags/1\")", "Text(\"y\")"},
        {"JSON_LOOKUP({Items}, \"/a~1b\")", "Number(7.0)"},
        {"{gone} + 1", "error: missing field 'gone'"},
        {"0 / 0 + 1", "Null"},
    };
    run(cases);
}

TEST(FormulaEvaluation, DepthLimit) {
    FormulaExpr e = FormulaExpr::literal_value(FormulaValue::number(1));
    // Wraps the literal in 33 nested calls, which puts it 33 levels below the root, the depth
    // named in the error.
    for (int i = 0; i < 33; ++i)
        e = FormulaExpr::call("ABS", [&] {
            // A braced list can't be moved from, so the vector is filled by hand. That moves the
            // previous expression into the new call, and e is then assigned the larger one.
            std::vector<FormulaExpr> a;
            a.push_back(std::move(e));
            return a;
        }());
    auto v = eval_formula_root(e, fixture());
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().display(), "evaluation depth 33 exceeded");
}

TEST(FormulaLibrary, LogicAndBlank) {
    // Numbers act as truth values, with both 0 and -0.0 false; blanks are false and text is an
    // error. COALESCE stops at 0 because 0 is not blank. EMPTY_IF trims and ignores case for ASCII
    // letters only, so the two forms of the umlaut don't match, and blank input gives Null
    // whatever the list holds. SWITCH compares like ==, with tolerance for numbers and with case
    // counting. An unpaired last argument is the default; without one the result is Null.
    const Case cases[] = {
        {"AND(1, true)", "Boolean(true)"},
        {"AND(0, true)", "Boolean(false)"},
        {"AND(BLANK(), true)", "Boolean(false)"},
        {"OR(BLANK(), 2)", "Boolean(true)"},
        {"NOT(BLANK())", "Boolean(true)"},
        {"NOT(0)", "Boolean(true)"},
        {"NOT(-0.0)", "Boolean(true)"},
        {"AND(true, \"yes\")", "error: AND expects true or false, got Text(\"yes\")"},
        {"ISBLANK(\"   \")", "Boolean(true)"},
        {"ISBLANK(0)", "Boolean(false)"},
        {"COALESCE(\"\", \"  \", 0, \"x\")", "Number(0.0)"},
        {"COALESCE(\"\", \"fallback\")", "Text(\"fallback\")"},
        {"EMPTY_IF(\" N/A \", \"-\", \"n/a\")", "Null"},
        {"EMPTY_IF(\"\xC3\x84\", \"\xC3\xA4\")", "Text(\"\xC3\x84\")"},
        {"EMPTY_IF(0, \"0\")", "Null"},
        {"EMPTY_IF(\"  \", \"x\")", "Null"},
        {"SWITCH(0.1 + 0.2, 0.3, \"yes\", \"no\")", "Text(\"yes\")"},
        {"SWITCH(\"A\", \"a\", 1, 2)", "Number(2.0)"},
        {"SWITCH(BLANK(), \"\", \"empty\")", "Text(\"empty\")"},
        {"SWITCH(\"b\", \"a\", 1)", "Null"},
        {"SWITCH(\"b\", \"a\", 1, \"b\", 2, 0)", "Number(2.0)"},
        {"IF(5 > 3, \"big\", \"small\")", "Text(\"big\")"},
    };
    run(cases);
}

// Positions and lengths count characters, not bytes, so an accented letter counts as one. FIND
// starts at 1, returns 0 for no match and measures from the start of the text even when given an
// offset: in "banana" from 3 the next "a" is at 4. Character counts must be whole and not
// negative, and 1000001 is refused.
TEST(FormulaLibrary, Text) {
    // One copy fits under the 100000 byte cell limit and two do not.
    const std::string big(60'000, 'a');
    // CONTAINS compares whole elements of a JSON array, so "Sal" is not found in ["Sales","Ops"],
    // but searches an object as text. TRIM removes spaces and leaves tabs. SUBSTITUTE works from
    // the left without overlap, so "aaa" becomes "b" plus the leftover "a", and an empty search
    // text changes nothing. Some literals are split after a hex escape because the following
    // letter, such as e or b, would be read as another hex digit.
    const Case cases[] = {
        {"CONCAT(\"Jane\", BLANK(), 2.5, true)", "Text(\"Jane2.5true\")"},
        {"CONCAT(BLANK())", "Text(\"\")"},
        {"CONTAINS(\"Acme SALES\", \"sales\")", "Boolean(true)"},
        {"CONTAINS(BLANK(), \"\")", "Boolean(true)"},
        {"CONTAINS(BLANK(), \"a\")", "Boolean(false)"},
        {"CONTAINS({Tags}, \"sales\")", "Boolean(true)"},
        {"CONTAINS({Tags}, \"Sal\")", "Boolean(false)"},
        {"CONTAINS({Mixed}, \"1\")", "Boolean(true)"},
        {"CONTAINS({Mixed}, \"TRUE\")", "Boolean(true)"},
        {"CONTAINS({J}, \"\\\"b\\\"\")", "Boolean(true)"},
        {"CONTAINS(\"northfield.EDU\", \".edu\")", "Boolean(true)"},
        {"STARTS_WITH(\"VP Sales\", \"vp\")", "Boolean(true)"},
        {"STARTS_WITH(\"\", \"\")", "Boolean(true)"},
        {"LOWER(BLANK())", "Null"},
        {"LOWER(\"Jane DOE\")", "Text(\"jane doe\")"},
        {"UPPER(\"stra\xC3\x9F"
         "e\")",
         "Text(\"STRASSE\")"},
        {"TRIM(\"  Acme  \")", "Text(\"Acme\")"},
        {"TRIM(\"\\tAcme\\t\")", "Text(\"\\tAcme\\t\")"},
        {"LEN(\"Acme\")", "Number(4.0)"},
        {"LEN(\"n\xC3\xA9\")", "Number(2.0)"},
        {"LEN(BLANK())", "Number(0.0)"},
        {"LEN(123)", "Number(3.0)"},
        {"SUBSTITUTE(\"a-b-c\", \"-\", \".\")", "Text(\"a.b.c\")"},
        {"SUBSTITUTE(\"aaa\", \"aa\", \"b\")", "Text(\"ba\")"},
        {"SUBSTITUTE(\"abc\", \"\", \"x\")", "Text(\"abc\")"},
        {"SUBSTITUTE(\"abc\", \"B\", \"x\")", "Text(\"abc\")"},
        {"SUBSTITUTE(BLANK(), \"a\", \"b\")", "Null"},
        {"FIND(\"b\", \"abc\")", "Number(2.0)"},
        {"FIND(\"B\", \"abc\")", "Number(0.0)"},
        {"SEARCH(\"B\", \"abc\")", "Number(2.0)"},
        {"FIND(\"a\", \"banana\", 3)", "Number(4.0)"},
        {"FIND(\"a\", \"abc\", 0)", "Number(1.0)"},
        {"FIND(\"x\", \"abc\", 5)", "Number(0.0)"},
        {"FIND(\"\", \"abc\")", "Number(1.0)"},
        {"FIND(\"\", \"abc\", 3)", "Number(3.0)"},
        {"FIND(\"b\", \"abc\", 2.5)",
         "error: FIND expects a whole number of characters, got Number(2.5)"},
        {"FIND(\"c\", \"\xC3\xA9"
         "bc\")",
         "Number(3.0)"},
        {"LEFT(\"Zevadev\", 3)", "Text(\"Zev\")"},
        {"RIGHT(\"Zevadev\", 4)", "Text(\"adev\")"},
        {"MID(\"Zevadev\", 4, 2)", "Text(\"ad\")"},
        {"MID(\"abc\", 0, 2)", "Text(\"ab\")"},
        {"MID(\"abc\", 4, 2)", "Text(\"\")"},
        {"LEFT(BLANK(), 2)", "Text(\"\")"},
        {"LEFT(\"abc\", 1000001)",
         "error: LEFT expects a whole number of characters, got Number(1000001.0)"},
        {"LEFT(\"abc\", -1)", "error: LEFT expects a whole number of characters, got Number(-1.0)"},
        {"LEFT(\"abc\", BLANK())", "error: LEFT expects a whole number of characters, got Null"},
        {"RIGHT(\"h\xC3\xA9llo\", 4)", "Text(\"\xC3\xA9llo\")"},
    };
    run(cases);
    FormulaValues values{{"big", FormulaValue::text(big)}};
    auto concat = parse_formula("CONCAT({big}, {big})");
    EXPECT_EQ(eval_formula_root(*concat, values).error().display(),
              "result is 120000 bytes, over the 100000 byte cell limit");
    // The input is within the limit and each letter doubles, so it is the result that is refused.
    auto sub = parse_formula("SUBSTITUTE({big}, \"a\", \"bb\")");
    EXPECT_EQ(eval_formula_root(*sub, values).error().display(),
              "result is 120000 bytes, over the 100000 byte cell limit");
    // Two halves make exactly 100000 bytes, which is allowed; the extra "y" below goes one byte
    // over.
    FormulaValues exact{{"a", FormulaValue::text(std::string(50'000, 'x'))}};
    EXPECT_TRUE(eval_formula_root(*parse_formula("{a} & {a}"), exact));
    EXPECT_FALSE(eval_formula_root(*parse_formula("{a} & {a} & \"y\""), exact));
}

// ROUND reports text as an error, while ROUNDUP and ABS turn it into Null. ROUND also checks its
// digits before looking at the value, so a blank with 11 digits is an error and a blank with 2 is
// Null.
TEST(FormulaLibrary, Numbers) {
    // Halves round away from zero. 2.675 and 1.005 are stored slightly low, so plain scaling would
    // round them down. Likewise 1.1 * 100 lands just above 110 and 4.35 * 100 just below 435;
    // ROUNDUP and ROUNDDOWN must absorb that. Their slack covers an excess of 1e-10 but not 1e-9.
    // ROUNDUP moves away from zero, unlike CEILING, and INT rounds down, so -2.5 gives -3. MOD
    // takes the sign of the divisor: 7 - 9 = -2 for 7 and -3. AVERAGE leaves blanks out of its
    // count, so 3 / 2 = 1.5.
    const Case cases[] = {
        {"ROUND(2.5)", "Number(3.0)"},
        {"ROUND(-2.5)", "Number(-3.0)"},
        {"ROUND(0.5)", "Number(1.0)"},
        {"ROUND(2.675, 2)", "Number(2.68)"},
        {"ROUND(1.005, 2)", "Number(1.01)"},
        {"ROUND(9.96, 1)", "Number(10.0)"},
        {"ROUND(123.456, 10)", "Number(123.456)"},
        {"ROUND(-0.4)", "Number(-0.0)"},
        {"ROUND(3.14159, 2)", "Number(3.14)"},
        {"ROUND(2, 2.5)", "error: ROUND expects digits from 0 to 10, got Number(2.5)"},
        {"ROUND(2, 11)", "error: ROUND expects digits from 0 to 10, got Number(11.0)"},
        {"ROUND(\"2\")", "error: ROUND expects a number, got Text(\"2\")"},
        {"ROUND(BLANK(), 11)", "error: ROUND expects digits from 0 to 10, got Number(11.0)"},
        {"ROUND(BLANK(), 2)", "Null"},
        {"ROUNDUP(2.31, 1)", "Number(2.4)"},
        {"ROUNDDOWN(2.39, 1)", "Number(2.3)"},
        {"ROUNDUP(-2.31, 1)", "Number(-2.4)"},
        {"ROUNDUP(1.1, 2)", "Number(1.1)"},
        {"ROUNDDOWN(4.35, 2)", "Number(4.35)"},
        {"ROUNDUP(2.0000000001)", "Number(2.0)"},
        {"ROUNDUP(2.000000001)", "Number(3.0)"},
        {"ROUNDUP(\"x\")", "Null"},
        {"ROUNDUP(-2.1)", "Number(-3.0)"},
        {"ROUNDDOWN(-2.9)", "Number(-2.0)"},
        {"ABS(-3)", "Number(3.0)"},
        {"ABS(\"3\")", "Null"},
        {"CEILING(2.1)", "Number(3.0)"},
        {"CEILING(-2.1)", "Number(-2.0)"},
        {"FLOOR(-2.1)", "Number(-3.0)"},
        {"INT(-2.5)", "Number(-3.0)"},
        {"MIN(3, 1, 2)", "Number(1.0)"},
        {"MAX(3, BLANK(), \"9\", 2)", "Number(3.0)"},
        {"SUM(BLANK(), \"a\")", "Null"},
        {"SUM(1, 2, 3)", "Number(6.0)"},
        {"AVERAGE(1, 2, 6)", "Number(3.0)"},
        {"AVERAGE(1, BLANK(), 2)", "Number(1.5)"},
        {"MOD(7, 3)", "Number(1.0)"},
        {"MOD(7, -3)", "Number(-2.0)"},
        {"MOD(-7, 3)", "Number(2.0)"},
        {"MOD(5.5, 2)", "Number(1.5)"},
        {"MOD(7, 0)", "Null"},
        {"POWER(2, 10)", "Number(1024.0)"},
        {"POWER(-8, 1/3)", "Null"},
        {"POWER(10, 400)", "Null"},
        {"SQRT(16)", "Number(4.0)"},
        {"SQRT(-1)", "Null"},
        {"LOG(100)", "Number(2.0)"},
        {"LOG(8, 2)", "Number(3.0)"},
        {"LOG(0)", "Null"},
        {"LOG(5, 1)", "Null"},
    };
    run(cases);
}

TEST(FormulaLibrary, JsonPathsAndRunStates) {
    // Blank matches are not counted: of four items, one has an empty name and one has none, which
    // leaves 2. The objects themselves are not blank, so "/items" gives 4. Array indexes accept
    // "01" and "+1", while -1 and 9 find nothing. A blank source gives Null before the path is
    // checked, so even "nope" passes there, but with a real source a path lacking its leading
    // slash is an error. HAS_RUN is false for a skipped run and true for a failed one.
    const Case cases[] = {
        {"JSON_JOIN({Items}, \"/items/*/name\", \", \")", "Text(\"a, b\")"},
        {"JSON_COUNT({Items}, \"/items/*/name\")", "Number(2.0)"},
        {"JSON_COUNT({Items}, \"/tags\")", "Number(2.0)"},
        {"JSON_COUNT({Items}, \"/tags/*\")", "Number(2.0)"},
        {"JSON_COUNT({Items}, \"/items\")", "Number(4.0)"},
        {"JSON_JOIN({Items}, \"/items\", \"|\")",
         "Text(\"{\\\"name\\\":\\\"a\\\"}|{\\\"name\\\":\\\"\\\"}|{\\\"x\\\":1}|{\\\"name\\\":"
         "\\\"b\\\"}\")"},
        {"JSON_COUNT({Items}, \"/a~1b\")", "Number(1.0)"},
        {"JSON_COUNT({Items}, \"/tags/01\")", "Number(1.0)"},
        {"JSON_COUNT({Items}, \"/tags/+1\")", "Number(1.0)"},
        {"JSON_COUNT({Items}, \"/tags/-1\")", "Number(0.0)"},
        {"JSON_COUNT({Items}, \"/tags/9\")", "Number(0.0)"},
        {"JSON_COUNT({Items}, \"/missing\")", "Number(0.0)"},
        {"JSON_COUNT({Empty}, \"nope\")", "Null"},
        {"JSON_JOIN({Empty}, \"/a\", \",\")", "Null"},
        {"JSON_COUNT(\"abc\", \"/a\")", "Number(0.0)"},
        {"JSON_JOIN(\"abc\", \"/a\", \",\")", "Null"},
        {"JSON_COUNT({Num}, \"/a\")", "error: JSON_COUNT expects a JSON field, got Number(7.0)"},
        {"JSON_COUNT({Items}, \"tags\")", "error: invalid JSON lookup source or path"},
        {"RUN_STATE({Empty})", "Text(\"not_run\")"},
        {"HAS_RUN({Empty})", "Boolean(false)"},
        {"RUN_STATE({Name})", "Text(\"found\")"},
        {"RUN_STATE({E})", "Text(\"failed\")"},
        {"HAS_RUN({E})", "Boolean(true)"},
        {"RUN_STATE({Skip})", "Text(\"cap_reached\")"},
        {"HAS_RUN({Skip})", "Boolean(false)"},
    };
    run(cases);
    struct State {
        const char* json;
        const char* state;
    };
    // An error marker outranks an outcome when both are present. Some error classes have a state
    // of their own; auth_failed, or an error that is not an object, falls back to "failed". A skip
    // marker with an extra member is read as an ordinary result, hence "found".
    const State states[] = {
        {R"({"skipped":"condition_false"})", "condition_not_met"},
        {R"({"skipped":"missing_input","note":"x"})", "found"},
        {R"({"_zevadev_error":{"class":"provider_response_lost"}})", "lost"},
        {R"({"_zevadev_error":{"class":"auth_failed"}})", "failed"},
        {R"({"_zevadev_error":"boom"})", "failed"},
        {R"({"_zevadev_outcome":"not_found"})", "not_found"},
        {R"({"_zevadev_outcome":"found"})", "found"},
        {R"({"_zevadev_error":{"class":"stopped"},"_zevadev_outcome":"not_found"})", "stopped"},
        {R"({"_zevadev_error":{"class":"no_credits"}})", "no_credits"},
        {R"({"_zevadev_error":{"class":"rate_limited"}})", "rate_limited"},
        {"{}", "not_run"},
        {"[]", "not_run"},
        {"[1]", "found"},
    };
    // Calls the function directly, since these JSON values are not fields of the fixture.
    for (const State& s : states)
        EXPECT_EQ(enrichment_run_state(FormulaValue::json(s.json)), s.state) << s.json;
}

TEST(FormulaLibrary, RegularExpressions) {
    // These two sit on either side of the 256 byte pattern limit.
    const std::string p256 = "\"" + std::string(256, 'a') + "\"";
    const std::string p257 = "\"" + std::string(257, 'a') + "\"";
    // Blank text is matched as an empty string, but REGEX_REPLACE returns Null for it before
    // looking at the pattern, so the broken "(" is not reported. Backslashes are unescaped twice,
    // by C++ and by the formula, so four leave one for the expression. In a replacement "$1a"
    // names a group called 1a, which doesn't exist and adds nothing; "${1}a" is needed for group 1
    // followed by a. An unclosed brace stays literal. An empty match is replaced at each of the
    // four positions around "abc".
    const Case cases[] = {
        {"REGEX_MATCH(\"Order 4521\", \"[0-9]+\")", "Boolean(true)"},
        {"REGEX_MATCH(BLANK(), \"^$\")", "Boolean(true)"},
        {"REGEX_MATCH(BLANK(), \"a\")", "Boolean(false)"},
        {"REGEX_MATCH(\"abc\", BLANK())", "Boolean(true)"},
        {"REGEX_MATCH(\"x\", \"(\")",
         "error: REGEX_MATCH expects a valid regular expression, got Text(\"(\")"},
        {"REGEX_MATCH(\"jane@example.com\", \"@example\\\\.com$\")", "Boolean(true)"},
        {"REGEX_EXTRACT(\"Order 4521\", \"[0-9]+\")", "Text(\"4521\")"},
        {"REGEX_EXTRACT(\"abc\", \"x\")", "Null"},
        {"REGEX_EXTRACT(\"abc\", \"x*\")", "Text(\"\")"},
        {"REGEX_REPLACE(\"a1b22\", \"[0-9]+\", \"#\")", "Text(\"a#b#\")"},
        {"REGEX_REPLACE(\"john smith\", \"([a-z]+) ([a-z]+)\", \"$2, $1\")",
         "Text(\"smith, john\")"},
        {"REGEX_REPLACE(\"ab\", \"(a)\", \"$$\")", "Text(\"$b\")"},
        {"REGEX_REPLACE(\"ab\", \"(a)\", \"$1a\")", "Text(\"b\")"},
        {"REGEX_REPLACE(\"ab\", \"(a)\", \"${1}a\")", "Text(\"aab\")"},
        {"REGEX_REPLACE(\"ab\", \"(?P<first>a)\", \"<${first}>\")", "Text(\"<a>b\")"},
        {"REGEX_REPLACE(\"ab\", \"(a)\", \"${1\")", "Text(\"${1b\")"},
        {"REGEX_REPLACE(BLANK(), \"(\", \"x\")", "Null"},
        {"REGEX_REPLACE(\"abc\", \"x*\", \"-\")", "Text(\"-a-b-c-\")"},
    };
    run(cases);
    // False rather than an error shows that the longer of the allowed patterns was accepted and
    // run.
    EXPECT_EQ(evaluated("REGEX_MATCH(\"a\", " + p256 + ")"), "Boolean(false)");
    EXPECT_TRUE(evaluated("REGEX_MATCH(\"a\", " + p257 + ")")
                    .starts_with("error: REGEX_MATCH expects a pattern of at most 256 bytes"));
    FormulaValues values{{"t", FormulaValue::text(std::string(60'000, 'a'))}};
    // The full result would be 120000 bytes, but the message gives 100001, unlike SUBSTITUTE
    // above, which reports the whole size.
    EXPECT_EQ(eval_formula_root(*parse_formula("REGEX_REPLACE({t}, \"a\", \"bb\")"), values)
                  .error()
                  .display(),
              "result is 100001 bytes, over the 100000 byte cell limit");
}

}  // namespace
}  // namespace zevadev::formula
