#pragma once

// Which kinds of library functions a formula uses, for the "formula_evaluated" event: bit 0
// boolean, 1 number, 2 text, 3 date, 4 any other kind.

#include <cstdint>

namespace zevadev::formula {
struct FormulaExpr;
}

namespace zevadev::desktop_runtime::telemetry {

std::uint8_t formula_kinds_mask(const formula::FormulaExpr& expr);

}  // namespace zevadev::desktop_runtime::telemetry
