#pragma once

// Binding registry entries to their cloud copies, and claiming a native entry while its workspace
// is open.
//
// A HeldRegistryEntry is the entry as the registry held it when it was claimed, and the digest of
// "workspaces.json" at the last check. It holds no lock: every check and every write made through
// it takes the registry lock for just that read-verify-write, so other registry writes (of this
// process or another) never wait for an open copy. What must not happen while a copy is open
// (a second open, its removal) is kept out by the copy's own workspace lock.

#include <expected>
#include <filesystem>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/registry_lock.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

class StoreHandle;

struct HeldRegistryEntry {
    WorkspaceEntry entry;
    std::filesystem::path data_folder;
    Sha256Bytes digest{};
};

// Whether the entry is bound to the scope already (true), or may be bound (false); the refusal
// otherwise. Writes nothing.
std::expected<bool, model::StorageError> check_entry_binding(
    const std::vector<WorkspaceEntry>& entries, const std::filesystem::path& data_folder,
    std::string_view workspace_id, const NativeCloudScope& scope);

// Binds a local entry to the scope (kind Cloud, inactive, owned by the scope's subject) and saves.
std::expected<WorkspaceEntry, model::StorageError> bind_entry_to_native_scope(
    WorkspaceRegistry& registry, const std::filesystem::path& data_folder,
    std::string_view workspace_id, const NativeCloudScope& scope);

// Adds and saves a native entry for a cloud workspace first opened on this device.
std::expected<WorkspaceEntry, model::StorageError> add_native_cloud_entry(
    WorkspaceRegistry& registry, const std::filesystem::path& data_folder, std::string_view name,
    const NativeCloudScope& scope);

bool is_native_copy_of(const WorkspaceEntry& entry, std::string_view subject,
                       std::string_view cloud_workspace_id);

struct AdoptedEntryCandidate {
    WorkspaceRegistry registry;
    std::size_t position = 0;
};

// A candidate registry in which the entry uses its own database path (moving off the legacy
// "local.sqlite3"). Nothing is saved: the caller copies the key and the database file and tests
// an open of the copy before it saves the candidate, so the registry never points at a file
// that is not there yet.
std::expected<AdoptedEntryCandidate, model::StorageError> prepare_adopted_entry(
    const WorkspaceRegistry& registry, const std::filesystem::path& data_folder,
    std::string_view workspace_id);

// Claims a non-active native cloud entry: under the registry lock, the file (version 3, valid)
// must still hold the entry unchanged. StorageFailed otherwise.
std::expected<HeldRegistryEntry, model::StorageError> claim_native_entry(
    const std::filesystem::path& data_folder, const WorkspaceEntry& entry);

// The same check again, under the lock; refreshes the digest.
std::expected<void, model::StorageError> verify_held_entry(HeldRegistryEntry& held);

// Replaces the held entry's scope by one that differs only in its two origins
// (AuthorizationRevoked otherwise), checked and saved under one hold of the registry lock.
std::expected<void, model::StorageError> rebind_registry_native_scope(
    HeldRegistryEntry held, const NativeCloudScope& scope);

// Drops a native entry whose store never received its first cloud snapshot.
std::expected<void, model::StorageError> release_unseeded_native_entry(HeldRegistryEntry held,
                                                                       const StoreHandle& store);

}  // namespace zevadev::storage
