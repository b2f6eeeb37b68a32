#pragma once

// Who is signed in and which workspace is open under that sign-in, and the checks that tell
// whether a store still belongs to the access a caller holds.
//
// Invariants of AccessState (all fields only under `mutex`):
//  1. `scope_generation` only grows; it rises by one each time a scope is installed or
//     promoted, so every command snapshot taken before the change is refused afterwards.
//  2. `account_epoch` is kept by the account code; this layer only compares it.
//  3. Lock order: an open workspace's store lock first, then `mutex`, then a handle's own lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {
struct GuardedStore;
class StoreHandle;
}  // namespace zevadev::storage

namespace zevadev::desktop_runtime {

// The signed-in account's state, compared by identity only; owned by the account code.
using AccountHandle = std::shared_ptr<const void>;

// The workspace that is open under the current access.
struct WorkspaceScope {
    std::string workspace_id;
    std::string instance_id;
    std::string sync_origin;  // "https://host[:port]"
    std::uint64_t route_epoch = 0;
    std::optional<storage::DataMode> data_mode;  // absent until the first sync finished
    std::weak_ptr<storage::GuardedStore> open_workspace_ref;
};

struct AccessFields {
    AccountHandle account_handle;
    std::optional<std::string> subject;  // the signed-in member's id, also the actor id
    std::optional<WorkspaceScope> scope;
    std::uint64_t account_epoch = 0;
    std::uint64_t scope_generation = 0;
};

// One per running application, shared by reference.
struct AccessState {
    mutable std::shared_mutex mutex;
    AccessFields fields;
};

// A caller's copy of the access it acts under; compared by value (handles by identity).
struct WorkspaceAccessContext {
    std::string workspace_id;
    std::string instance_id;
    std::string sync_origin;
    std::uint64_t route_epoch = 0;
    std::optional<storage::DataMode> data_mode;  // absent counts as local_only against a store
    std::weak_ptr<storage::GuardedStore> open_workspace_ref;
    std::optional<std::string> subject;
    AccountHandle account_handle;
    std::uint64_t account_epoch = 0;
    std::uint64_t scope_generation = 0;
};

// Taken at the start of a command.
struct AccessSnapshot {
    std::optional<std::string> subject;
    std::uint64_t account_epoch = 0;
    std::uint64_t scope_generation = 0;
};

// Who was signed in when it was taken.
struct AccountIdentity {
    std::optional<std::string> subject;
    AccountHandle account_handle;
    std::uint64_t account_epoch = 0;
    std::uint64_t scope_generation = 0;
};

AccessSnapshot snapshot_workspace_access(const AccessState& access);

// The current account identity, read under the read lock; never fails.
AccountIdentity check_access_not_revoked(const AccessState& access);

// True only when every field is equal, handles and workspace references by identity.
bool workspace_access_eq(const WorkspaceAccessContext& a, const WorkspaceAccessContext& b);

// True when both weak references name the same object (or both name none).
bool same_referent(const std::weak_ptr<storage::GuardedStore>& a,
                   const std::weak_ptr<storage::GuardedStore>& b) noexcept;

// Nothing when the store belongs to the context: same workspace id, a data-mode row of that
// workspace in the context's mode, and (required or present) the same instance id. Store
// failures become the store-unavailable pair; every mismatch the unauthorised pair.
std::expected<void, UserError> verify_store_access(const WorkspaceAccessContext& context,
                                                   const storage::StoreHandle& store,
                                                   bool require_instance);

}  // namespace zevadev::desktop_runtime
