#pragma once

// What the account and workspace views ask of the registry: the display order, the account's
// view, creating a local workspace, a free default name and the cloud-link lookups. Each call
// reads "workspaces.json" afresh and keeps nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

// Every entry: active first, then the most recently opened, entries never opened after those,
// then by id; ties keep their file order. StorageFailed unless the registry is a regular file.
std::expected<std::vector<WorkspaceEntry>, model::StorageError> list_workspaces(
    const std::filesystem::path& data_folder);

// Local entries and linked entries whose database file is present, owned by the subject or by
// nobody (by nobody only, without a subject); native entries never.
std::expected<std::vector<WorkspaceEntry>, model::StorageError> list_account_workspaces(
    const std::filesystem::path& data_folder, const std::optional<std::string>& subject);

// Appends an inactive local workspace owned by the subject. StorageFailed when the registry does
// not exist yet, InvalidValue("invalid workspace account subject"), add_workspace_entry's errors.
// `workspace_created` is called with "local" after the entry was saved.
std::expected<WorkspaceEntry, model::StorageError> create_local_workspace(
    const std::filesystem::path& data_folder, std::string_view name,
    const std::optional<std::string>& subject,
    const std::function<void(std::string_view kind)>& workspace_created = {});

// "My Workspace", else "My Workspace <n>" for the first n not taken (ignoring ASCII case) by an
// entry of the same owner.
std::string default_workspace_name(const std::vector<WorkspaceEntry>& entries,
                                   const std::optional<std::string>& subject);

// Some entry is linked to a cloud workspace (no native scope), owned, with its file present.
bool has_owned_cloud_linked_workspace(const std::vector<WorkspaceEntry>& entries);

// The first linked entry, in display order, with its file present and bound to the cloud id.
std::expected<std::optional<std::string>, model::StorageError> find_local_workspace_for_cloud(
    const std::filesystem::path& data_folder, std::string_view cloud_workspace_id);

// The account's linked entries whose cloud workspace is not among the known ids.
std::expected<std::vector<std::string>, model::StorageError> stale_linked_workspace_ids(
    const std::filesystem::path& data_folder, const std::optional<std::string>& subject,
    const std::vector<std::string>& known_cloud_ids);

class StoreHandle;

// The moved-aside legacy databases ("local.sqlite3.migrated…") in the listed folder that belong
// to the live store, in listing order; their "-wal", "-shm", ".opens" and ".migration-lock"
// companions are never listed. Never fails: what cannot be read or checked is left out.
std::vector<std::filesystem::path> list_migration_backups(const std::filesystem::path& folder,
                                                          const StoreHandle& live);

}  // namespace zevadev::storage
