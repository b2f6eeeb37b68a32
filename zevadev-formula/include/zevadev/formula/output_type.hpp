#pragma once

// The output type a user or agent picks for a formula field, turned into the stored result
// type and display format of its definition.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

enum class FormulaOutputType : std::uint8_t {
    Number,
    Currency,
    Percent,
    Date,
    DateTime,
    Text,
    Boolean
};

// "number", "currency", "percent", "date", "datetime", "text", "boolean".
std::string_view formula_output_type_name(FormulaOutputType type) noexcept;
std::optional<FormulaOutputType> formula_output_type_from_name(std::string_view name) noexcept;
// The symbol of a three-letter currency code ("$" for anything unknown).
std::string_view currency_symbol(std::string_view code) noexcept;

// A new definition with the result type and format of the requested (or previous, or derived)
// output type; InvalidArgument "output_type" when the choice contradicts the formula's values.
std::expected<model::FormulaDefinition, model::StorageError> apply_formula_output_type(
    const model::FormulaDefinition& definition, std::optional<FormulaOutputType> requested,
    std::optional<FormulaOutputType> previous, std::span<const model::Field> fields,
    std::string_view currency_code);

}  // namespace zevadev::formula
