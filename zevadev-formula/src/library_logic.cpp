// Logic and blank functions.

#include <cmath>

#include "library.hpp"
#include "library_util.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula::library {

// Evaluates the logic and blank functions over argument values that are already computed. AND, OR
// and NOT send their arguments through one conversion, in which null is false, a number is true
// unless it is zero, and text or another kind gives a mismatch error. The remaining functions
// choose or drop values by blankness or by equality, and return the chosen argument with its kind
// intact.
std::expected<bool, FormulaEvalError> truth_value(std::string_view name, const FormulaValue& v) {
    switch (v.kind()) {
        case FormulaValue::Kind::Null: return false;
        case FormulaValue::Kind::Number: return v.as_number() != 0;
        case FormulaValue::Kind::Boolean: return v.as_boolean();
        default: return mismatch(name, "true or false", v);
    }
}

EvalResult eval_and(std::span<const FormulaValue> args) {
    bool all = true;
    // The loop does not stop at the first false, so a later argument of the wrong kind still gives
    // its error. Without arguments the result is true.
    for (const FormulaValue& a : args) {
        auto t = truth_value("AND", a);
        if (!t) return std::unexpected(t.error());
        all = all && *t;
    }
    return FormulaValue::boolean(all);
}

EvalResult eval_or(std::span<const FormulaValue> args) {
    bool any = false;
    // As in AND, each argument is checked even once the result is known. Without arguments the
    // result is false.
    for (const FormulaValue& a : args) {
        auto t = truth_value("OR", a);
        if (!t) return std::unexpected(t.error());
        any = any || *t;
    }
    return FormulaValue::boolean(any);
}

EvalResult eval_not(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("NOT");
    auto t = truth_value("NOT", args[0]);
    if (!t) return std::unexpected(t.error());
    return FormulaValue::boolean(!*t);
}

EvalResult eval_isblank(std::span<const FormulaValue> args) {
    if (args.size() != 1) return unknown("ISBLANK");
    return FormulaValue::boolean(is_blank_value(args[0]));
}

EvalResult eval_coalesce(std::span<const FormulaValue> args) {
    for (const FormulaValue& a : args)
        if (!is_blank_value(a)) return a;
    return FormulaValue::null();
}

EvalResult eval_empty_if(std::span<const FormulaValue> args) {
    if (args.empty()) return unknown("EMPTY_IF");
    const std::string value_text = formula_value_text(args[0]);
    // The view points into value_text, which must stay alive for the whole loop.
    const std::string_view v = model::trim_white_space(value_text);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string t_text = formula_value_text(args[i]);
        // Spaces around the text and ASCII case are ignored, so " N/A " is emptied by "n/a".
        if (model::ascii_iequals(model::trim_white_space(t_text), v)) return FormulaValue::null();
    }
    if (is_blank_value(args[0])) return FormulaValue::null();
    return args[0];
}

namespace {

bool switch_matches(const FormulaValue& a, const FormulaValue& b) {
    // Numbers are compared within a tolerance, since an exact test would miss values that differ
    // only by float noise.
    if (a.is_number() && b.is_number())
        return std::fabs(a.as_number() - b.as_number()) < kNumberTolerance;
    // Must come before the kind test, or null and a blank text would not match each other.
    if (is_blank_value(a) && is_blank_value(b)) return true;
    if (a.kind() != b.kind()) return false;
    return a == b;
}

}  // namespace

EvalResult eval_switch(std::span<const FormulaValue> args) {
    if (args.empty()) return unknown("SWITCH");
    const std::size_t n = args.size();
    // With six arguments there are (6 - 1) / 2 = 2 pairs after the subject, and the one left over,
    // args[5], is the default.
    const std::size_t pairs = (n - 1) / 2;
    for (std::size_t p = 0; p < pairs; ++p)
        if (switch_matches(args[0], args[1 + 2 * p])) return args[2 + 2 * p];
    if ((n - 1) % 2 == 1) return args[n - 1];
    return FormulaValue::null();
}

EvalResult eval_blank(std::span<const FormulaValue> args) {
    if (!args.empty()) return unknown("BLANK");
    return FormulaValue::null();
}

}  // namespace zevadev::formula::library
