#pragma once

// The column layout of a view: one `local_view_columns` row per placed field
// (width, shown, position; ties by field id). A view without rows shows the
// default view's layout; a field without a row gets default placement. The
// layout JSON that travels in sync operations lists the rows as
// {"field_id","hidden"} in order; widths are not part of it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

struct TableDefinition;

inline constexpr std::uint32_t kMinColumnWidth = 44;
inline constexpr std::uint32_t kMaxColumnWidth = 1'200;

struct ViewColumn {
    std::string table_id;
    std::string field_id;
    std::uint32_t width_px = 0;
    bool visible = true;
    std::int64_t position = 0;
    friend bool operator==(const ViewColumn&, const ViewColumn&) = default;
};

struct SetColumnLayout {
    std::string table_id;
    std::string field_id;
    std::int64_t position = 0;
    std::uint32_t width_px = 0;
    bool visible = true;
    friend bool operator==(const SetColumnLayout&, const SetColumnLayout&) = default;
};
struct AddField {
    std::string table_id;
    model::Field field;
    friend bool operator==(const AddField&, const AddField&) = default;
};
using TableMutation = std::variant<SetColumnLayout, AddField>;

struct ColumnPlacement {
    std::int64_t position = 0;
    std::uint32_t width_px = 0;
    bool has_column = false;
    bool visible = true;
    friend bool operator==(const ColumnPlacement&, const ColumnPlacement&) = default;
};

std::expected<std::vector<ViewColumn>, model::StorageError> load_view_columns(
    sqlite3* db, std::string_view table_id, std::string_view view_id);
std::expected<std::vector<ViewColumn>, model::StorageError> load_view_columns_or_default(
    sqlite3* db, std::string_view table_id, std::string_view view_id);
std::expected<bool, model::StorageError> view_has_columns(sqlite3* db, std::string_view table_id,
                                                          std::string_view view_id);
std::expected<void, model::StorageError> copy_view_columns(sqlite3* db, std::string_view table_id,
                                                           std::string_view source_view_id,
                                                           std::string_view target_view_id,
                                                           std::int64_t now_utc_ms);
std::expected<std::string, model::StorageError> view_layout_json(sqlite3* db,
                                                                 std::string_view table_id,
                                                                 std::string_view view_id);

// Applies the placements to each table's active view in one transaction; queues
// the view's update when its layout JSON changed.
std::expected<void, model::StorageError> set_column_layout(
    sqlite3* db, std::string_view workspace_id, const std::vector<TableMutation>& mutations);

std::expected<std::vector<TableMutation>, model::StorageError> column_visibility_changes(
    const TableDefinition& table, const std::vector<ViewColumn>& columns,
    const std::vector<std::string>& field_ids, bool visible);
std::expected<std::vector<TableMutation>, model::StorageError> column_layout_for_field_order(
    const TableDefinition& table, const std::vector<ViewColumn>& columns,
    const std::vector<std::string>& field_ids);
std::vector<ColumnPlacement> merge_fields_with_columns(const std::vector<model::Field>& fields,
                                                       const std::vector<ViewColumn>& columns);
std::vector<std::string> keep_listed_ids(const std::vector<std::string>& ids,
                                         const std::vector<std::string>& allowed);
std::expected<void, model::StorageError> mark_waterfall_reordered(sqlite3* db,
                                                                  std::string_view table_id,
                                                                  std::string_view field_id,
                                                                  std::string_view commit_id);

// Queues the view's current name, query and layout as a commit-less
// "upsert_view", replacing the newest outbox row when that is a still-pending
// update of the same view; nothing when the workspace does not sync.
std::expected<void, model::StorageError> queue_view_update(sqlite3* db, std::string_view table_id,
                                                           std::string_view view_id);

}  // namespace zevadev::storage
