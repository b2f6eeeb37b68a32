#pragma once

// Opening the registry's active local workspace: read (or create) "workspaces.json", take the
// workspace's data key from the credential store (made there on first use), open and migrate the
// encrypted database, and hand the writer and a reader over as the command layer's open
// workspace, so that every later read and write goes through its frame.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_cloud {
class OpenedCloudWorkspace;
}

namespace zevadev::desktop_runtime {
struct AccessState;
}

namespace zevadev::app {

struct OpenedWorkspace {
    std::string id;  // the registry entry's id
    std::string name;
    std::string store_workspace_id;  // the database's own workspace row
    std::filesystem::path database;
    desktop_runtime::OpenWorkspace workspace;  // writer (GuardedStore) and reader (GuardedReader)
    std::vector<storage::TableListEntry> tables;  // in creation order
    // Set by the opening of a cloud workspace; the shell takes it to start the workspace's run
    // budget controller. None for a local workspace.
    std::shared_ptr<desktop_cloud::OpenedCloudWorkspace> cloud;
};

// Why a workspace did not open, as the window says it: a headline and the reason.
struct WorkspaceOpenError {
    std::string title;
    std::string detail;
};

// Runs on any thread; touches only the data folder and the process-wide credential store. The
// table list is read through the command frame under `access`. With `workspace_id` that entry
// becomes the registry's active one first (a switch); an id the registry does not hold opens
// nothing.
std::expected<OpenedWorkspace, WorkspaceOpenError> open_local_workspace(
    const std::filesystem::path& data_folder, const desktop_runtime::AccessState& access,
    const std::optional<std::string>& workspace_id = std::nullopt);

// The workspace's tables in creation order, read through the command frame; the error is the
// text the sidebar shows.
std::expected<std::vector<storage::TableListEntry>, std::string> load_table_list(
    desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& access,
    const std::string& store_workspace_id);

// Closes one connection of the open workspace in place. The caller holds the handle's lock and
// nothing uses the handle afterwards. The last connection to close checkpoints the log and
// removes the "-wal" and "-shm" files; a read-only one cannot, so the writer closes last.
void close_store_handle(storage::StoreHandle& handle) noexcept;

}  // namespace zevadev::app
