#pragma once

// Giving a filled field another type: the exact target type is settled (a select type without
// choices takes them from the other select kind or from the column's values), every stored
// cell is converted, and the field row, the changed cells, one commit and its sync operations
// are written in one immediate transaction. Editing a select field's options is a type change
// whose new type differs only in its choices. Previews run the same conversion and write
// nothing.
//
// The field and its cells are read again inside the write transaction and converted there, so
// an edit that lands between the caller's checks and the write is converted too, never
// overwritten. A field whose type changed in between is refused (InvalidValue "field type").

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/type_change.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
using model::Field;

// One record's cell: its id, the value as stored and what it becomes.
using CellConversion = model::ConversionExample;
// Up to five samples (cleared ones first) and the counts converted, cleared (dropped) and
// emptied.
using TypeChangePreview = model::ConversionReport;
using SelectOptionEdit = model::ChoiceEdit;

struct FieldChangeResult {
    std::string field_id;
    std::string commit_id;
    friend bool operator==(const FieldChangeResult&, const FieldChangeResult&) = default;
};

// What a type change writes: the type to store, the cells converted to it, and whether the
// values were converted (false for a format-only change and a frozen formula).
struct TypeChangePlan {
    model::FieldType target;
    std::vector<CellConversion> conversions;
    bool values_converted = false;
};

// Builds the plan inside the write transaction from the field as stored there.
using TypeChangePlanner =
    std::function<std::expected<TypeChangePlan, model::StorageError>(sqlite3*, const Field&)>;

inline constexpr std::uint32_t kConverterVersion = 2;

// EmptyValue "table"; Kit for a Kit's field; InvalidValue "field type" for a Formula or
// Enrichment target or field, or an unchanged type; "field" for no such field.
std::expected<FieldChangeResult, model::StorageError> change_field_type(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const model::FieldType& new_type, bool agent_change, std::string summary);

std::expected<TypeChangePreview, model::StorageError> preview_field_type_change(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const model::FieldType& new_type);

// The field's select kind with the choices the edits make.
std::expected<model::FieldType, model::StorageError> plan_select_options_edit(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::vector<SelectOptionEdit> edits);

// Nothing (and no commit) when the edits leave the type as it is.
std::expected<std::optional<FieldChangeResult>, model::StorageError> edit_select_options(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::vector<SelectOptionEdit> edits);

// The type the change stores: a select target without choices takes the other select kind's
// choices or is built from the values; any other target as requested.
std::expected<model::FieldType, model::StorageError> resolve_target_field_type(
    sqlite3* db, std::string_view table_id, const Field& field, const model::FieldType& requested);

// One conversion per present cell of the field, in record id order; InvalidValue "record
// fields" for a stored cell that is not JSON.
std::expected<std::vector<CellConversion>, model::StorageError> compute_type_change_conversions(
    sqlite3* db, std::string_view table_id, const Field& field, const model::FieldType& target);

// Writes the planned change of `field` (as the caller read it) under one field_type_changed
// commit whose note is "{label}|{old type}|{new type}".
std::expected<FieldChangeResult, model::StorageError> commit_field_type_change(
    const StoreHandle& store, std::string_view table_id, const Field& field,
    model::FieldType::Kind new_kind, const TypeChangePlanner& planner, bool agent_change,
    std::string summary);

}  // namespace zevadev::storage
