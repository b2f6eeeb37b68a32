#pragma once

// Values of formula evaluation, the errors of evaluation and the operator rules between values.
//
// A formula value has the six kinds of a stored cell in the same order, so it is the record
// model's CellValue itself; a Json value here may hold any JSON document's compact text.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/token.hpp"
#include "zevadev/model/cell_value.hpp"

namespace zevadev::formula {

using FormulaValue = model::CellValue;

// The text-result cap of the language, in bytes.
inline constexpr std::size_t kCellTextLimit = 100'000;

// "Null", Text("a"), Number(1.0), Number(1e16), Boolean(true), Date(5), Json("[1]").
std::string formula_value_debug(const FormulaValue& value);
// The shortest round-trip text of a double with a fractional part always shown, in exponent
// form from 1e16 up and below 1e-4: 1.0, 0.5, 1e16, 1e-5, NaN, inf, -inf.
std::string float_debug_text(double value);

class FormulaEvalError {
public:
    enum class Kind : std::uint8_t {
        MissingField,
        CannotApply,
        IfNotBoolean,
        UnknownFunction,
        ArgumentType,
        InvalidJsonLookup,
        ResultTooLarge,
        BudgetExceeded,
        DepthExceeded,
    };

    static FormulaEvalError missing_field(std::string field_id);
    static FormulaEvalError cannot_apply(FormulaOp op, FormulaValue left, FormulaValue right);
    static FormulaEvalError if_not_boolean(FormulaValue condition);
    static FormulaEvalError unknown_function(std::string name);
    // `expected` is one of the fixed phrases ("true or false", "a whole number of characters").
    static FormulaEvalError argument_type(std::string name, std::string expected,
                                          FormulaValue value);
    static FormulaEvalError invalid_json_lookup();
    static FormulaEvalError result_too_large(std::size_t bytes);
    static FormulaEvalError budget_exceeded(std::uint64_t steps);
    static FormulaEvalError depth_exceeded(std::uint32_t depth);

    Kind kind() const noexcept { return kind_; }
    // The field id, function name or operator symbol the error carries, if any.
    const std::string& name() const noexcept { return name_; }
    const std::string& expected() const noexcept { return expected_; }
    // The display text ("missing field 'x'", "cannot apply + to Text(\"a\") and Number(1.0)").
    std::string display() const;
    friend bool operator==(const FormulaEvalError&, const FormulaEvalError&) = default;

private:
    Kind kind_ = Kind::UnknownFunction;
    std::string name_;
    std::string expected_;
    std::vector<FormulaValue> values_;
    std::uint64_t count_ = 0;
};

using EvalResult = std::expected<FormulaValue, FormulaEvalError>;

// The blank test of the language: Null, white-space-only text, and Json null, [], {} or a skip
// marker. 0, false and dates are never blank.
bool is_blank_value(const FormulaValue& value);
// A Json value holding an enrichment failure envelope ("_zevadev_error") or a skip marker.
bool is_enrichment_error_value(const FormulaValue& value);
// What an enrichment did on a row, from its cell: "not_run", "missing_input",
// "condition_not_met", "cap_reached", "found", "not_found", "failed", "lost", "rate_limited",
// "no_credits" or "stopped".
std::string_view enrichment_run_state(const FormulaValue& value);
// Null gives "", Text its text, every other kind its display text.
std::string formula_value_text(const FormulaValue& value);

// The operator rules between two values; never called with Concat.
EvalResult apply_formula_op(FormulaOp op, FormulaValue left, FormulaValue right);
// The & rule: both sides' texts joined, within the cell text limit.
EvalResult concat_formula_values(const FormulaValue& left, const FormulaValue& right);

// Numbers within 2^-52 of each other count as equal.
inline constexpr double kNumberTolerance = 2.220446049250313e-16;

}  // namespace zevadev::formula
