#pragma once

// Queuing the sync operations of a table edit in the outbox, inside the edit's
// transaction. The least of the sync store that table edits need: the newest
// outbox id and the insert of pending operations (the data mode is read by
// read_workspace_data_mode of the store core).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/workspace_row.hpp"

struct sqlite3;

namespace zevadev::storage {

struct CommitRow;

// True when the workspace has a sync state whose mode is not local_only.
std::expected<bool, model::StorageError> workspace_syncs(sqlite3* db);

// The id of the newest outbox row, or none.
std::expected<std::optional<std::string>, model::StorageError> latest_outbox_id(sqlite3* db);

// An operation to queue. `payload`, when set, is written in place of the
// operation's own payload: the kinds the model's payload does not carry
// ("delete_view", "delete_records").
struct PendingOperation {
    model::SyncOperation operation;
    std::optional<platform::json::Value> payload;

    PendingOperation(model::SyncOperation op) : operation(std::move(op)) {}  // NOLINT
    PendingOperation(model::SyncOperation op, platform::json::Value raw)
        : operation(std::move(op)), payload(std::move(raw)) {}
};

// The outbox JSON of an operation.
std::string pending_operation_json(const PendingOperation& pending);

// Inserts one pending outbox row per operation, in order.
std::expected<void, model::StorageError> enqueue_sync_operation(
    sqlite3* db, const std::vector<PendingOperation>& operations);

// An operation of the commit that carries `payload` as it is.
PendingOperation raw_commit_operation(const model::SyncCommit& commit,
                                      std::string_view workspace_id, std::string_view table_id,
                                      platform::json::Value payload);

// Numbers the operations of one commit ("<commit id>_op<n>", also the
// idempotency key), chains their parents from the newest outbox row on and
// queues them; nothing when the workspace does not sync.
std::expected<void, model::StorageError> queue_commit_operations(
    sqlite3* db, const CommitRow& commit, std::vector<PendingOperation> operations);

}  // namespace zevadev::storage
