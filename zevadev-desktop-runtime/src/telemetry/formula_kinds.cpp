/*
 * Summarises which result kinds the functions in a formula have, as a bit mask built by walking
 * the expression tree.
 */
#include "zevadev/desktop_runtime/telemetry/formula_kinds.hpp"

#include <cctype>
#include <string_view>

#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/functions.hpp"

namespace zevadev::desktop_runtime::telemetry {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::uint8_t function_bit(std::string_view name) {
    const formula::FormulaFunction* entry = formula::find_formula_function(name);
    if (!entry) {
        // Fallback for alternative names, compared without regard to case. The loop doesn't stop
        // at a match, so the last one wins.
        for (const auto& f : formula::formula_functions()) {
            for (std::string_view other : f.other_names) {
                if (same_name(other, name)) entry = &f;
            }
        }
    }
    // An unknown function adds no bit.
    if (!entry) return 0;
    switch (entry->result_kind) {
        // Bit order is shared with the FormulaEvaluated handler in events.cpp; change both
        // together.
        case formula::ResultKind::Boolean: return 1;
        case formula::ResultKind::Number: return 2;
        case formula::ResultKind::Text: return 4;
        case formula::ResultKind::Date: return 8;
        default: return 16;
    }
}

}  // namespace

std::uint8_t formula_kinds_mask(const formula::FormulaExpr& expr) {
    using Kind = formula::FormulaExpr::Kind;
    std::uint8_t mask = 0;
    // If has its own node kind, so its function is looked up by a fixed name.
    if (expr.kind == Kind::If) mask |= function_bit("IF");
    if (expr.kind == Kind::Call) mask |= function_bit(expr.name);
    // A number function (2) with a text function (4) inside gives 6.
    for (const auto& child : expr.children) mask |= formula_kinds_mask(child);
    return mask;
}

}  // namespace zevadev::desktop_runtime::telemetry
