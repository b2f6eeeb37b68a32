/*
 * Runs table commands (create, rename, delete, load, import) inside a role-fenced edit, and wakes
 * the push side after a change. Create, rename and delete share change_then_list, which makes the
 * change and reads the new table list in the same edit, so the caller gets both from one call.
 * Load asks only for Read and wakes nothing; import asks for Edit and wakes the push when it
 * succeeds.
 */
#include "zevadev/desktop_cloud/fenced_tables.hpp"

#include <utility>

#include "zevadev/desktop_cloud/push_wake_signal.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_cloud {

namespace {

using desktop_runtime::CommandError;
using desktop_runtime::WorkspaceCapability;

void wake_push(const FencedWorkspace& workspace) {
    // The signal is optional; without one the change stands and nobody is woken.
    if (workspace.push_wake_signal) workspace.push_wake_signal->set();
}

// The change and then the table list, in one fenced edit; a list failure after the change is
// the call's failure, and the change stays (and is pushed).
template <class Change>
auto change_then_list(const FencedWorkspace& workspace, Change&& change) {
    using Value = typename std::invoke_result_t<Change&, const storage::StoreHandle&>::value_type;
    // Lives outside the callback because the result alone cannot tell a failed change from a
    // failed listing. If a table is created and the listing then fails, the result is an error but
    // changed is true, so the push is still woken.
    bool changed = false;
    auto result = run_role_fenced_edit(
        workspace, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store)
            -> std::expected<std::pair<Value, std::vector<storage::TableListEntry>>,
                             model::StorageError> {
            // The change must return an expected with a non-void value, since that value becomes
            // the first half of the pair.
            auto done = change(store);
            if (!done) return std::unexpected(std::move(done.error()));
            changed = true;
            auto tables = storage::list_tables(store, store.workspace_id());
            if (!tables) return std::unexpected(std::move(tables.error()));
            return std::pair{std::move(*done), std::move(*tables)};
        });
    if (changed) wake_push(workspace);
    return result;
}

}  // namespace

std::expected<desktop_runtime::CreatedTable, CommandError> fenced_create_table(
    const FencedWorkspace& workspace, std::optional<std::string> name) {
    auto result = change_then_list(workspace, [&](const storage::StoreHandle& store) {
        // Moves the name out of the enclosing function, so the change can run only once.
        return storage::create_table(store, std::move(name));
    });
    if (!result) return std::unexpected(std::move(result.error()));
    return desktop_runtime::CreatedTable{std::move(result->first), std::move(result->second)};
}

std::expected<std::vector<storage::TableListEntry>, CommandError> fenced_rename_table(
    const FencedWorkspace& workspace, const std::string& table_id, const std::string& name) {
    // Rename has no value to hand back, so success is turned into true to fill the pair; only the
    // table list is returned to the caller.
    auto result = change_then_list(
        workspace,
        [&](const storage::StoreHandle& store) -> std::expected<bool, model::StorageError> {
            auto ok = storage::rename_table(store, table_id, name);
            if (!ok) return std::unexpected(std::move(ok.error()));
            return true;
        });
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(result->second);
}

std::expected<desktop_runtime::DeletedTable, CommandError> fenced_delete_table(
    const FencedWorkspace& workspace, const std::string& table_id) {
    auto result = change_then_list(workspace, [&](const storage::StoreHandle& store) {
        return storage::remove_table(store, table_id);
    });
    if (!result) return std::unexpected(std::move(result.error()));
    return desktop_runtime::DeletedTable{std::move(result->first), std::move(result->second)};
}

std::expected<std::optional<storage::TableDefinition>, CommandError> fenced_load_table(
    const FencedWorkspace& workspace, const std::string& table_id) {
    // The result is passed through as it is, so an empty optional from storage reaches the caller
    // as a success, apart from an error.
    return run_role_fenced_edit(
        workspace, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) { return storage::load_table(store, table_id); });
}

std::expected<desktop_runtime::ImportResult, CommandError> run_fenced_import_apply(
    const FencedWorkspace& workspace, desktop_runtime::ImportService& imports,
    desktop_runtime::PreparedImport& job, const std::string& table_id,
    const std::vector<desktop_runtime::ImportMapping>& mappings) {
    auto result = run_role_fenced_edit(
        workspace, WorkspaceCapability::Edit, [&](const storage::StoreHandle& store) {
            return imports.apply_prepared_import(store, job, table_id, mappings,
                                                 desktop_runtime::ImportRunSetting::FollowTable);
        });
    // Unlike change_then_list, this wakes the push only when the whole edit succeeded; an import
    // that returns an error sends no signal.
    if (result) wake_push(workspace);
    return result;
}

}  // namespace zevadev::desktop_cloud
