/*
 * Builds formula trees and answers questions about them without evaluating anything. The factory
 * functions fix the order of a node's children, and the evaluator and the functions here read them
 * by that position. Depth, references and boolean form are found by recursion over the children.
 */
#include "zevadev/formula/expr.hpp"

#include <algorithm>

#include "zevadev/formula/functions.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

FormulaExpr FormulaExpr::field_ref(std::string id) {
    FormulaExpr e;
    e.kind = Kind::FieldRef;
    e.name = std::move(id);
    return e;
}
FormulaExpr FormulaExpr::literal_value(FormulaValue value) {
    FormulaExpr e;
    e.kind = Kind::Literal;
    e.literal = std::move(value);
    return e;
}
// Children are left then right; the evaluator indexes them as 0 and 1.
FormulaExpr FormulaExpr::binary(FormulaOp op, FormulaExpr left, FormulaExpr right) {
    FormulaExpr e;
    e.kind = Kind::Binary;
    e.op = op;
    e.children.reserve(2);
    e.children.push_back(std::move(left));
    e.children.push_back(std::move(right));
    return e;
}
// Children are condition, then, else, at 0, 1 and 2. Both branches must be present because they
// are read without a size check.
FormulaExpr FormulaExpr::if_node(FormulaExpr condition, FormulaExpr then_branch,
                                 FormulaExpr else_branch) {
    FormulaExpr e;
    e.kind = Kind::If;
    e.children.reserve(3);
    e.children.push_back(std::move(condition));
    e.children.push_back(std::move(then_branch));
    e.children.push_back(std::move(else_branch));
    return e;
}
FormulaExpr FormulaExpr::call(std::string name, std::vector<FormulaExpr> args) {
    FormulaExpr e;
    e.kind = Kind::Call;
    e.name = std::move(name);
    e.children = std::move(args);
    return e;
}

// Writes the tree in prefix form, with field ids in braces: a call to LOWER on the field name
// prints as LOWER({name}).
std::string FormulaExpr::debug() const {
    auto list = [&](std::string head) {
        head += "(";
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i > 0) head += ", ";
            head += children[i].debug();
        }
        return head + ")";
    };
    switch (kind) {
        case Kind::FieldRef: return "{" + name + "}";
        case Kind::Literal:
            if (literal.is_text()) return model::debug_quoted(literal.as_text());
            return model::scalar_to_text(literal);
        case Kind::Binary: return list(std::string(formula_op_name(op)));
        case Kind::If: return list("IF");
        case Kind::Call: return list(name);
    }
    return {};
}

// Counts levels from 1 for a leaf, whereas evaluation counts from 0. A tree of depth 33 therefore
// reaches evaluation depth 32, the last one accepted.
std::size_t formula_expr_depth(const FormulaExpr& expr) {
    std::size_t deepest = 0;
    for (const FormulaExpr& c : expr.children) deepest = std::max(deepest, formula_expr_depth(c));
    return deepest + 1;
}

// Adds to out without clearing it. Both branches of an If are searched, so the set may hold fields
// that a given row never reads.
void collect_formula_field_refs(const FormulaExpr& expr, std::set<std::string>& out) {
    if (expr.kind == FormulaExpr::Kind::FieldRef) out.insert(expr.name);
    for (const FormulaExpr& c : expr.children) collect_formula_field_refs(c, out);
}

std::set<std::string> formula_field_refs(const FormulaExpr& expr) {
    std::set<std::string> out;
    collect_formula_field_refs(expr, out);
    return out;
}

// Judges by form alone. A field reference is never boolean here, since the tree doesn't know the
// column's type.
bool formula_is_boolean(const FormulaExpr& expr) {
    switch (expr.kind) {
        case FormulaExpr::Kind::FieldRef: return false;
        case FormulaExpr::Kind::Literal: return expr.literal.is_boolean();
        case FormulaExpr::Kind::Binary:
            // Lists the operators that don't give a boolean. A new operator counts as boolean
            // unless it is added here.
            return expr.op != FormulaOp::Add && expr.op != FormulaOp::Sub &&
                   expr.op != FormulaOp::Mul && expr.op != FormulaOp::Div &&
                   expr.op != FormulaOp::Concat;
        case FormulaExpr::Kind::If:
            // The condition is left out because only the branches supply the result, and either
            // may be chosen.
            return formula_is_boolean(expr.children[1]) && formula_is_boolean(expr.children[2]);
        case FormulaExpr::Kind::Call: {
            const FormulaFunction* f = find_formula_function(expr.name);
            // An unregistered name counts as not boolean.
            return f != nullptr && f->result_kind == ResultKind::Boolean;
        }
    }
    return false;
}

}  // namespace zevadev::formula
