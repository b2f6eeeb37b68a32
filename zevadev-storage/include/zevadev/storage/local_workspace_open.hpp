#pragma once

// Opening a workspace of the local registry for the window: its key, a writer
// and a reader handle on its database, the switch recorded in the registry (the
// one active entry, its last-opened time) and the snapshot retention its upkeep
// will apply.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/snapshot_retention.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

struct OpenLocalWorkspace {
    WorkspaceEntry entry;                        // as written back to the registry
    std::optional<SnapshotRetention> retention;  // 7/30/30 unless the entry has a cloud binding
    StoreHandle writer;
    StoreHandle reader;  // a second read-write connection the window reads through
};

// What the open tells the rest of the program; both optional.
struct LocalOpenObserver {
    // A key or first-open failure as a handled exception of kind "store_open"
    // with its code name.
    std::function<void(std::string_view kind, std::string_view code_name)> report_handled;
    // The event "workspace_opened" with its "kind" ("local"); called only when
    // telemetry is on.
    std::function<void(std::string_view event, std::string_view kind)> capture_event;
};

// The short code name of an error for counting broken stores; none for
// AuthorizationRevoked.
std::optional<std::string> storage_error_code_name(const model::StorageError& error);

// "INSERT … ON CONFLICT DO UPDATE" of the store's `sync_workspace_state` row.
std::expected<void, model::StorageError> set_workspace_data_mode(const StoreHandle& store,
                                                                 std::string_view workspace_id,
                                                                 DataMode mode);

// The key (made only for a workspace with nothing on disk), the writer and the
// reader of the entry's database. AuthorizationRevoked for a store bound to a
// native cloud scope or whose data-mode row names another workspace.
std::expected<std::pair<StoreHandle, StoreHandle>, model::StorageError> open_workspace_pair(
    const WorkspaceEntry& entry, const LocalOpenObserver& observer = {});

// Opens the registry's workspace `workspace_id`: StorageFailed when
// "workspaces.json" is not a regular file, InvalidValue("unknown workspace"),
// the pair's errors, the clock's, the registry write's. A store left in another
// data mode is set back to local_only.
std::expected<OpenLocalWorkspace, model::StorageError> open_local_workspace(
    const std::filesystem::path& data_folder, std::string_view workspace_id,
    const LocalOpenObserver& observer = {});

}  // namespace zevadev::storage
