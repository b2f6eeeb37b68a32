#pragma once

// Opening the registry's active local workspace: read (or create) "workspaces.json", take the
// workspace's data key from the credential store (made there on first use), open and migrate the
// encrypted database, and pair the writer with a reader.

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zevadev::app {

// A store handle behind the lock that guards its connection.
struct SharedStore {
    explicit SharedStore(storage::StoreHandle h) : handle(std::move(h)) {}
    std::mutex lock;
    storage::StoreHandle handle;
};

struct OpenedWorkspace {
    std::string id;    // the registry entry's id
    std::string name;
    std::string store_workspace_id;  // the database's own workspace row
    std::filesystem::path database;
    std::shared_ptr<SharedStore> writer;
    std::shared_ptr<SharedStore> reader;
    std::vector<storage::TableListEntry> tables;
};

// Why a workspace did not open, as the window says it: a headline and the reason.
struct WorkspaceOpenError {
    std::string title;
    std::string detail;
};

// Runs on any thread; touches only the data folder and the process-wide credential store.
std::expected<OpenedWorkspace, WorkspaceOpenError> open_local_workspace(
    const std::filesystem::path& data_folder);

}  // namespace zevadev::app
