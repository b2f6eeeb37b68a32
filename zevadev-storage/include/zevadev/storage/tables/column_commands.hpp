#pragma once

// Creating a field: "Add column" after the last field and "Insert column" before or after an
// anchor, the label, key and id a new field gets, and the repair of duplicate labels that runs
// before every creation so a new label is always judged against a table without collisions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/tables.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
using model::Field;

// The table with its fields, after renaming every field whose label repeats an earlier
// field's (trimmed, without case) to a free "{label} {n}" in one field_renamed commit; no
// commit when nothing collides.
std::expected<TableDefinition, model::StorageError> repair_duplicate_field_labels(
    const StoreHandle& store, std::string_view table_id);

// A new field that collides with none of `fields`: the label given (or "Field {n+1}") made
// unique, a key from it, and a fresh "field_" id.
std::expected<Field, model::StorageError> plan_field_label_and_key(
    const std::vector<Field>& fields, const std::optional<std::string>& label,
    model::FieldType type);

// The position of a field placed before (or after) the anchor in the column order of the
// table's default view; InvalidValue "field" when the anchor is no field of the table.
std::expected<std::int64_t, model::StorageError> plan_new_field(sqlite3* db,
                                                                const TableDefinition& table,
                                                                std::string_view anchor_field_id,
                                                                bool after);

// The created field.
std::expected<Field, model::StorageError> add_column(const StoreHandle& store,
                                                     std::string_view table_id,
                                                     const std::optional<std::string>& label,
                                                     model::FieldType type);
std::expected<Field, model::StorageError> insert_column(
    const StoreHandle& store, std::string_view table_id, std::string_view anchor_field_id,
    bool after, const std::optional<std::string>& label, model::FieldType type);

}  // namespace zevadev::storage
