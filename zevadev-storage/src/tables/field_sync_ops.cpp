/*
 * Turns the deletion of fields into operations for the sync queue, tied to the commit that deleted
 * them. A single field takes the same path as a list of one.
 */
#include "zevadev/storage/tables/field_sync_ops.hpp"

#include "zevadev/model/sync_operation.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<void, StorageError> queue_field_delete_operations(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<std::string>& field_ids) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // Without a workspace mode row, or with a workspace that is local only, there is nothing to
    // sync; that counts as success, so callers need not test the mode themselves.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    std::vector<PendingOperation> operations;
    for (auto& op : model::build_delete_field_operations(
             (*mode)->workspace_id, sync_commit_of(commit), table_id, field_ids)) {
        operations.emplace_back(std::move(op));
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

std::expected<void, StorageError> queue_field_delete_operation(sqlite3* db, const CommitRow& commit,
                                                               std::string_view table_id,
                                                               std::string_view field_id) {
    return queue_field_delete_operations(db, commit, table_id, {std::string(field_id)});
}

}  // namespace zevadev::storage
