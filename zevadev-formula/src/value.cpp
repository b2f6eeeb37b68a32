/*
 * Gives formula values their operators, text forms, blank and error tests, and the errors that
 * evaluation reports. apply_formula_op chooses its rule by the kinds of the two operands and
 * returns either a value or a FormulaEvalError. The error factories keep the operands by value,
 * and display() turns them into a message later through formula_value_debug. Json values are held
 * as text, so the functions that look inside them parse that text on each call.
 */
#include "zevadev/formula/value.hpp"

#include <charconv>
#include <cmath>
#include <functional>

#include "support.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

using detail::json::Value;

// Structural JSON equality with object member order ignored and numbers compared by text.
bool json_equal(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case detail::json::Kind::Null: return true;
        case detail::json::Kind::Boolean: return a.as_bool() == b.as_bool();
        // The texts must match exactly, so 1 and 1.0 count as different numbers here.
        case detail::json::Kind::Number: return a.number_text() == b.number_text();
        case detail::json::Kind::String: return a.as_string() == b.as_string();
        case detail::json::Kind::Array: {
            const auto& x = a.items();
            const auto& y = b.items();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!json_equal(x[i], y[i])) return false;
            return true;
        }
        case detail::json::Kind::Object: {
            const auto& x = a.members();
            const auto& y = b.members();
            // With distinct keys, equal counts and each key of a found in b mean that the key sets
            // match, so b need not be walked as well.
            if (x.size() != y.size()) return false;
            for (const auto& m : x) {
                const Value* other = b.find(m.key);
                if (other == nullptr || !json_equal(m.value, *other)) return false;
            }
            return true;
        }
    }
    return false;
}

// Equality allows a difference below kNumberTolerance, but the ordering operators are exact, so
// two very close numbers can be both equal and greater. With NaN on either side every operator
// gives false, Neq included.
bool compare_numbers(FormulaOp op, double a, double b) {
    switch (op) {
        case FormulaOp::Gt: return a > b;
        case FormulaOp::Lt: return a < b;
        case FormulaOp::Gte: return a >= b;
        case FormulaOp::Lte: return a <= b;
        case FormulaOp::Eq:
            return !std::isnan(a) && !std::isnan(b) && std::fabs(a - b) < kNumberTolerance;
        case FormulaOp::Neq:
            return !std::isnan(a) && !std::isnan(b) && !(std::fabs(a - b) < kNumberTolerance);
        default: return false;
    }
}

bool is_arith(FormulaOp op) {
    return op == FormulaOp::Add || op == FormulaOp::Sub || op == FormulaOp::Mul ||
           op == FormulaOp::Div;
}
bool is_equality(FormulaOp op) { return op == FormulaOp::Eq || op == FormulaOp::Neq; }

// For values that need no tolerance, such as dates in whole milliseconds. Callers turn arithmetic
// operators away beforehand; the default case only answers false.
template <typename T>
bool compare_exact(FormulaOp op, T a, T b) {
    switch (op) {
        case FormulaOp::Gt: return a > b;
        case FormulaOp::Lt: return a < b;
        case FormulaOp::Gte: return a >= b;
        case FormulaOp::Lte: return a <= b;
        case FormulaOp::Eq: return a == b;
        case FormulaOp::Neq: return a != b;
        default: return false;
    }
}

// Treats anything other than Eq as Neq, so callers check is_equality first.
FormulaValue eq_result(FormulaOp op, bool equal) {
    return FormulaValue::boolean(op == FormulaOp::Eq ? equal : !equal);
}

}  // namespace

