#pragma once

// Opening the database of a native cloud copy only under the cloud identity it records, and
// moving that identity to new origins.

#include <expected>
#include <filesystem>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

// Opens an existing, seeded ("local_cache") copy whose recorded scope equals `scope`; never
// creates a folder or a file. Migrates an older copy under a pre-migration copy.
std::expected<StoreHandle, model::StorageError> open_native_scoped_store(
    const std::filesystem::path& database, platform::ByteView key, const NativeCloudScope& scope);

std::expected<StoreHandle, model::StorageError> reopen_native_scoped_store(
    const StoreHandle& writer, const NativeCloudScope& scope);

// Moves the recorded scope from `old_scope` to `new_scope`, which may differ only in its two
// origins; safe to repeat after a finished rebind.
std::expected<void, model::StorageError> rebind_store_native_scope(
    const std::filesystem::path& database, platform::ByteView key,
    const NativeCloudScope& old_scope, const NativeCloudScope& new_scope);

}  // namespace zevadev::storage
