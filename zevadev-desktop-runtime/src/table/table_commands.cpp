#include "zevadev/desktop_runtime/table/table_commands.hpp"

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {

std::expected<CreatedTable, CommandError> create_table_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::optional<std::string> name) {
    auto result = run_command(
        workspace, access, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) -> std::expected<CreatedTable, model::StorageError> {
            auto table = storage::new_table_definition(store, std::move(name));
            if (!table) return std::unexpected(std::move(table.error()));
            storage::CommitScope scope;
            scope.table_ids = {table->id};
            storage::CommitSummary summary;
            summary.fields_added = table->fields.size();
            auto commit = storage::prepare_desktop_commit(store, false, "Create table",
                                                          storage::CommitKind::table_created,
                                                          std::move(scope), summary, true);
            if (!commit) return std::unexpected(std::move(commit.error()));
            const std::string& workspace_id = store.workspace_id();
            if (auto ok = storage::create_table(store, workspace_id, *table, *commit); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            auto tables = storage::list_tables(store, workspace_id);
            if (!tables) return std::unexpected(std::move(tables.error()));
            return CreatedTable{table->id, std::move(*tables)};
        });
    if (result) {
        notify_change(workspace);
        telemetry::capture_event_if_enabled(telemetry::events::TableCreated{});
    }
    return result;
}

std::expected<void, CommandError> webhook_table_command(OpenWorkspace& workspace,
                                                        const AccessState& access) {
    static constexpr UserError kNeedsCloud{
        "ZEVADEV_WEBHOOK_NEEDS_CLOUD", "Sync this workspace to Cloud to add rows from a webhook."};
    return run_command(workspace, access, WorkspaceCapability::ManageIntegrations,
                       [](const storage::StoreHandle&) -> std::expected<void, UserError> {
                           return std::unexpected(kNeedsCloud);
                       });
}

}  // namespace zevadev::desktop_runtime
