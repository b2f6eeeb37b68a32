/*
 * Copies identity fields out of the shared access state under a shared lock, and tests whether an
 * access context still matches another context or an opened store. Callers get copies, so they
 * hold no lock while using them, and a copy can be older than the live state.
 */
#include "zevadev/desktop_runtime/command/access_state.hpp"

#include <mutex>

#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

AccessSnapshot snapshot_workspace_access(const AccessState& access) {
    std::shared_lock lock(access.mutex);
    const auto& f = access.fields;
    return AccessSnapshot{f.subject, f.account_epoch, f.scope_generation};
}

AccountIdentity check_access_not_revoked(const AccessState& access) {
    std::shared_lock lock(access.mutex);
    const auto& f = access.fields;
    return AccountIdentity{f.subject, f.account_handle, f.account_epoch, f.scope_generation};
}

// Compares ownership without locking either pointer, so it still works after a store has expired;
// two empty pointers count as the same.
bool same_referent(const std::weak_ptr<storage::GuardedStore>& a,
                   const std::weak_ptr<storage::GuardedStore>& b) noexcept {
    return !a.owner_before(b) && !b.owner_before(a);
}

bool workspace_access_eq(const WorkspaceAccessContext& a, const WorkspaceAccessContext& b) {
    return a.account_handle == b.account_handle && a.account_epoch == b.account_epoch &&
           a.scope_generation == b.scope_generation && a.subject == b.subject &&
           a.route_epoch == b.route_epoch && a.workspace_id == b.workspace_id &&
           a.instance_id == b.instance_id && a.sync_origin == b.sync_origin &&
           a.data_mode == b.data_mode && same_referent(a.open_workspace_ref, b.open_workspace_ref);
}

std::expected<void, UserError> verify_store_access(const WorkspaceAccessContext& context,
                                                   const storage::StoreHandle& store,
                                                   bool require_instance) {
    if (store.workspace_id() != context.workspace_id) {
        return std::unexpected(user_errors::kUnauthorized);
    }
    auto mode = storage::read_workspace_data_mode(store.connection());
    // The outer failure means the read failed; an empty inner value means no mode was found, which
    // is treated as a refusal.
    if (!mode) return std::unexpected(user_errors::kStoreUnavailable);
    if (!*mode) return std::unexpected(user_errors::kUnauthorized);
    // A context without a mode is compared as local_only, so it is refused by a store in any other
    // mode.
    const auto expected_mode = context.data_mode.value_or(storage::DataMode::local_only);
    if ((*mode)->workspace_id != context.workspace_id || (*mode)->mode != expected_mode) {
        return std::unexpected(user_errors::kUnauthorized);
    }
    auto instance = storage::workspace_instance_id(store);
    if (!instance) return std::unexpected(user_errors::kStoreUnavailable);
    // A store without an instance id passes only if the caller did not require one; an id that
    // exists must match either way.
    if (!*instance) {
        if (require_instance) return std::unexpected(user_errors::kUnauthorized);
        return {};
    }
    if (**instance != context.instance_id) return std::unexpected(user_errors::kUnauthorized);
    return {};
}

}  // namespace zevadev::desktop_runtime
