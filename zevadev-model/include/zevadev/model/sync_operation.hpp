#pragma once

// Sync operations built from a finished commit: the records the outbox holds and pushes, with
// ids derived from the commit so that a retried push carries the same idempotency keys.
//
// Only the payload kinds that these builders produce are modelled here; the sync store owns
// the full list, its reader and its operation check.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/sync_payload.hpp"

namespace zevadev::model {

// What the builders use of a commit record.
struct SyncCommit {
    std::string id;
    std::string actor_id;
    std::optional<std::string> parent_id;
    std::int64_t created_at_utc_ms = 0;
};

namespace sync_payload {
struct UpsertTable {
    std::string table_id;
    std::string name;
    std::optional<TableDedupe> dedupe;
    friend bool operator==(const UpsertTable&, const UpsertTable&) = default;
};
struct UpsertField {
    std::string table_id;
    std::string field_id;
    std::string key;
    std::string label;
    FieldType field_type;
    std::uint64_t position = 0;
    friend bool operator==(const UpsertField&, const UpsertField&) = default;
};
struct DeleteField {
    std::string table_id;
    std::string field_id;
    friend bool operator==(const DeleteField&, const DeleteField&) = default;
};
struct UpsertView {
    std::string view_id;
    std::string name;
    std::string filter_json;
    std::string sort_json;
    std::string column_layout_json;
    friend bool operator==(const UpsertView&, const UpsertView&) = default;
};
struct CellEntry {
    std::string field_id;
    TypedCellValue value;
    friend bool operator==(const CellEntry&, const CellEntry&) = default;
};
struct RecordCells {
    std::string record_id;
    std::vector<CellEntry> cells;
    friend bool operator==(const RecordCells&, const RecordCells&) = default;
};
struct UpsertCells {
    std::string table_id;
    std::vector<RecordCells> records;
    friend bool operator==(const UpsertCells&, const UpsertCells&) = default;
};
// A whole dashboard definition as the definition writer wrote it (compact JSON text; the model
// cannot see the dashboard records), sent as the operation's "interface" object.
struct UpsertInterface {
    std::string definition_json;
    friend bool operator==(const UpsertInterface&, const UpsertInterface&) = default;
};
struct DeleteInterface {
    std::string interface_id;
    friend bool operator==(const DeleteInterface&, const DeleteInterface&) = default;
};
}  // namespace sync_payload

// Tagged by "kind": "upsert_table", "upsert_field", "delete_field", "upsert_view",
// "upsert_cells", "upsert_interface", "delete_interface".
struct SyncOperationPayload {
    std::variant<sync_payload::UpsertTable, sync_payload::UpsertField, sync_payload::DeleteField,
                 sync_payload::UpsertView, sync_payload::UpsertCells,
                 sync_payload::UpsertInterface, sync_payload::DeleteInterface>
        payload;
    std::string_view kind() const noexcept;
    friend bool operator==(const SyncOperationPayload&, const SyncOperationPayload&) = default;
};

struct SyncOperation {
    std::string id;
    std::string idempotency_key;
    std::string workspace_id;
    std::optional<std::string> table_id;
    std::string actor_id;
    std::optional<std::string> parent_commit_id;
    std::optional<std::string> commit_id;
    std::int64_t created_at_utc_ms = 0;
    SyncOperationPayload payload;
    friend bool operator==(const SyncOperation&, const SyncOperation&) = default;
};

// Compact JSON in key order; absent optional members are left out; the field type of a field
// payload is written by write_field_type_text and cell values by write_cell_value_json.
std::string sync_operation_to_json_text(const SyncOperation& op);

// A table with its fields in table order.
struct SyncTable {
    std::string id;
    std::string name;
    std::vector<Field> fields;
};

// Operation ids are the commit id, "_op" and the operation's 0-based index.
SyncOperation build_upsert_view_operation(std::string_view workspace_id, const SyncCommit& commit,
                                          std::string_view table_id, std::string_view view_id,
                                          std::string_view view_name, std::string_view filter_json,
                                          std::string_view sort_json);
SyncOperation build_upsert_table_operation(std::string_view workspace_id, const SyncCommit& commit,
                                           std::string_view table_id, std::string_view table_name);
// "upsert_table" then one "upsert_field" per field, positions 0, 1, ...
std::vector<SyncOperation> build_table_create_operations(std::string_view workspace_id,
                                                         const SyncCommit& commit,
                                                         const SyncTable& table);
std::vector<SyncOperation> build_delete_field_operations(std::string_view workspace_id,
                                                         const SyncCommit& commit,
                                                         std::string_view table_id,
                                                         std::span<const std::string> field_ids);

// The change a record-cells builder turns into "upsert_cells" operations.
struct SyncChangeContext {
    std::string workspace_id;
    SyncCommit commit;
    std::string table_id;
};
using RecordCellsBuilder = std::function<std::vector<SyncOperation>(
    const SyncChangeContext&, const sync_payload::RecordCells&)>;

// One "upsert_cells" operation holding the record's cells, numbered 0.
std::vector<SyncOperation> build_record_cells_operation(const SyncChangeContext& context,
                                                        const sync_payload::RecordCells& change);

// Each (record, value) pair becomes a one-cell change handed to `builder`; the resulting
// operations are renumbered in input order.
std::vector<SyncOperation> build_field_cells_operations(
    const SyncChangeContext& context, std::string_view field_id,
    std::span<const std::pair<std::string, TypedCellValue>> values,
    const RecordCellsBuilder& builder = build_record_cells_operation);

// Rewrites ids and idempotency keys to the commit id, "_op" and the list index.
void renumber_operation_ids(const SyncCommit& commit, std::vector<SyncOperation>& operations);

// The sync store's check of a whole operation, with an optional expected workspace id.
using SyncOperationCheck = std::function<std::expected<void, StorageError>(
    const SyncOperation&, std::optional<std::string_view>)>;

// AuthorizationRevoked when the operation belongs to another workspace; InvalidValue
// "workspace" when the expected id is not 1 to 64 ASCII letters, digits, "-" or "_"; then the
// store's check.
std::expected<void, StorageError> check_operation_for_workspace(
    const SyncOperation& op, std::string_view expected_workspace_id,
    const SyncOperationCheck& check);
// InvalidValue "workspace" unless the operation's workspace id follows the id rule; then the
// store's check without an expected workspace.
std::expected<void, StorageError> check_operation_workspace(const SyncOperation& op,
                                                            const SyncOperationCheck& check);

}  // namespace zevadev::model
