#pragma once

// Renaming a field and deleting one or several fields of a table, with the guards they share:
// a field a Kit owns is never edited, a field that a Kit's field reads is never deleted, and a
// field that a formula or enrichment field of the table reads is deleted only together with
// its readers.
//
// A deletion removes the field row, its column in every view, its conditions and sort keys in
// the views' queries, its key in every record's cells and its search slot, and closes the gaps
// in the field positions and in each view's own column order (a view is closed up where the
// field stood in that view, whatever its place in the others).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

class StoreHandle;
struct CommitRow;

inline constexpr std::size_t kMaxDeletedFields = 20;
inline constexpr const char* kKitReaderSentence =
    "A Kit reads this field. Remap or detach the Kit first.";

// The table with its fields after the id rules and the Kit guard of the field.
std::expected<TableDefinition, model::StorageError> load_table_for_field_edit(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id);

// FieldInUse naming the formula and enrichment fields (outside `field_ids`) that read one of
// them, or Kit when such a reader belongs to a Kit.
std::expected<void, model::StorageError> check_field_readers(
    const StoreHandle& store, std::string_view table_id, const std::vector<std::string>& field_ids);

// "Rename column"; the label stored is made unique among the other fields. The field id.
std::expected<std::string, model::StorageError> rename_column(const StoreHandle& store,
                                                              std::string_view table_id,
                                                              std::string_view field_id,
                                                              std::string_view label);
std::expected<void, model::StorageError> rename_field_in_store(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::string_view field_id, std::string_view label, const CommitRow& commit);

// "Delete column" (or "Delete enrichment column"). The field id.
std::expected<std::string, model::StorageError> delete_column(const StoreHandle& store,
                                                              std::string_view table_id,
                                                              std::string_view field_id);
std::expected<void, model::StorageError> delete_field_in_store(const StoreHandle& store,
                                                               std::string_view workspace_id,
                                                               std::string_view table_id,
                                                               std::string_view field_id,
                                                               const CommitRow& commit);

// "Delete columns": 1 to 20 fields in one commit, at least one field left. The commit id.
std::expected<std::string, model::StorageError> delete_columns(
    const StoreHandle& store, std::string_view table_id, const std::vector<std::string>& field_ids);

}  // namespace zevadev::storage
