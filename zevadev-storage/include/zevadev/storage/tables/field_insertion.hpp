#pragma once

// Placing fields among a table's fields: inserting one field at a position (the
// fields and the layout rows of every view behind it move up one), saving a
// batch of new and changed fields in one commit, turning a wanted field order
// into column placements, and reading where a field stands. Labels of inserted
// and batched fields are made unique instead of being refused.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct TableDefinition;

inline constexpr std::size_t kMaxFieldBatch = 20;
inline constexpr const char* kKitFieldSentence =
    "This column belongs to a Kit. Detach the Kit to edit it.";

struct FieldBatch {
    std::vector<std::pair<Field, std::int64_t>> entries;  // 1 to 20, each with its position
    std::string message;
    std::size_t added_count = 0;
    CommitKind kind = CommitKind::field_added;
    std::any group;  // the caller's record, handed back on success
};

std::expected<void, model::StorageError> insert_field_at(const StoreHandle& store,
                                                         std::string_view workspace_id,
                                                         std::string_view table_id, Field field,
                                                         std::int64_t position,
                                                         const CommitRow& commit);
// insert_field_at for a field placed beside an anchor field: the field takes `position` among
// the table's fields, and each view shows its column right before or after the anchor's by
// that view's own column order.
std::expected<void, model::StorageError> insert_field_beside(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id, Field field,
    std::int64_t position, std::string_view anchor_field_id, bool after, const CommitRow& commit);
std::expected<std::int64_t, model::StorageError> count_table_fields(sqlite3* db,
                                                                    std::string_view table_id);
std::expected<void, model::StorageError> shift_field_positions(sqlite3* db,
                                                               std::string_view table_id,
                                                               std::int64_t from,
                                                               std::int64_t delta,
                                                               std::int64_t now_utc_ms);
std::expected<void, model::StorageError> shift_view_column_positions(sqlite3* db,
                                                                     std::string_view table_id,
                                                                     std::int64_t from,
                                                                     std::int64_t delta,
                                                                     std::int64_t now_utc_ms);
// Gives the field's column a place beside the anchor's (right after it, or right before) in
// every view that places the anchor, each by that view's own order; views that do not place
// the anchor give the field no column. Replaces any column rows the field has.
std::expected<void, model::StorageError> place_view_columns_beside(
    sqlite3* db, std::string_view table_id, std::string_view anchor_id, std::string_view field_id,
    bool after, std::int64_t now_utc_ms);
std::string unique_label_among_fields(std::string_view wanted, const std::vector<Field>& fields,
                                      std::string_view self_id);
std::expected<std::any, model::StorageError> save_field_batch(const StoreHandle& store,
                                                              std::string_view table_id,
                                                              FieldBatch batch);
// Placements that put the fields in the given order; every field of the table
// exactly once.
std::expected<std::vector<TableMutation>, model::StorageError> field_order_mutations(
    const TableDefinition& table, const std::vector<ViewColumn>& columns,
    const std::vector<std::string>& field_ids);
// (position in the table, position in the table's current view).
std::expected<std::pair<std::int64_t, std::int64_t>, model::StorageError> field_view_position(
    sqlite3* db, std::string_view table_id, std::string_view field_id);
std::vector<std::pair<std::string, std::int64_t>> field_display_positions(
    const TableDefinition& table, const std::vector<ViewColumn>& columns);

// The name of the kit whose instance holds the field ("" when unnamed), or
// none.
std::expected<std::optional<std::string>, model::StorageError> kit_name_of_field(
    sqlite3* db, std::string_view field_id);

// The "upsert_field" operation of a field at its position, not yet numbered.
model::SyncOperation field_upsert_operation(const CommitRow& commit, std::string_view table_id,
                                            const Field& field, std::int64_t position);

// The "upsert_field" operations of written fields, queued when the workspace
// syncs.
std::expected<void, model::StorageError> queue_field_upsert(sqlite3* db, const CommitRow& commit,
                                                            std::string_view table_id,
                                                            const Field& field,
                                                            std::int64_t position);
std::expected<void, model::StorageError> queue_field_batch(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<std::pair<Field, std::int64_t>>& entries);

}  // namespace zevadev::storage
