/*
 * Takes a local workspace out of the registry and, as a separate step, deletes database files from
 * disk. The removed entry is returned so that its path is still known once the registry no longer
 * lists it.
 */
#include "zevadev/storage/workspace_removal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zevadev/platform/file_ops.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;

std::expected<WorkspaceEntry, StorageError> remove_local_workspace_entry(
    WorkspaceRegistry& registry, const fs::path& data_folder, std::string_view workspace_id) {
    auto found = std::find_if(registry.entries.begin(), registry.entries.end(),
                              [&](const WorkspaceEntry& e) { return e.id == workspace_id; });
    if (found == registry.entries.end()) {
        return std::unexpected(StorageError::invalid_value("unknown workspace"));
    }
    if (found->kind != WorkspaceKind::Local || found->cloud || found->owner_subject) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    // The last entry cannot be removed, because load_workspace_registry refuses an empty registry.
    if (registry.entries.size() < 2) return std::unexpected(StorageError::authorization_revoked());
    WorkspaceEntry removed = *found;
    WorkspaceRegistry candidate;
    // The digest must come along, or the save would take the existing file for another writer's
    // and refuse it.
    candidate.loaded_digest = registry.loaded_digest;
    candidate.backup_pending = registry.backup_pending;
    for (const auto& entry : registry.entries) {
        if (entry.id != workspace_id) candidate.entries.push_back(entry);
    }
    normalize_active_workspace(candidate.entries);
    if (auto ok = save_workspace_registry(candidate, data_folder); !ok) {
        return std::unexpected(ok.error());
    }
    registry = std::move(candidate);
    return removed;
}

std::expected<void, StorageError> remove_database_files(const fs::path& database) {
    bool removed = false;
    // The database itself goes last, so a failure on a side file leaves it in place and the call
    // can be repeated. Files already gone are skipped.
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
        fs::path path(database.native() + suffix);
        if (::unlink(path.c_str()) == 0) {
            removed = true;
        } else if (errno != ENOENT) {
            return std::unexpected(StorageError::storage_failed());
        }
    }
    if (removed) {
        fs::path folder = database.parent_path();
        // Syncing the folder makes the deletions durable. A bare file name has an empty parent,
        // which means the current folder.
        if (!platform::fsync_directory(folder.empty() ? fs::path(".") : folder)) {
            return std::unexpected(StorageError::storage_failed());
        }
    }
    return {};
}

}  // namespace zevadev::storage
