#pragma once

// Before a local workspace is bound to a cloud workspace (moved there, or attached again): is it
// bound to this scope already, else its database opened and proven to be this device's copy of
// this cloud workspace; and whether its newest local edit reached the cloud.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

struct AlreadyBound {};
// The database records this very scope; the registry entry is not bound to it yet.
struct NativeStore {
    StoreHandle store;
};
// The database records no scope: a local workspace that may be bound.
struct LocalStore {
    StoreHandle store;
};
using CloudBindingCandidate = std::variant<AlreadyBound, NativeStore, LocalStore>;

// This device's installation id.
using InstallationIdLoader = std::function<std::expected<std::string, model::StorageError>()>;

// InvalidValue("workspace not registered"), the binding check's refusal, AuthorizationRevoked
// for another installation, another recorded scope or a sync state of another workspace,
// StorageFailed without a stored key, InvalidValue("cloud workspace") for a store of another
// workspace id; the opener's errors. Keys are only read, never made.
std::expected<CloudBindingCandidate, model::StorageError> open_workspace_for_cloud_binding(
    const std::vector<WorkspaceEntry>& entries, const std::filesystem::path& data_folder,
    std::string_view workspace_id, const NativeCloudScope& scope,
    const InstallationIdLoader& load_installation_id);

// The id of the last cloud operation pulled, when the head commit is a cloud one or queued for
// sync; else InvalidValue("cloud moved on and this device has unsynced local edits").
std::expected<std::string, model::StorageError> check_local_head_synced(const StoreHandle& store);

// The data folder and "projects" set to 0700 and the database file to 0600 where they allow
// more; StorageFailed for a symbolic link or a mode that cannot be changed.
std::expected<void, model::StorageError> secure_workspace_folders(
    const std::filesystem::path& database);

}  // namespace zevadev::storage
