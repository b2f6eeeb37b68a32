/*
 * Opening runs as a chain in which each step needs the one before: registry entry, credential
 * store, data key, writer, reader, table list. The first step that fails ends the chain with a
 * headline and a reason for the window. Only when all have succeeded is the open workspace
 * returned, with both connections inside their guarded wrappers. Closing is separate and works on
 * one connection at a time.
 */
#include "store/local_workspace.hpp"

#include <algorithm>

#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::app {
namespace {

constexpr std::string_view kCannotUnlock = "This workspace can't be unlocked";

WorkspaceOpenError store_error(std::string title, const model::StorageError& e) {
    return {std::move(title), "The store reported: " + e.display() + "."};
}

}  // namespace

std::expected<std::vector<storage::TableListEntry>, std::string> load_table_list(
    desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& access,
    const std::string& store_workspace_id) {
    // The query runs inside the command frame with the Read capability, so `access` is applied to
    // this first read as to later ones. Errors of the frame and of the query both leave as display
    // text.
    auto tables =
        desktop_runtime::run_command(workspace, access, desktop_runtime::WorkspaceCapability::Read,
                                     [&](const storage::StoreHandle& store) {
                                         return storage::list_tables(store, store_workspace_id);
                                     });
    if (!tables) return std::unexpected(tables.error().display());
    return std::move(*tables);
}

std::expected<OpenedWorkspace, WorkspaceOpenError> open_local_workspace(
    const std::filesystem::path& data_folder, const desktop_runtime::AccessState& access,
    const std::optional<std::string>& workspace_id) {
    auto registry = storage::load_workspace_registry(data_folder);
    if (!registry)
        return std::unexpected(store_error("Your workspaces couldn't be read", registry.error()));
    if (workspace_id) {
        auto wanted = std::find_if(registry->entries.begin(), registry->entries.end(),
                                   [&](const auto& e) { return e.id == *workspace_id; });
        // A native entry is refused with the same message as an unknown id, before anything in the
        // registry is changed.
        if (wanted == registry->entries.end() || wanted->is_native())
            return std::unexpected(WorkspaceOpenError{
                "No workspace to open", "The workspace list no longer holds that workspace."});
        // Switching to the entry that is already active writes nothing.
        if (!wanted->is_active) {
            // The same pass sets the wanted entry and clears the others: with A active and B
            // wanted, A becomes false and B true. The registry is saved before the database is
            // opened, so the switch stays in force even if a later step fails.
            for (auto& e : registry->entries) e.is_active = e.id == *workspace_id;
            if (auto saved = storage::save_workspace_registry(*registry, data_folder); !saved)
                return std::unexpected(
                    store_error("Your workspaces couldn't be saved", saved.error()));
        }
    }
    // After a switch this search runs on the updated flags; without an id it takes the first entry
    // marked active.
    auto active = std::find_if(registry->entries.begin(), registry->entries.end(),
                               [](const auto& e) { return e.is_active; });
    if (active == registry->entries.end())
        return std::unexpected(WorkspaceOpenError{"No workspace to open",
                                                  "The workspace list has no active workspace."});
    const storage::WorkspaceEntry entry = *active;
    const std::string account = storage::data_key_account(entry);

    // Ask the credential store first, so that a missing keyring is named as such rather than
    // as a store error: without it the key can be neither read nor made.
    auto keyring = storage::keyring_entry(account);
    if (!keyring)
        return std::unexpected(WorkspaceOpenError{
            std::string(kCannotUnlock),
            "No credential store is available, so the workspace's key can't be read."});
    // Only the error of this read counts. Its value is dropped, since the key is fetched or made
    // further down.
    if (auto probe = keyring->read(); !probe) {
        const auto& err = probe.error();
        // The two states the user can mend get an instruction; any other kind passes on the
        // store's own message.
        std::string why =
            err.kind == platform::CredentialErrorKind::Unavailable
                ? "No Secret Service is running on this desktop, so the workspace's key can't be "
                  "read or created. Start the desktop's keyring service and open Zevadev again."
            : err.kind == platform::CredentialErrorKind::Locked
                ? "The desktop's keyring is locked. Unlock it and open Zevadev again."
                : "The desktop's keyring answered with an error: " + err.message + ".";
        return std::unexpected(WorkspaceOpenError{std::string(kCannotUnlock), std::move(why)});
    }

    auto key = storage::get_or_create_data_key(account, entry.path);
    if (!key) return std::unexpected(store_error(std::string(kCannotUnlock), key.error()));
    auto writer = storage::open_workspace_database(entry.path, key->view());
    if (!writer)
        return std::unexpected(store_error("The workspace couldn't be opened", writer.error()));
    // The reader is derived from the open writer, so the writer has to be opened first and must
    // not be moved away yet.
    auto reader = storage::open_read_only(*writer);
    if (!reader)
        return std::unexpected(store_error("The workspace couldn't be opened", reader.error()));

    OpenedWorkspace opened;
    opened.id = entry.id;
    opened.name = entry.name;
    // This has to be read before the writer is moved into its guarded wrapper below.
    opened.store_workspace_id = writer->workspace_id();
    opened.database = entry.path;
    opened.workspace.writer = std::make_shared<storage::GuardedStore>(std::move(*writer));
    opened.workspace.reader = std::make_shared<desktop_runtime::GuardedReader>(std::move(*reader));
    // Both connections must be in place by now, because the list is read through the assembled
    // workspace and not through the bare handles.
    auto tables = load_table_list(opened.workspace, access, opened.store_workspace_id);
    if (!tables)
        return std::unexpected(WorkspaceOpenError{"The workspace's tables couldn't be read",
                                                  "The store reported: " + tables.error() + "."});
    opened.tables = std::move(*tables);
    // The end-to-end test counts the words "workspace opened" in the log to learn that a start
    // succeeded, so keep them, and keep this line after the last step that can fail.
    desktop_runtime::telemetry::append_log_line("[zevadev] workspace opened tables=" +
                                                std::to_string(opened.tables.size()));
    return opened;
}

void close_store_handle(storage::StoreHandle& handle) noexcept {
    // Assigning an empty handle releases the old one: key wiped, descriptor and connection closed.
    handle = storage::StoreHandle(std::string(), nullptr, platform::UniqueFd(), std::nullopt,
                                  handle.is_reader());
}

}  // namespace zevadev::app
