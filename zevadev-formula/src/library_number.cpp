// Number functions.

#include <cmath>
#include <cstdlib>

#include "library.hpp"
#include "library_util.hpp"
#include "zevadev/model/cell_value.hpp"

namespace zevadev::formula::library {
namespace {

// Evaluates the number functions, with null as the usual answer when there is no sensible number.
// Most of them first filter an argument down to a finite number and then turn a non-finite result
// into null. ROUNDUP and ROUNDDOWN share one scaled routine, while ROUND works on decimal text and
// reports an error for a value that is neither blank nor a number. MIN, MAX, SUM and AVERAGE share
// one loop that skips unusable arguments.
std::optional<double> usable(const FormulaValue& v) {
    if (!v.is_number() || !std::isfinite(v.as_number())) return std::nullopt;
    return v.as_number();
}

FormulaValue finite_or_blank(double v) {
    return std::isfinite(v) ? FormulaValue::number(v) : FormulaValue::null();
}

// Missing digits mean 0. The range and whole-number tests come before the cast, so -1, 2.5 and 11
// give a mismatch error instead of a wrong unsigned value.
std::expected<unsigned, FormulaEvalError> digits_arg(std::string_view name,
                                                     std::span<const FormulaValue> args) {
    if (args.size() < 2) return 0u;
    const FormulaValue& d = args[1];
    if (d.is_number()) {
        const double v = d.as_number();
        if (v >= 0 && v <= 10 && std::floor(v) == v) return static_cast<unsigned>(v);
    }
    return mismatch(name, "digits from 0 to 10", d);
}

EvalResult unary(std::string_view name, std::span<const FormulaValue> args, double (*fn)(double)) {
    if (args.size() != 1) return unknown(name);
    const auto x = usable(args[0]);
    if (!x) return FormulaValue::null();
    return finite_or_blank(fn(*x));
}

// Works on the magnitude and puts the sign back at the end, so up means away from zero and down
// means toward it: ROUNDUP(-2.1, 0) is -3 and ROUNDDOWN(-2.1, 0) is -2.
EvalResult round_directed(std::string_view name, std::span<const FormulaValue> args, bool up) {
    if (args.empty() || args.size() > 2) return unknown(name);
    auto digits = digits_arg(name, args);
    if (!digits) return std::unexpected(digits.error());
    const auto x = usable(args[0]);
    if (!x) return FormulaValue::null();
    double f = 1;
    for (unsigned i = 0; i < *digits; ++i) f *= 10;
    double s = std::fabs(*x) * f;
    // Snap to nine decimals so float noise (4.35 * 100 = 434.99999999999994) does not round.
    s = std::round(s * 1e9) / 1e9;
    // For ROUNDDOWN(4.35, 2) the snapped value is 435, which floor keeps, giving 4.35; the
    // unsnapped value would have given 4.34.
    s = up ? std::ceil(s) : std::floor(s);
    return finite_or_blank(std::copysign(s / f, *x));
}

enum class Fold { Min, Max, Sum, Average };

EvalResult fold(std::span<const FormulaValue> args, Fold how) {
    // Negative zero is the neutral start for a sum: -0.0 + -0.0 stays -0.0, while a start of 0.0
    // would lose the sign. MIN and MAX overwrite the start with their first number.
    double acc = how == Fold::Sum || how == Fold::Average ? -0.0 : 0.0;
    std::size_t count = 0;
    for (const FormulaValue& a : args) {
        const auto x = usable(a);
        // A skipped argument does not raise the count either, so AVERAGE(2, "x", 4) is 6 / 2 = 3.
        if (!x) continue;
        switch (how) {
            case Fold::Min: acc = count == 0 ? *x : std::min(acc, *x); break;
            case Fold::Max: acc = count == 0 ? *x : std::max(acc, *x); break;
            default: acc += *x;
        }
        ++count;
    }
    // Without a usable number the result is null, which also keeps AVERAGE from dividing by zero.
    if (count == 0) return FormulaValue::null();
    if (how == Fold::Average) acc /= static_cast<double>(count);
    return FormulaValue::number(acc);
}

}  // namespace

EvalResult eval_round(std::span<const FormulaValue> args) {
    if (args.empty() || args.size() > 2) return unknown("ROUND");
    auto digits = digits_arg("ROUND", args);
    if (!digits) return std::unexpected(digits.error());
    const FormulaValue& x = args[0];
    if (x.is_null()) return FormulaValue::null();
    if (!x.is_number()) {
        if (is_blank_value(x)) return FormulaValue::null();
        return mismatch("ROUND", "a number", x);
    }
    const double v = x.as_number();
    // Infinity and NaN have no decimal digits to round, so they go back unchanged.
    if (!std::isfinite(v)) return x;
    // Rounds the decimal digits the user sees, not the binary value: ROUND(2.675, 2) is 2.68.
    const std::string text = model::shortest_plain_decimal(std::fabs(v));
    const std::size_t point = text.find('.');
    // A number with no more decimals than asked for needs no rounding. This exit also guarantees
    // that frac[*digits] exists below.
    if (point == std::string::npos || text.size() - point - 1 <= *digits) return x;
    const std::string int_part = text.substr(0, point);
    const std::string frac = text.substr(point + 1);
    // The kept digits are joined without the point: 2.675 to 2 digits gives "267", and the next
    // digit, 5, rounds it up to "268".
    std::string d = int_part + frac.substr(0, *digits);
    if (frac[*digits] >= '5') {
        // Carries through trailing nines. For 9.995 to 2 digits, "999" becomes "000", the loop
        // reaches the front and a 1 is inserted, giving "1000".
        std::size_t i = d.size();
        while (i > 0 && d[i - 1] == '9') d[--i] = '0';
        if (i == 0)
            d.insert(d.begin(), '1');
        else
            ++d[i - 1];
    }
    // The point is counted from the right, so it stays correct when the carry added a digit:
    // "1000" becomes "10.00".
    const std::string rounded =
        d.substr(0, d.size() - *digits) + "." + d.substr(d.size() - *digits);
    char* end = nullptr;
    const double r = std::strtod(rounded.c_str(), &end);
    if (end == rounded.c_str()) return x;
    // Rounding was done on the absolute value, so restoring the sign rounds halves away from zero:
    // ROUND(-2.5, 0) is -3.
    return FormulaValue::number(std::copysign(r, v));
}

EvalResult eval_roundup(std::span<const FormulaValue> args) {
    return round_directed("ROUNDUP", args, true);
}
EvalResult eval_rounddown(std::span<const FormulaValue> args) {
    return round_directed("ROUNDDOWN", args, false);
}
EvalResult eval_abs(std::span<const FormulaValue> args) {
    return unary("ABS", args, [](double x) { return std::fabs(x); });
}
EvalResult eval_ceiling(std::span<const FormulaValue> args) {
    return unary("CEILING", args, [](double x) { return std::ceil(x); });
}
EvalResult eval_floor(std::span<const FormulaValue> args) {
    return unary("FLOOR", args, [](double x) { return std::floor(x); });
}
EvalResult eval_int(std::span<const FormulaValue> args) {
    // Rounds down instead of cutting off the fraction: INT(-2.5) is -3.
    return unary("INT", args, [](double x) { return std::floor(x); });
}
EvalResult eval_sqrt(std::span<const FormulaValue> args) {
    // The NaN for a negative input becomes null in finite_or_blank.
    return unary("SQRT", args, [](double x) { return x < 0 ? NAN : std::sqrt(x); });
}
EvalResult eval_min(std::span<const FormulaValue> args) { return fold(args, Fold::Min); }
EvalResult eval_max(std::span<const FormulaValue> args) { return fold(args, Fold::Max); }
EvalResult eval_sum(std::span<const FormulaValue> args) { return fold(args, Fold::Sum); }
EvalResult eval_average(std::span<const FormulaValue> args) { return fold(args, Fold::Average); }

EvalResult eval_mod(std::span<const FormulaValue> args) {
    if (args.size() != 2) return FormulaValue::null();
    const auto n = usable(args[0]);
    const auto d = usable(args[1]);
    if (!n || !d || *d == 0) return FormulaValue::null();
    // The floored quotient gives the result the sign of the divisor: MOD(-7, 3) is -7 + 9 = 2, and
    // MOD(7, -3) is 7 - 9 = -2.
    return finite_or_blank(*n - std::floor(*n / *d) * *d);
}

EvalResult eval_power(std::span<const FormulaValue> args) {
    if (args.size() != 2) return FormulaValue::null();
    const auto x = usable(args[0]);
    const auto y = usable(args[1]);
    if (!x || !y) return FormulaValue::null();
    // Overflow, or a negative base with a fractional exponent, ends as null.
    return finite_or_blank(std::pow(*x, *y));
}

EvalResult eval_log(std::span<const FormulaValue> args) {
    if (args.empty() || args.size() > 2) return unknown("LOG");
    const auto x = usable(args[0]);
    if (!x || *x <= 0) return FormulaValue::null();
    if (args.size() == 1) return finite_or_blank(std::log10(*x));
    const auto b = usable(args[1]);
    if (!b) return FormulaValue::null();
    // Base 1 divides by log(1) = 0, and the non-finite result becomes null.
    return finite_or_blank(std::log(*x) / std::log(*b));
}

}  // namespace zevadev::formula::library
