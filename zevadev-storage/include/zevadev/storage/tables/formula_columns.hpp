#pragma once

// Writing formula fields: "Create formula column" adds one after the last field, "Update
// formula column" gives one a new expression (refused when the formula would read itself
// through other formula fields), "Format formula column" changes only its display format.
// Each checks the formula, settles its result type against what the expression computes, and
// hands the field to the Kit-guarded field write with one commit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/formula_freeze.hpp"

namespace zevadev::storage {

class StoreHandle;

// The definition with the result type of the requested kind (the StoredKind codes; automatic
// declares none) and a format that fits it (`format` when it does). InvalidValue "formula
// blank" when a declared type meets an always-blank expression, "formula result type" when
// the expression computes another kind; the type checker's errors pass through.
std::expected<model::FormulaDefinition, model::StorageError> settle_formula_result(
    model::FormulaDefinition definition, StoredKind requested,
    const std::optional<model::FormulaFormat>& format, const std::vector<Field>& fields);

// InvalidFormulaExpression "the formula would read itself: {A} -> {B} -> {A}" when the
// expression closes a chain of formula references back to the field.
std::expected<void, model::StorageError> check_formula_self_reference(
    std::string_view field_id, const std::vector<Field>& fields, std::string_view expression);

std::expected<FieldChangeResult, model::StorageError> create_formula_column(
    const StoreHandle& store, std::string_view table_id, std::string_view label,
    std::string_view expression, const std::vector<std::string>& referenced_field_ids,
    StoredKind requested);

std::expected<FieldChangeResult, model::StorageError> update_formula_column(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view expression, const std::vector<std::string>& referenced_field_ids,
    StoredKind requested);

std::expected<FieldChangeResult, model::StorageError> format_formula_column(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::optional<model::FormulaFormat> format);

}  // namespace zevadev::storage
