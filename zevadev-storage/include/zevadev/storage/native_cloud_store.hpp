#pragma once

// The device copy of a cloud workspace: creating its new encrypted database bound to the cloud
// identity it was handed out under, and the extra handles and facts the cloud view reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

struct WorkspaceEntry;

// Gives the data key stored under an account name.
using WorkspaceKeySource =
    std::function<std::expected<platform::SecretBytes, model::StorageError>(std::string_view)>;

// Creates the database at `database` (a new 0600 file in a private folder, with no earlier file
// of its name beside it), opens it with the entry's key and records the scope with its served
// workspace and instance ids. Errors: the scope's validation error, StorageFailed for an unusable
// folder, an existing file or leftover, a file not ours; the key source's and the opener's errors.
// A created file stays in place after a failure, so a retry is refused rather than reusing it.
std::expected<StoreHandle, model::StorageError> create_native_store(
    const std::filesystem::path& database, const WorkspaceEntry& entry,
    const WorkspaceKeySource& key_source, const NativeCloudScope& scope);

// Two query-only handles on the copy's database.
std::expected<std::pair<StoreHandle, StoreHandle>, model::StorageError> open_read_handles(
    const StoreHandle& writer);

// "native_cloud_claimed_at_ms_v1" as a number; none without the row, StorageFailed for any
// value that is not a signed 64-bit decimal.
std::expected<std::optional<std::int64_t>, model::StorageError> read_native_claim_time(
    const StoreHandle& writer);

}  // namespace zevadev::storage
