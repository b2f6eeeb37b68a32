/*
 * Writes sync operations to the sync_outbox table as pending rows, each linked to the one before
 * it. queue_commit_operations is the entry for a commit: it skips workspaces that do not sync,
 * numbers and chains the operations, and passes them to enqueue_sync_operation, which checks and
 * inserts them. Neither opens a transaction, so the caller's transaction is what ties the rows to
 * the data change they describe.
 */
#include "zevadev/storage/tables/sync_queue.hpp"

#include <cctype>

#include "sql.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The short id rule of cloud identities: 1 to 64 ASCII letters, digits, "-" and
// "_".
bool is_cloud_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
    // can give for bytes above 127.
    for (unsigned char c : id) {
        if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    }
    return true;
}

}  // namespace

std::expected<bool, StorageError> workspace_syncs(sqlite3* db) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    return mode->has_value() && (*mode)->mode != DataMode::local_only;
}

std::expected<std::optional<std::string>, StorageError> latest_outbox_id(sqlite3* db) {
    // Newest means last inserted, hence rowid. Sorting by id would not work, as text puts "_op10"
    // before "_op2".
    auto st = Statement::prepare(db, "SELECT id FROM sync_outbox ORDER BY rowid DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

std::string pending_operation_json(const PendingOperation& pending) {
    std::string text = model::sync_operation_to_json_text(pending.operation);
    if (!pending.payload) return text;
    // A raw payload replaces the one the operation writer produced, while the rest of the envelope
    // stays as written.
    auto value = platform::json::parse(text);
    ZV_ASSERT(value.has_value(), "the operation writer gives JSON");
    value->set("payload", *pending.payload);
    return platform::json::to_compact(*value);
}

// Fills in neither id, idempotency key nor parent; queue_commit_operations sets those.
PendingOperation raw_commit_operation(const model::SyncCommit& commit,
                                      std::string_view workspace_id, std::string_view table_id,
                                      platform::json::Value payload) {
    model::SyncOperation op;
    op.workspace_id = std::string(workspace_id);
    op.table_id = std::string(table_id);
    op.actor_id = commit.actor_id;
    op.commit_id = commit.id;
    op.created_at_utc_ms = commit.created_at_utc_ms;
    return PendingOperation(std::move(op), std::move(payload));
}

std::expected<void, StorageError> enqueue_sync_operation(
    sqlite3* db, const std::vector<PendingOperation>& pending) {
    auto st = Statement::prepare(db,
                                 "INSERT INTO sync_outbox (id, workspace_id, idempotency_key, "
                                 "payload_json, "
                                 "local_commit_id, created_at_utc_ms, push_state, push_attempts) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', 0)");
    if (!st) return std::unexpected(st.error());
    // One prepared statement serves all rows. An entry that fails ends the loop with the earlier
    // rows already inserted, so the caller must not commit after an error.
    for (const auto& entry : pending) {
        const model::SyncOperation& op = entry.operation;
        if (!is_cloud_id(op.workspace_id)) {
            return std::unexpected(StorageError::invalid_value("workspace"));
        }
        if (op.idempotency_key.empty() || op.idempotency_key.size() > 256) {
            return std::unexpected(StorageError::invalid_value("idempotency key"));
        }
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        st->reset();
        Result<void> ok;
        if (!(ok = st->bind_text(1, op.id)) || !(ok = st->bind_text(2, op.workspace_id)) ||
            !(ok = st->bind_text(3, op.idempotency_key)) ||
            !(ok = st->bind_text(4, pending_operation_json(entry))) ||
            !(ok = st->bind_optional_text(5, op.commit_id)) ||
            !(ok = st->bind_int64(6, op.created_at_utc_ms)) || !(ok = st->run())) {
            return ok;
        }
    }
    return {};
}

std::expected<void, StorageError> queue_commit_operations(
    sqlite3* db, const CommitRow& commit, std::vector<PendingOperation> operations) {
    auto syncs = workspace_syncs(db);
    if (!syncs) return std::unexpected(syncs.error());
    if (!*syncs || operations.empty()) return {};
    auto parent = latest_outbox_id(db);
    if (!parent) return std::unexpected(parent.error());
    std::optional<std::string> previous = *parent;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        model::SyncOperation& op = operations[i].operation;
        // Ids derive from the commit and the position. For commit c2 after outbox row c1_op0, two
        // operations become c2_op0 with parent c1_op0 and c2_op1 with parent c2_op0. Despite its
        // name, parent_commit_id holds an operation id; it is empty when the outbox has no rows.
        op.id = commit.id + "_op" + std::to_string(i);
        op.idempotency_key = op.id;
        op.parent_commit_id = previous;
        op.commit_id = commit.id;
        previous = op.id;
    }
    return enqueue_sync_operation(db, operations);
}

}  // namespace zevadev::storage
