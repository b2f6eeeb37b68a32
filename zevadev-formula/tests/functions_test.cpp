/*
 * Pins the contract of the formula function table, which the name lookup, the per-function
 * descriptions and the language summary are all checked against. The exact counts and strings are
 * deliberate: adding, renaming or reclassifying a function has to change these expectations too.
 * Lookup results are pointers that may be null, so a test that dereferences one relies on the name
 * being in the table.
 */
#include "zevadev/formula/functions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zevadev::formula {
namespace {

TEST(FormulaFunctions, LookupByName) {
    struct Case {
        const char* name;
        const char* found;
    };
    // Matching ignores case and resolves two aliases, so isnull and IsEmpty both yield the ISBLANK
    // entry. It compares whole names: LEFT followed by a two-byte UTF-8 letter finds nothing.
    const Case cases[] = {
        {"left", "LEFT"},          {"Left", "LEFT"},
        {"LEFT", "LEFT"},          {"isnull", "ISBLANK"},
        {"IsEmpty", "ISBLANK"},    {"ISBLANK", "ISBLANK"},
        {"IFNULL", nullptr},       {"NVL", nullptr},
        {"IIF", nullptr},          {"title_department", "TITLE_DEPARTMENT"},
        {"LEFT\xC3\xA9", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        const FormulaFunction* f = find_formula_function(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(f, nullptr) << c.name;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the pointer.
            ASSERT_NE(f, nullptr) << c.name;
            EXPECT_EQ(f->name, c.found);
        }
    }
}

TEST(FormulaFunctions, TableShape) {
    const auto table = formula_functions();
    ASSERT_EQ(table.size(), 74u);
    std::set<std::string_view> names;
    std::size_t sql = 0;
    std::size_t grid = 0;
    for (const FormulaFunction& f : table) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        // Holds in both directions: a special form has no evaluate callback, and an entry of
        // another class must have one.
        EXPECT_EQ(f.evaluate == nullptr, f.function_class == FunctionClass::SpecialForm) << f.name;
        EXPECT_EQ(f.to_sql != nullptr, f.function_class == FunctionClass::Sql ||
                                           f.function_class == FunctionClass::SqlDate)
            << f.name;
        EXPECT_LE(f.min_args, f.max_args) << f.name;
        sql += f.function_class == FunctionClass::Sql;
        grid += f.function_class == FunctionClass::GridOnly;
    }
    EXPECT_EQ(sql, 22u);
    // With 22 Sql and 42 GridOnly entries out of 74, 10 remain for the other classes.
    EXPECT_EQ(grid, 42u);
}

TEST(FormulaFunctions, Descriptions) {
    EXPECT_EQ(describe_formula_function(*find_formula_function("ROUND")),
              "ROUND(number, digits?) -> number. Rounds half away from zero to `digits` decimal "
              "places (0 to 10, default 0). Example: ROUND(2.5) = 3.");
    EXPECT_EQ(
        describe_formula_function(*find_formula_function("LEFT")),
        "LEFT(text, count) -> text. The first `count` characters. Example: LEFT(\"Zevadev\", 3) "
        "= \"Zev\". Grid only: a formula using it cannot be filtered, sorted or charted.");
    EXPECT_EQ(describe_formula_function(*find_formula_function("BLANK")),
              "BLANK() -> the arguments' type. A blank value. Grid only: a formula using it cannot "
              "be filtered, sorted or charted.");
    EXPECT_EQ(describe_formula_function(*find_formula_function("IF")).find("Grid only"),
              std::string::npos);
    const std::string lookup = describe_formula_function(*find_formula_function("JSON_LOOKUP"));
    EXPECT_NE(lookup.find("-> the formula's output type."), std::string::npos);
    EXPECT_TRUE(lookup.ends_with("cannot be filtered, sorted or charted."));
}

TEST(FormulaFunctions, LanguageSummaryListsEveryNameOnce) {
    const std::string& s = formula_language_summary();
    EXPECT_TRUE(s.ends_with("TITLE_SENIORITY, TITLE_DEPARTMENT, ISEMPTY, ISNULL."));
    const std::size_t list = s.find("functions IF, AND, OR, NOT, CONCAT");
    ASSERT_NE(list, std::string::npos);
    std::size_t commas = 0;
    // Counting starts at the function list, so commas earlier in the summary do not matter. 75
    // commas separate 76 names: the 74 table entries plus the aliases ISEMPTY and ISNULL.
    for (std::size_t i = list; i < s.size(); ++i) commas += s[i] == ',';
    EXPECT_EQ(commas, 75u);
}

}  // namespace
}  // namespace zevadev::formula
