#pragma once

// Removing a plain local workspace from the registry, and its database files from disk.

#include <expected>
#include <filesystem>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

// Removes and saves; the last entry, and cloud, bound or owned entries, are refused with
// AuthorizationRevoked; InvalidValue "unknown workspace" for an id not in the registry. The
// database file stays on disk.
std::expected<WorkspaceEntry, model::StorageError> remove_local_workspace_entry(
    WorkspaceRegistry& registry, const std::filesystem::path& data_folder,
    std::string_view workspace_id);

// Deletes the companions "-wal", "-shm" and "-journal" first, then the file, then syncs the
// folder, so a crash never leaves companions beside a missing database that a new file of the
// same name could pick up.
std::expected<void, model::StorageError> remove_database_files(
    const std::filesystem::path& database);

}  // namespace zevadev::storage
