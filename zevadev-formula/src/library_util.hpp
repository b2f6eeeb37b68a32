#pragma once

// Helpers shared by the function library: argument guards, truth, whole-number arguments.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/formula/value.hpp"

namespace zevadev::formula::library {

inline std::unexpected<FormulaEvalError> unknown(std::string_view name) {
    return std::unexpected(FormulaEvalError::unknown_function(std::string(name)));
}
inline std::unexpected<FormulaEvalError> mismatch(std::string_view name, std::string_view expected,
                                                  const FormulaValue& value) {
    return std::unexpected(
        FormulaEvalError::argument_type(std::string(name), std::string(expected), value));
}

// The truth of AND, OR and NOT: Null false, a Number unless 0, a Boolean itself.
std::expected<bool, FormulaEvalError> truth_value(std::string_view name, const FormulaValue& v);

// A Number without a fractional part from 0 to 1,000,000.
std::expected<std::size_t, FormulaEvalError> whole_chars(std::string_view name,
                                                         const FormulaValue& v);

// Full Unicode case mapping.
std::string unicode_upper(std::string_view text);

}  // namespace zevadev::formula::library
