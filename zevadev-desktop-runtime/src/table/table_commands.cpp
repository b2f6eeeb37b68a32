/*
 * Creates, renames and deletes tables in a workspace, and answers each of these changes with the
 * table list read straight after it. The three share one helper that runs the change and the list
 * read inside a single run_command call with the Edit capability. The webhook command changes
 * nothing: its callback returns a fixed error telling the user to sync the workspace first.
 */
#include "zevadev/desktop_runtime/table/table_commands.hpp"

#include <type_traits>
#include <utility>

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime {

namespace {

// Runs `change(store)` and then reads the workspace's table list; a list failure after a committed
// change is the command's failure, and the change stays.
template <class Change>
auto change_then_list(OpenWorkspace& workspace, const AccessState& access, Change&& change) {
    using Value = typename std::invoke_result_t<Change&, const storage::StoreHandle&>::value_type;
    // The change's success value travels in a pair next to the list, so the change must return an
    // expected with a value type that a pair can hold, which rules out void.
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store)
                           -> std::expected<std::pair<Value, std::vector<storage::TableListEntry>>,
                                            model::StorageError> {
                           auto changed = change(store);
                           if (!changed) return std::unexpected(std::move(changed.error()));
                           auto tables = storage::list_tables(store, store.workspace_id());
                           if (!tables) return std::unexpected(std::move(tables.error()));
                           return std::pair{std::move(*changed), std::move(*tables)};
                       });
}

}  // namespace

std::expected<CreatedTable, CommandError> create_table_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::optional<std::string> name) {
    auto result = change_then_list(workspace, access, [&](const storage::StoreHandle& store) {
        // The move gives up the captured name, so this callback counts on being run once.
        return storage::create_table(store, std::move(name));
    });
    if (!result) return std::unexpected(std::move(result.error()));
    // Reached only when both the creation and the list read succeeded; a failed list read returns
    // above, before the notification and the event.
    notify_change(workspace);
    telemetry::capture_event_if_enabled(telemetry::events::TableCreated{});
    return CreatedTable{std::move(result->first), std::move(result->second)};
}

std::expected<std::vector<storage::TableListEntry>, CommandError> rename_table_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string name) {
    auto result = change_then_list(
        workspace, access,
        [&](const storage::StoreHandle& store) -> std::expected<bool, model::StorageError> {
            auto ok = storage::rename_table(store, table_id, name);
            if (!ok) return std::unexpected(std::move(ok.error()));
            // The value is only a filler for the helper's pair, and the caller gets just the list.
            return true;
        });
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(result->second);
}

std::expected<DeletedTable, CommandError> delete_table_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::string table_id) {
    auto result = change_then_list(workspace, access, [&](const storage::StoreHandle& store) {
        return storage::remove_table(store, table_id);
    });
    if (!result) return std::unexpected(std::move(result.error()));
    // The first part is what the removal returned, and the second is the list as it stands without
    // the removed table.
    return DeletedTable{std::move(result->first), std::move(result->second)};
}

std::expected<void, CommandError> webhook_table_command(OpenWorkspace& workspace,
                                                        const AccessState& access) {
    // Static storage lets the callback below use the error without capturing it.
    static constexpr UserError kNeedsCloud{
        "ZEVADEV_WEBHOOK_NEEDS_CLOUD", "Sync this workspace to Cloud to add rows from a webhook."};
    // Although the store is not used, the call still goes through run_command, so it is made under
    // the ManageIntegrations capability like a real integration change.
    return run_command(workspace, access, WorkspaceCapability::ManageIntegrations,
                       [](const storage::StoreHandle&) -> std::expected<void, UserError> {
                           return std::unexpected(kNeedsCloud);
                       });
}

}  // namespace zevadev::desktop_runtime