// Writes the shortest digits that read back as the same double, and always shows that the value is
// a float: 3 gives "3.0", 1e16 gives "1e16" and 0.00001 gives "1e-5".
std::string float_debug_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const double a = std::fabs(v);
    // The range kept for fixed notation is also what lets it fit in buf, since 1e300 written out
    // would need over 300 characters. Zero is excluded from the small side so that it prints as
    // "0.0".
    if (a >= 1e16 || (a != 0 && a < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        const std::size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = false;
        // to_chars writes a sign and at least two exponent digits. "1e-05" is split into "1" and
        // "-05", then loses the sign and the leading zero and is put together again as "1e-5".
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
            neg = exp[0] == '-';
            exp.erase(0, 1);
        }
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        return mant + "e" + (neg ? "-" : "") + exp;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Fixed notation leaves out the point for whole numbers, so it is added here.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Names the kind along with the content, so that a message can tell Text("1") from Number(1.0). A
// date shows its raw milliseconds.
std::string formula_value_debug(const FormulaValue& v) {
    switch (v.kind()) {
        case FormulaValue::Kind::Null: return "Null";
        case FormulaValue::Kind::Text: return "Text(" + model::debug_quoted(v.as_text()) + ")";
        case FormulaValue::Kind::Number: return "Number(" + float_debug_text(v.as_number()) + ")";
        case FormulaValue::Kind::Boolean:
            return v.as_boolean() ? "Boolean(true)" : "Boolean(false)";
        case FormulaValue::Kind::Date: return "Date(" + std::to_string(v.as_date()) + ")";
        case FormulaValue::Kind::Json: return "Json(" + model::debug_quoted(v.as_text()) + ")";
    }
    return {};
}

// Like the factories below, fills only the members that its kind needs; display() reads the same
// ones back by kind, so the two must change together.
FormulaEvalError FormulaEvalError::missing_field(std::string field_id) {
    FormulaEvalError e;
    e.kind_ = Kind::MissingField;
    e.name_ = std::move(field_id);
    return e;
}
FormulaEvalError FormulaEvalError::cannot_apply(FormulaOp op, FormulaValue left,
                                                FormulaValue right) {
    FormulaEvalError e;
    e.kind_ = Kind::CannotApply;
    // Keeps the symbol and not the name, so the message reads "cannot apply + to ...".
    e.name_ = std::string(formula_op_symbol(op));
    // Left before right, the order in which display() prints them.
    e.values_ = {std::move(left), std::move(right)};
    return e;
}
FormulaEvalError FormulaEvalError::if_not_boolean(FormulaValue condition) {
    FormulaEvalError e;
    e.kind_ = Kind::IfNotBoolean;
    e.values_ = {std::move(condition)};
    return e;
}
FormulaEvalError FormulaEvalError::unknown_function(std::string name) {
    FormulaEvalError e;
    e.kind_ = Kind::UnknownFunction;
    e.name_ = std::move(name);
    return e;
}
FormulaEvalError FormulaEvalError::argument_type(std::string name, std::string expected,
                                                 FormulaValue value) {
    FormulaEvalError e;
    e.kind_ = Kind::ArgumentType;
    e.name_ = std::move(name);
    e.expected_ = std::move(expected);
    e.values_ = {std::move(value)};
    return e;
}
FormulaEvalError FormulaEvalError::invalid_json_lookup() {
    FormulaEvalError e;
    e.kind_ = Kind::InvalidJsonLookup;
    return e;
}
FormulaEvalError FormulaEvalError::result_too_large(std::size_t bytes) {
    FormulaEvalError e;
    e.kind_ = Kind::ResultTooLarge;
    // count_ is shared by three kinds: bytes here, steps for BudgetExceeded and the depth for
    // DepthExceeded.
    e.count_ = bytes;
    return e;
}
FormulaEvalError FormulaEvalError::budget_exceeded(std::uint64_t steps) {
    FormulaEvalError e;
    e.kind_ = Kind::BudgetExceeded;
    e.count_ = steps;
    return e;
}
FormulaEvalError FormulaEvalError::depth_exceeded(std::uint32_t depth) {
    FormulaEvalError e;
    e.kind_ = Kind::DepthExceeded;
    e.count_ = depth;
    return e;
}

// Indexes values_ without a size check, relying on the factories: two entries for CannotApply, one
// for IfNotBoolean and ArgumentType.
std::string FormulaEvalError::display() const {
    switch (kind_) {
        case Kind::MissingField: return "missing field '" + name_ + "'";
        case Kind::CannotApply:
            return "cannot apply " + name_ + " to " + formula_value_debug(values_[0]) + " and " +
                   formula_value_debug(values_[1]);
        case Kind::IfNotBoolean:
            return "IF condition must be boolean, got " + formula_value_debug(values_[0]);
        case Kind::UnknownFunction: return "unknown function '" + name_ + "'";
        case Kind::ArgumentType:
            return name_ + " expects " + expected_ + ", got " + formula_value_debug(values_[0]);
        case Kind::InvalidJsonLookup: return "invalid JSON lookup source or path";
        case Kind::ResultTooLarge:
            return "result is " + std::to_string(count_) + " bytes, over the " +
                   std::to_string(kCellTextLimit) + " byte cell limit";
        case Kind::BudgetExceeded:
            return "row formula budget exceeded after " + std::to_string(count_) + " steps";
        case Kind::DepthExceeded: return "evaluation depth " + std::to_string(count_) + " exceeded";
    }
    return {};
}

// Null becomes empty text, so joining a blank cell to a text leaves the text unchanged.
std::string formula_value_text(const FormulaValue& value) {
    if (value.is_null()) return {};
    if (value.is_text()) return value.as_text();
    return model::scalar_to_text(value);
}

// Blank means Null, text of white space only, or JSON that is null, an empty array, an empty
// object or a skip marker. Numbers, booleans and dates are not blank, not even 0 or false.
bool is_blank_value(const FormulaValue& value) {
    switch (value.kind()) {
        case FormulaValue::Kind::Null: return true;
        case FormulaValue::Kind::Text: return model::trim_white_space(value.as_text()).empty();
        case FormulaValue::Kind::Json: {
            const std::string_view text = model::trim_white_space(value.as_text());
            // Cheap answers first: most Json cells are non-empty arrays or plain objects.
            if (text == "null" || text == "[]" || text == "{}") return true;
            const bool object = !text.empty() && text.front() == '{';
            if (object && text.find("zevadev_error") == std::string_view::npos &&
                text.find("\"skipped\"") == std::string_view::npos) {
                // Still parsed because an empty object may have space inside, such as "{ }". Text
                // that does not parse is not blank.
                const auto doc = detail::parse_json(text);
                return doc && doc->is_object() && doc->members().empty();
            }
            // Reached by arrays, by scalars and by objects that mention one of the two marker
            // words, for which only the parsed members can decide.
            const auto doc = detail::parse_json(text);
            if (!doc) return false;
            if (doc->is_null()) return true;
            if (doc->is_array()) return doc->items().empty();
            if (doc->is_object()) return doc->members().empty() || detail::is_skip_marker(*doc);
            return false;
        }
        default: return false;
    }
}

// True for a JSON object with a top-level "_zevadev_error" member and also for a skip marker. A
// skip marker is therefore both blank and an error value, and the order in which a caller asks the
// two questions matters.
bool is_enrichment_error_value(const FormulaValue& value) {
    if (!value.is_json()) return false;
    const std::string& text = value.as_text();
    // Avoids parsing when neither word occurs. A hit proves nothing yet, as the word may sit
    // inside a string or a nested object, so the members are checked below.
    if (text.find("zevadev_error") == std::string::npos &&
        text.find("\"skipped\"") == std::string::npos)
        return false;
    const auto doc = detail::parse_json(text);
    if (!doc || !doc->is_object()) return false;
    return doc->find("_zevadev_error") != nullptr || detail::is_skip_marker(*doc);
}

EvalResult concat_formula_values(const FormulaValue& left, const FormulaValue& right) {
    std::string a = formula_value_text(left);
    const std::string b = formula_value_text(right);
    // Checked before joining, so an oversized text is never built; the error carries the size it
    // would have had. A result of exactly kCellTextLimit bytes is allowed.
    if (a.size() + b.size() > kCellTextLimit)
        return std::unexpected(FormulaEvalError::result_too_large(a.size() + b.size()));
    a += b;
    return FormulaValue::text(std::move(a));
}

// The branches test pairs of kinds from the top, and a pair that matches none of them ends in the
// error at the bottom. Within a branch, an operator the pair does not support is refused before
// any comparison is made.
EvalResult apply_formula_op(FormulaOp op, FormulaValue l, FormulaValue r) {
    using K = FormulaValue::Kind;
    const K lk = l.kind();
    const K rk = r.kind();
    // Copies l and r into the error, so neither may be moved from before a later branch could
    // still call this.
    auto cannot = [&] { return std::unexpected(FormulaEvalError::cannot_apply(op, l, r)); };
    auto either = [&](K a, K b) { return (lk == a && rk == b) || (lk == b && rk == a); };

    if (lk == K::Number && rk == K::Number) {
        const double a = l.as_number();
        const double b = r.as_number();
        switch (op) {
            case FormulaOp::Add: return FormulaValue::number(a + b);
            case FormulaOp::Sub: return FormulaValue::number(a - b);
            case FormulaOp::Mul: return FormulaValue::number(a * b);
            case FormulaOp::Div:
                // Division by zero gives Null and not an error or infinity: 5 / 0 is Null.
                if (b == 0) return FormulaValue::null();
                return FormulaValue::number(a / b);
            default: return FormulaValue::boolean(compare_numbers(op, a, b));
        }
    }
    // Dates compare with dates, date texts and blanks.
    if ((lk == K::Date && (rk == K::Date || rk == K::Text || rk == K::Null)) ||
        (rk == K::Date && (lk == K::Text || lk == K::Null))) {
        if (is_arith(op)) return cannot();
        // Tells three outcomes apart: a time, nothing for Null or empty text, and bad for text
        // that is not a date. Without the flag, an unreadable text would pass for a blank.
        auto operand = [&](const FormulaValue& v, bool& bad) -> std::optional<std::int64_t> {
            if (v.is_date()) return v.as_date();
            if (v.is_text() && !v.as_text().empty()) {
                auto ms = detail::parse_date_text(v.as_text());
                if (!ms) bad = true;
                return ms;
            }
            return std::nullopt;
        };
        bool bad = false;
        const auto a = operand(l, bad);
        const auto b = operand(r, bad);
        if (bad) return cannot();
        if (a && b) return FormulaValue::boolean(compare_exact(op, *a, *b));
        // One side is a Date here, so at most one of a and b is missing. Against a blank, Eq is
        // thus false, Neq is true and the ordering operators give Null.
        if (op == FormulaOp::Eq) return FormulaValue::boolean(!a && !b);
        if (op == FormulaOp::Neq) return FormulaValue::boolean(a.has_value() != b.has_value());
        return FormulaValue::null();
    }
    // Null spreads through arithmetic and ordering, so 5 + Null is Null. Equality still answers:
    // Null == Null is true and 5 == Null is false, which comparing the kinds is enough to decide.
    if (either(K::Number, K::Null) || (lk == K::Null && rk == K::Null)) {
        if (op == FormulaOp::Eq) return FormulaValue::boolean(lk == rk);
        if (op == FormulaOp::Neq) return FormulaValue::boolean(lk != rk);
        return FormulaValue::null();
    }
    if (either(K::Number, K::Boolean)) {
        if (is_arith(op)) return cannot();
        // Reads true as 1 and false as 0, so true == 1 and true > 0 both hold, though true + 1 is
        // refused above.
        auto num = [](const FormulaValue& v) {
            return v.is_boolean() ? (v.as_boolean() ? 1.0 : 0.0) : v.as_number();
        };
        return FormulaValue::boolean(compare_numbers(op, num(l), num(r)));
    }
    if (lk == K::Boolean && rk == K::Boolean) {
        if (!is_equality(op)) return cannot();
        return eq_result(op, l.as_boolean() == r.as_boolean());
    }
    if (either(K::Boolean, K::Null) || either(K::Json, K::Null)) {
        if (!is_equality(op)) return cannot();
        // Null is never equal to a boolean or a JSON value: false == Null gives false and false !=
        // Null gives true.
        return eq_result(op, false);
    }
    if (lk == K::Text && rk == K::Text) {
        // Add joins two texts, so "1" + "2" is "12", with the same size limit as a concatenation.
        if (op == FormulaOp::Add) return concat_formula_values(l, r);
        if (!is_equality(op)) return cannot();
        return eq_result(op, l.as_text() == r.as_text());
    }
    if (either(K::Text, K::Null)) {
        if (!is_equality(op)) return cannot();
        const std::string& t = lk == K::Text ? l.as_text() : r.as_text();
        // Null equals only text of length zero. A text of spaces differs from Null here, although
        // is_blank_value counts it as blank.
        return eq_result(op, t.empty());
    }
    if (lk == K::Json && rk == K::Json) {
        if (!is_equality(op)) return cannot();
        const auto a = detail::parse_json(l.as_text());
        const auto b = detail::parse_json(r.as_text());
        // Compares structure when both sides parse, so {"a":1,"b":2} equals {"b":2,"a":1};
        // otherwise the stored texts must match byte for byte.
        const bool equal = a && b ? json_equal(*a, *b) : l.as_text() == r.as_text();
        return eq_result(op, equal);
    }
    // Pairs with no rule arrive here, such as Number with Text, Boolean with Text or Date with
    // Number; nothing is converted to make them fit.
    return cannot();
}

}  // namespace zevadev::formula
