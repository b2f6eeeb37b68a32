/*
 * Checks the bit mask that records which kinds of function a parsed formula uses. Kinds are
 * combined by OR, so AND with CONTAINS still gives 1, and operators add nothing.
 */
#include "zevadev/desktop_runtime/telemetry/formula_kinds.hpp"

#include <gtest/gtest.h>

#include "zevadev/formula/parser.hpp"

namespace zevadev::desktop_runtime::telemetry {
namespace {

TEST(FormulaKinds, MaskOfTheFunctionsUsed) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"1 + 2", 0},
        {"LEN(\"abc\")", 2},
        {"IF(TRUE, LOWER(\"A\"), \"b\")", 16 | 4},
        {"AND(TRUE, CONTAINS(\"ab\", \"a\"))", 1},
        {"YEAR(TODAY()) + ROUND(1.5)", 2 | 8},
        {"isblank(\"\")", 1},
    };
    for (auto [text, mask] : cases) {
        auto expr = formula::parse_formula(text);
        ASSERT_TRUE(expr) << text;
        EXPECT_EQ(formula_kinds_mask(*expr), mask) << text;
    }
    // Built by hand; an unknown name sets no bit.
    EXPECT_EQ(formula_kinds_mask(formula::FormulaExpr::call("NO_SUCH_FUNCTION", {})), 0);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
