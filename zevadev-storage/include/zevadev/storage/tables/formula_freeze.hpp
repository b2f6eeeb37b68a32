#pragma once

// Freezing a formula's values: "Convert to stored field" turns the formula field itself into a
// stored field of a matching type, "Duplicate as stored field" adds a stored copy right after
// it. Both evaluate the formula once per record and write the results as cells with one commit
// and its sync operations. The records are read and evaluated inside the write transaction,
// so a cell edited after the command was asked for is frozen as it now stands.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::storage {

class StoreHandle;

// The type a frozen column gets, as the editor's one byte: 7 automatic (from the formula),
// 3 date, 4 date and time, 5 text, 6 boolean, anything else number.
using StoredKind = std::uint8_t;
inline constexpr StoredKind kStoredAutomatic = 7;
inline constexpr StoredKind kStoredDate = 3;
inline constexpr StoredKind kStoredDateTime = 4;
inline constexpr StoredKind kStoredText = 5;
inline constexpr StoredKind kStoredBoolean = 6;

model::FieldType stored_type_for_formula(const model::FormulaDefinition& definition,
                                         const std::vector<Field>& fields, StoredKind kind);

// One conversion per record, in the records' order. A row whose formula fails or gives
// nothing is Emptied; a value that does not fit the target is Dropped.
std::expected<std::vector<CellConversion>, model::StorageError> evaluate_formula_column(
    const std::vector<Field>& fields, std::string_view field_id, const model::FieldType& target,
    const std::vector<ScannedRecord>& records);

// The field id and the commit id. InvalidValue "formula field" for a field that is no formula.
std::expected<FieldChangeResult, model::StorageError> convert_formula_to_stored(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id);

// The new field's id and the commit id.
std::expected<FieldChangeResult, model::StorageError> duplicate_formula_as_stored(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    StoredKind kind);

}  // namespace zevadev::storage
