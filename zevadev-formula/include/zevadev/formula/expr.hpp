#pragma once

// The parsed formula: a tree of five node kinds that owns its children.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "zevadev/formula/token.hpp"
#include "zevadev/formula/value.hpp"

namespace zevadev::formula {

struct FormulaExpr {
    enum class Kind : std::uint8_t { FieldRef, Literal, Binary, If, Call };

    Kind kind = Kind::Literal;
    // FieldRef: the field id; Call: the canonical upper-case function name.
    std::string name;
    FormulaValue literal;           // Literal
    FormulaOp op = FormulaOp::Add;  // Binary
    // Binary: left, right; If: condition, then, else; Call: the arguments in source order.
    std::vector<FormulaExpr> children;

    static FormulaExpr field_ref(std::string id);
    static FormulaExpr literal_value(FormulaValue value);
    static FormulaExpr binary(FormulaOp op, FormulaExpr left, FormulaExpr right);
    static FormulaExpr if_node(FormulaExpr condition, FormulaExpr then_branch,
                               FormulaExpr else_branch);
    static FormulaExpr call(std::string name, std::vector<FormulaExpr> args);

    // A compact structural form for tests and logs: Add(1, Mul(2, {a})), IF(...), ROUND(...).
    std::string debug() const;
    friend bool operator==(const FormulaExpr&, const FormulaExpr&) = default;
};

// 1 for a leaf; one more than the deepest child otherwise (a call without arguments is 1).
std::size_t formula_expr_depth(const FormulaExpr& expr);
// Inserts every referenced field id.
void collect_formula_field_refs(const FormulaExpr& expr, std::set<std::string>& out);
std::set<std::string> formula_field_refs(const FormulaExpr& expr);
// Whether the expression always yields a boolean (comparisons, boolean literals and calls).
bool formula_is_boolean(const FormulaExpr& expr);

}  // namespace zevadev::formula
