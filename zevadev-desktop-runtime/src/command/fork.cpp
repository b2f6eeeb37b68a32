/*
 * Forks a table from one of its commits under the Edit capability and returns the new table's id,
 * a notice and the workspace's table list. A storage error from either step becomes the command's
 * error.
 */
#include "zevadev/desktop_runtime/command/fork.hpp"

#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

std::expected<ForkResult, CommandError> fork_table_version(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           std::string table_id,
                                                           std::string commit_id, ForkRows rows) {
    return run_command(
        workspace, access, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<ForkResult, model::StorageError> {
            auto done = storage::fork_table_from_version(store, table_id, commit_id, rows);
            if (!done) return std::unexpected(done.error());
            // Listed after the fork and through the same store handle, so the list reflects the
            // tables as the fork left them.
            auto tables = storage::list_tables(store, store.workspace_id());
            if (!tables) return std::unexpected(tables.error());
            return ForkResult{std::move(*tables), std::move(done->new_table_id),
                              std::move(done->notice)};
        });
}

}  // namespace zevadev::desktop_runtime
