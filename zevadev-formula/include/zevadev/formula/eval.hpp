#pragma once

// Evaluation of one parsed formula over a map of field values.

#include <cstdint>
#include <map>
#include <string>

#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/value.hpp"

namespace zevadev::formula {

// Field id to value; the only environment of an expression.
using FormulaValues = std::map<std::string, FormulaValue, std::less<>>;

// Walks the tree; depth starts at 0 and an evaluation below depth 32 fails.
EvalResult eval_formula_expr(const FormulaExpr& expr, const FormulaValues& values,
                             std::uint32_t depth = 0);
// eval_formula_expr at depth 0, with a NaN result read as Null.
EvalResult eval_formula_root(const FormulaExpr& expr, const FormulaValues& values);

}  // namespace zevadev::formula
