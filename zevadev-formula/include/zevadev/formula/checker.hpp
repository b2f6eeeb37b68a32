#pragma once

// The type checker: the kind of values a formula produces, in SQL mode (usable in filters,
// sorts and charts) or grid mode (evaluated row by row), without evaluating anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/formula/expr.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

enum class FormulaType : std::uint8_t {
    Number = 0,
    Boolean = 1,
    Text = 2,
    Date = 3,
    DateTime = 4,
    Blank = 5
};
enum class CheckMode : std::uint8_t { Sql, Grid };

using CheckResult = std::expected<FormulaType, model::StorageError>;
using FieldList = std::span<const model::Field>;

struct JsonLookupParts {
    std::string source_field_id;
    std::string path;
    model::FormulaResultType kind;
};

struct JsonLookupColumn {
    std::string path;
    const model::Field* source_field;
    model::FieldType value_type;  // Number with a default format, or Text
};

// Equal types; Blank gives the other side; Date with DateTime gives DateTime; else nothing.
std::optional<FormulaType> unify_formula_types(FormulaType a, FormulaType b) noexcept;

// Referenced formula fields are checked once per (field, depth, mode) within one call, so a
// formula that reads another many times does not repeat the work at every reference.
CheckResult check_formula_expr(const FormulaExpr& expr, FieldList fields, std::uint32_t depth,
                               CheckMode mode);
CheckResult check_formula_text(std::string_view text, FieldList fields, std::uint32_t depth,
                               CheckMode mode);
CheckResult check_referenced_formula(const model::FormulaDefinition& definition, FieldList fields,
                                     std::uint32_t depth, CheckMode mode);

std::optional<JsonLookupParts> json_lookup_formula_parts(
    const model::FormulaDefinition& definition);
std::expected<JsonLookupColumn, model::StorageError> check_json_lookup_field(
    const model::Field& field, FieldList fields);
CheckResult formula_field_result_type(const model::Field& field, FieldList fields);
std::expected<model::FieldType, model::StorageError> formula_field_value_type(
    const model::Field& field, FieldList fields);
// Number, Boolean, Text or Date (a DateTime counts as Date).
CheckResult formula_field_value_class(const model::Field& field, FieldList fields);
// A Number or Date field, or a formula field declared number.
bool is_numeric_field(FieldList fields, std::string_view field_id);

}  // namespace zevadev::formula
