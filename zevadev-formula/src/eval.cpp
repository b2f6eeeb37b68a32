/*
 * Evaluates a parsed formula for one row by walking its tree. Field values come from a map, errors
 * travel upward as results, and calls go to registered functions except for a few handled here by
 * name. Enrichment failure markers are turned into null for operators, conditions and most
 * functions, so a failed cell acts like an empty one there. Each nested node is evaluated one
 * depth level further down, which bounds the recursion.
 */
#include "zevadev/formula/eval.hpp"

#include <cmath>

#include "support.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/formula/functions.hpp"

namespace zevadev::formula {
namespace {

// The five functions that see enrichment failure cells as they are stored.
bool sees_enrichment_markers(std::string_view name) {
    return name == "JSON_COUNT" || name == "JSON_JOIN" || name == "RUN_STATE" ||
           name == "ISBLANK" || name == "HAS_RUN";
}

FormulaValue unmark(FormulaValue v) {
    return is_enrichment_error_value(v) ? FormulaValue::null() : std::move(v);
}

EvalResult eval_call(const FormulaExpr& expr, const FormulaValues& values, std::uint32_t depth) {
    const std::string& name = expr.name;
    const auto& args = expr.children;
    // Turns an evaluation error into true instead of passing it on. A missing field is the
    // exception and still fails, since it concerns the supplied values and not the outcome of the
    // formula. Infinite and NaN numbers count as errors as well.
    if (name == "ISERROR") {
        if (args.size() != 1) return std::unexpected(FormulaEvalError::unknown_function(name));
        auto v = eval_formula_expr(args[0], values, depth + 1);
        if (!v) {
            if (v.error().kind() == FormulaEvalError::Kind::MissingField) return v;
            return FormulaValue::boolean(true);
        }
        return FormulaValue::boolean(v->is_number() && !std::isfinite(v->as_number()));
    }
    // The path must be a text literal and is checked before the source is evaluated, so a bad path
    // is reported even if the source would fail too. The source is passed on without unmarking.
    if (name == "JSON_LOOKUP") {
        if (args.size() != 2 || args[1].kind != FormulaExpr::Kind::Literal ||
            !args[1].literal.is_text() || !detail::validate_json_path(args[1].literal.as_text()))
            return std::unexpected(FormulaEvalError::invalid_json_lookup());
        auto source = eval_formula_expr(args[0], values, depth + 1);
        if (!source) return source;
        auto reached =
            model::cell_json_pointer_value(std::move(*source), args[1].literal.as_text());
        if (!reached) return std::unexpected(FormulaEvalError::invalid_json_lookup());
        return std::move(*reached);
    }
    const FormulaFunction* f = find_formula_function(name);
    // A wrong argument count gives the same error as an unknown name. So does a special form that
    // wasn't handled above.
    if (f == nullptr || args.size() < f->min_args || args.size() > f->max_args ||
        f->function_class == FunctionClass::SpecialForm)
        return std::unexpected(FormulaEvalError::unknown_function(name));
    std::vector<FormulaValue> evaluated;
    evaluated.reserve(args.size());
    // Evaluates lazily: arguments after the first filled one are never computed, so their errors
    // can't surface. Unmarking comes before the blank test, which makes a failed enrichment cell
    // fall through to the next argument.
    if (f->name == "FIRST_NONBLANK") {
        for (const FormulaExpr& a : args) {
            auto v = eval_formula_expr(a, values, depth + 1);
            if (!v) return v;
            evaluated.push_back(unmark(std::move(*v)));
            if (!is_blank_value(evaluated.back())) break;
        }
        return f->evaluate(evaluated);
    }
    const bool raw = sees_enrichment_markers(f->name);
    for (const FormulaExpr& a : args) {
        auto v = eval_formula_expr(a, values, depth + 1);
        if (!v) return v;
        evaluated.push_back(raw ? std::move(*v) : unmark(std::move(*v)));
    }
    return f->evaluate(evaluated);
}

}  // namespace

// The root has depth 0 and 32 is still allowed, so up to 33 nested levels evaluate.
EvalResult eval_formula_expr(const FormulaExpr& expr, const FormulaValues& values,
                             std::uint32_t depth) {
    if (depth > 32) return std::unexpected(FormulaEvalError::depth_exceeded(depth));
    switch (expr.kind) {
        case FormulaExpr::Kind::FieldRef: {
            const auto it = values.find(expr.name);
            // An absent field is an error, unlike a field present with null. Callers must supply
            // an entry for each field the evaluation reaches.
            if (it == values.end())
                return std::unexpected(FormulaEvalError::missing_field(expr.name));
            return it->second;
        }
        case FormulaExpr::Kind::Literal: return expr.literal;
        case FormulaExpr::Kind::Binary: {
            // Both sides are evaluated without short-circuiting, and an error on the left is
            // returned before the right is tried.
            auto left = eval_formula_expr(expr.children[0], values, depth + 1);
            if (!left) return left;
            auto right = eval_formula_expr(expr.children[1], values, depth + 1);
            if (!right) return right;
            FormulaValue l = unmark(std::move(*left));
            FormulaValue r = unmark(std::move(*right));
            if (expr.op == FormulaOp::Concat) return concat_formula_values(l, r);
            return apply_formula_op(expr.op, std::move(l), std::move(r));
        }
        // Only the chosen branch is evaluated, so an error in the other doesn't matter. Null
        // selects the else branch, as does 0; text can't serve as a condition.
        case FormulaExpr::Kind::If: {
            auto cond = eval_formula_expr(expr.children[0], values, depth + 1);
            if (!cond) return cond;
            const FormulaValue c = unmark(std::move(*cond));
            bool take_then = false;
            switch (c.kind()) {
                case FormulaValue::Kind::Null: take_then = false; break;
                case FormulaValue::Kind::Number: take_then = c.as_number() != 0; break;
                case FormulaValue::Kind::Boolean: take_then = c.as_boolean(); break;
                default: return std::unexpected(FormulaEvalError::if_not_boolean(c));
            }
            return eval_formula_expr(expr.children[take_then ? 1 : 2], values, depth + 1);
        }
        case FormulaExpr::Kind::Call: return eval_call(expr, values, depth);
    }
    return FormulaValue::null();
}

// Entry point for a whole formula. NaN becomes null only here, so that ISERROR can still see it
// inside the tree; infinity is returned as it is.
EvalResult eval_formula_root(const FormulaExpr& expr, const FormulaValues& values) {
    auto v = eval_formula_expr(expr, values, 0);
    if (v && v->is_number() && std::isnan(v->as_number())) return FormulaValue::null();
    return v;
}

}  // namespace zevadev::formula
