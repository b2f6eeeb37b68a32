/*
 * Creates, duplicates, saves and deletes dashboards, which are stored as interfaces. Each body
 * prepares a commit row through dashboard_commit and hands it to the same storage call that
 * changes the interface, so the change and its record travel together. Creation is the one body
 * that opens a transaction here. The functions ending in _command run these bodies through
 * run_command under the Edit capability, and the first error met ends the work.
 */
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"

#include "zevadev/query/interface_edit.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime {

using model::StorageError;

// Marks the change as view_changed and puts the dashboard's table in the scope; a dashboard
// without a table leaves the scope as constructed. This only prepares the row, and the callers
// pass it on to be written with their change.
std::expected<storage::CommitRow, StorageError> dashboard_commit(
    const storage::StoreHandle& store, std::string message,
    const std::optional<std::string>& table_id) {
    storage::CommitScope scope;
    if (table_id) scope.table_ids = {*table_id};
    return storage::prepare_desktop_commit(store, false, std::move(message),
                                           storage::CommitKind::view_changed, std::move(scope), {},
                                           false);
}

std::expected<std::string, StorageError> create_dashboard(const storage::StoreHandle& store,
                                                          std::optional<std::string> table_id) {
    const std::string workspace_id = store.workspace_id();
    // Prepared before the transaction begins, so a failure here or in new_interface leaves nothing
    // to roll back.
    auto commit = dashboard_commit(store, "Create dashboard", table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto interface = query::new_interface(workspace_id, table_id, std::nullopt, std::nullopt);
    if (!interface) return std::unexpected(std::move(interface.error()));
    auto tx = storage::Transaction::begin(store.connection());
    if (!tx) return std::unexpected(std::move(tx.error()));
    // A return between begin and commit drops tx, and the write is rolled back with it.
    if (auto ok = storage::write_interface(store.connection(), workspace_id, *interface, *commit);
        !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = tx->commit(); !ok) return std::unexpected(std::move(ok.error()));
    // The id is handed out only after the commit has succeeded, so a caller never gets one for a
    // dashboard that was not stored.
    return interface->id;
}

std::expected<std::string, StorageError> duplicate_dashboard(const storage::StoreHandle& store,
                                                             std::string_view interface_id) {
    const std::string workspace_id = store.workspace_id();
    auto source = storage::load_interface_checked(store, workspace_id, interface_id);
    if (!source) return std::unexpected(std::move(source.error()));
    // Takes over the loaded interface as the base of the copy, so whatever is not replaced below
    // stays as it was in the source.
    Interface copy = std::move(source->interface);
    auto id = query::new_interface_entity_id("iface");
    if (!id) return std::unexpected(std::move(id.error()));
    // The new id makes the copy a dashboard of its own; with the old one the save would address
    // the source.
    copy.id = std::move(*id);
    copy.name = query::copy_name(copy.name);
    // The pages came over with the ids of the source and need fresh ones too. One failure gives up
    // the whole copy, before anything has been saved.
    for (auto& page : copy.pages)
        if (auto ok = query::assign_fresh_page_ids(page); !ok)
            return std::unexpected(std::move(ok.error()));
    auto commit = dashboard_commit(store, "Duplicate dashboard", copy.table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    // The copy has not been stored yet, so there is no revision to expect and std::nullopt is
    // passed.
    auto saved = storage::save_interface(store, workspace_id, copy, std::nullopt, *commit);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return saved->interface.id;
}

// Returns the revision that results from the save. A caller that goes on to save or delete the
// same dashboard should pass this one as expected_revision in place of the one it held before.
std::expected<std::string, StorageError> save_dashboard(
    const storage::StoreHandle& store, const Interface& interface,
    const std::optional<std::string>& expected_revision) {
    const std::string workspace_id = store.workspace_id();
    auto commit = dashboard_commit(store, "Save dashboard", interface.table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto saved =
        storage::save_interface(store, workspace_id, interface, expected_revision, *commit);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::move(saved->revision);
}

// Here expected_revision is not optional: a delete has to name the revision it is based on, while
// a save may leave it out.
std::expected<void, StorageError> delete_dashboard(const storage::StoreHandle& store,
                                                   std::string_view interface_id,
                                                   std::string_view expected_revision) {
    const std::string workspace_id = store.workspace_id();
    // Only the row's table: a definition this version cannot read can still be deleted.
    auto table_id = storage::stored_interface_table_id(store, workspace_id, interface_id);
    if (!table_id) return std::unexpected(std::move(table_id.error()));
    auto commit = dashboard_commit(store, "Delete dashboard", *table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    return storage::delete_stored_interface(store, workspace_id, interface_id, expected_revision,
                                            *commit);
}

// table_id may be empty, and it reaches both the scope of the commit and the new interface.
std::expected<std::string, CommandError> create_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, std::optional<std::string> table_id) {
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return create_dashboard(store, table_id);
                       });
}

std::expected<std::string, CommandError> duplicate_dashboard_command(OpenWorkspace& workspace,
                                                                     const AccessState& access,
                                                                     std::string interface_id) {
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return duplicate_dashboard(store, interface_id);
                       });
}

std::expected<std::string, CommandError> save_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, Interface interface,
    std::optional<std::string> expected_revision) {
    auto saved = run_command(
        workspace, access, WorkspaceCapability::Edit, [&](const storage::StoreHandle& store) {
            return save_dashboard(store, interface, expected_revision);
        });
    // Called once the frame has returned, and only on success, so a refused or failed save sends
    // no signal from here.
    if (saved) notify_change(workspace);
    return saved;
}

std::expected<void, CommandError> delete_dashboard_command(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           std::string interface_id,
                                                           std::string expected_revision) {
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return delete_dashboard(store, interface_id, expected_revision);
                       });
}

}  // namespace zevadev::desktop_runtime
