#pragma once

// The registry operations around native cloud entries: whether a scope is registered, moving a
// copy onto new claim and sync origins, and forgetting every copy of an account's cloud
// workspace.
//
// Forgetting removes the entries from the registry first and the copies' files and keys after.
// So that a failure in between never leaves files or keys that nothing points at any more, the
// removals still to do are written to the tombstone "workspaces.forgotten" in the data folder
// (one line per copy: its database file name in "projects", a space, its key account) before
// the registry is rewritten, under the same hold of the registry lock; each finished removal is
// struck from it, and every later forget (or retry_forgotten_copies) finishes what is left.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"

namespace zevadev::storage {

enum class NativeScopeRegistration : std::uint8_t { NotRegistered, Registered, LinkedWithoutScope };

// Reads only; NotRegistered without a registry file. The scope's validation error, the
// registry's load errors.
std::expected<NativeScopeRegistration, model::StorageError> native_scope_registration(
    const std::filesystem::path& data_folder, const NativeCloudScope& scope);

// Moves the first entry of the scope's account whose scope differs from `new_scope` only in
// origins that are either the new ones or `default_api_origin`: the database first, then the
// registry, so a failure between the two is finished by the next call. False when no entry
// qualifies (or there is no registry). StorageFailed for an active or open copy, a changed
// registry or a missing key; the key reader's and the store's errors.
std::expected<bool, model::StorageError> adopt_native_scope_origins(
    const std::filesystem::path& data_folder, const WorkspaceKeyReader& read_key,
    const NativeCloudScope& new_scope, std::string_view default_api_origin);

// Finishes the tombstone's leftovers (best effort), then removes every native entry of (subject,
// cloud workspace), then their database files and keys; the number of entries removed. InvalidValue
// "invalid workspace account subject" or "native workspace" before anything is written;
// StorageFailed for a copy that is open; the registry write's error with nothing else touched; a
// file or key removal error after the registry was written, with the rest left in the tombstone.
std::expected<std::uint64_t, model::StorageError> forget_native_workspace(
    const std::filesystem::path& data_folder, const WorkspaceKeyDeleter& delete_key,
    std::string_view subject, std::string_view cloud_workspace_id);

// Finishes the removals the tombstone still lists; the first error, with what failed kept.
std::expected<void, model::StorageError> retry_forgotten_copies(
    const std::filesystem::path& data_folder, const WorkspaceKeyDeleter& delete_key);

}  // namespace zevadev::storage
