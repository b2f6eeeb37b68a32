#pragma once

// Opening this device's copy of a native cloud workspace.
//
// The open proves from local files alone that the copy belongs to the scope: the registry entry
// bound to exactly that scope, this installation's id in "installation-v1", and the scope the
// database records. Then it holds the copy for as long as the OpenWorkspace lives:
//  - the copy's workspace lock ("<database>.open-lock", an exclusive flock) keeps a second open
//    of the same copy, and its removal, out; it is taken before the store is opened and given up
//    after both connections are closed;
//  - the registry claim remembers the entry as claimed; it holds no lock, so registry writes of
//    this and other processes go on while the copy is open, and every later check or write
//    through the claim takes the registry lock just for its own read-verify-write.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/registry_binding.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

// An exclusive flock on "<database>.open-lock" (created 0600, never through a link), held until
// destroyed.
class WorkspaceCopyLock {
public:
    WorkspaceCopyLock() = default;
    explicit WorkspaceCopyLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    bool held() const noexcept { return static_cast<bool>(fd_); }

private:
    platform::UniqueFd fd_;
};

std::filesystem::path workspace_copy_lock_path(const std::filesystem::path& database);

// Waits up to 5 s (StorageFailed then), or with `wait` false fails at once when the copy is open.
std::expected<WorkspaceCopyLock, model::StorageError> lock_workspace_copy(
    const std::filesystem::path& database, bool wait = true);

struct OpenWorkspace {
    // Declared first so that it is released last, after both connections are closed.
    WorkspaceCopyLock copy_lock;
    WorkspaceEntry entry;
    StoreHandle writer;
    StoreHandle reader;
    HeldRegistryEntry claim;
    NativeCloudScope scope;
};

// This installation's id: "installation-v1" in the data folder, exactly 32 lower-case hex digits
// and a line feed, a private single-link file of the folder's owner in a private folder, checked
// before and after the read. StorageFailed for anything else; the file is never made here.
std::expected<std::string, model::StorageError> read_installation_id(
    const std::filesystem::path& data_folder);

// Opens the copy bound to `scope`. The scope's validation error; StorageFailed for a registry that
// is missing, malformed, not version 3 or empty; the registry checks' errors; AuthorizationRevoked
// when no entry is bound to the scope or the installation differs; StorageFailed for an active or
// otherwise unclaimable entry, an unusable installation file, a missing key, a copy open
// elsewhere; the key reader's and the store opens' errors. A failed open releases everything.
std::expected<OpenWorkspace, model::StorageError> open_native_cloud_workspace(
    const std::filesystem::path& data_folder, const WorkspaceKeyReader& read_key,
    const NativeCloudScope& scope);

}  // namespace zevadev::storage
