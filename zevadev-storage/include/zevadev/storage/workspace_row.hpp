#pragma once

// The store's own `workspaces` row: its cloud instance, the one-time binding to an instance, and
// the adoption of a fresh empty store as the local copy of a workspace the cloud serves.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

enum class DataMode : std::uint8_t { local_only, cloud_primary, local_cache };

struct WorkspaceDataMode {
    std::string workspace_id;
    DataMode mode = DataMode::local_only;
};

// The row of `sync_workspace_state`, none without one; InvalidValue "data mode" for another text.
std::expected<std::optional<WorkspaceDataMode>, model::StorageError> read_workspace_data_mode(
    sqlite3* db);

// "native_cloud_scope_v1", checked, and bound to an existing `workspaces` row of its workspace
// and instance (else AuthorizationRevoked); none when the row is absent.
std::expected<std::optional<NativeCloudScope>, model::StorageError> read_native_cloud_scope(
    sqlite3* db);

// The instance of the store's workspace row; StorageFailed when the row is missing.
std::expected<std::optional<std::string>, model::StorageError> workspace_instance_id(
    const StoreHandle& store);

// Binds the store's unbound row to an instance once; the same pair again writes nothing.
std::expected<void, model::StorageError> bind_workspace_instance(const StoreHandle& store,
                                                                 std::string_view workspace_id,
                                                                 std::string_view instance_id);

// What an adoption that returned an error had already done.
enum class AdoptionOutcome : std::uint8_t {
    NotAdopted,  // nothing changed
    Committed,   // the adoption is durable (or part of the caller's transaction)
};

struct AdoptionError {
    model::StorageError error;
    AdoptionOutcome outcome = AdoptionOutcome::NotAdopted;
};

// Renames the store's row to the served workspace and instance, sets the data mode "local_only"
// and records the scope, in one transaction; only an empty store is adopted. A failure of the
// final identity check comes back with outcome Committed, so a caller never retries an adoption
// that already happened.
std::expected<void, AdoptionError> adopt_served_workspace(StoreHandle& store,
                                                          std::string_view served_workspace_id,
                                                          std::string_view served_instance_id,
                                                          const NativeCloudScope& scope);

}  // namespace zevadev::storage
