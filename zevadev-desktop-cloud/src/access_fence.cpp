/*
 * Answers whether the member behind an open cloud workspace may still act there, and in which
 * role. The fence's stored claim is compared with the caller's, the account's state with that
 * claim, and the retired flag is read last; the role is looked up only once all of that holds, and
 * a capability only once the role is known. A second path hands out a snapshot of the account's
 * identity, which a caller can take before and after a request and compare. Locks are released on
 * return, so an answer describes a moment already past; run_role_fenced_edit therefore repeats the
 * account check under its own locks.
 */
#include "zevadev/desktop_cloud/access_fence.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_runtime/command/role_capability.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_cloud {

using desktop_runtime::UserError;
namespace user_errors = desktop_runtime::user_errors;

// Tries before looking at the clock, so a free lock is taken even when the time is already up.
// With a start at 1000 ms the deadline is 1500: a try that fails at 1499 pauses 1 ms and tries
// again, and one that fails at 1500 gives the busy error.
std::expected<std::shared_lock<std::shared_mutex>, UserError> read_lock_within_500ms(
    std::shared_mutex& mutex, const LockWait& wait) {
    const auto deadline = wait.now() + std::chrono::milliseconds(500);
    for (;;) {
        std::shared_lock lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) return lock;
        if (wait.now() >= deadline) return std::unexpected(cloud_errors::kDeviceCredentialBusy);
        wait.pause(std::chrono::milliseconds(1));
    }
}

// Takes no lock itself: a caller passing live account fields must hold the account's mutex. A
// missing subject on either side is reported as unsigned before anything else is compared; each
// later mismatch is reported as revoked.
std::expected<void, UserError> check_account_matches_claim(
    const desktop_runtime::AccessFields& account,
    const desktop_runtime::WorkspaceAccessContext& claim,
    const std::shared_ptr<storage::GuardedStore>& store) {
    if (!claim.subject || !account.subject) return std::unexpected(user_errors::kUnsigned);
    if (account.account_handle != claim.account_handle ||
        account.account_epoch != claim.account_epoch || *account.subject != *claim.subject) {
        return std::unexpected(user_errors::kRevoked);
    }
    if (!account.scope) return std::unexpected(user_errors::kRevoked);
    const auto& scope = *account.scope;
    // Equal ids are not enough: the account's scope and the claim must both refer to this very
    // store object.
    const std::weak_ptr<storage::GuardedStore> held = store;
    // An unset data mode means the workspace's first sync never finished: not a usable scope.
    const bool same =
        account.scope_generation == claim.scope_generation &&
        scope.route_epoch == claim.route_epoch && scope.workspace_id == claim.workspace_id &&
        scope.instance_id == claim.instance_id && scope.sync_origin == claim.sync_origin &&
        scope.data_mode && scope.data_mode == claim.data_mode &&
        desktop_runtime::same_referent(scope.open_workspace_ref, held) &&
        desktop_runtime::same_referent(claim.open_workspace_ref, held);
    if (!same) return std::unexpected(user_errors::kRevoked);
    return {};
}

namespace {

// The fence's identity steps and the cloud scope they matched; every lock is released on return.
std::expected<desktop_runtime::WorkspaceScope, UserError> fenced_identity(
    const FencedWorkspace& workspace) {
    const AccessFenceState& fence = *workspace.fence;
    // Held until return, so the claim cannot be replaced while the account is being compared with
    // it.
    auto claim_lock = read_lock_within_500ms(fence.claim_mutex);
    if (!claim_lock) return std::unexpected(claim_lock.error());
    if (!fence.claim || !desktop_runtime::workspace_access_eq(*fence.claim, workspace.claim)) {
        return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);
    }
    // One try and no waiting: an account locked by a writer gives kRevoked at once, unlike the
    // claim lock above, which gives the busy error after its 500 ms.
    std::shared_lock account_lock(workspace.account->mutex, std::try_to_lock);
    if (!account_lock.owns_lock()) return std::unexpected(user_errors::kRevoked);
    if (auto ok = check_account_matches_claim(workspace.account->fields, workspace.claim,
                                              workspace.store);
        !ok) {
        return std::unexpected(ok.error());
    }
    if (fence.retired.load()) return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);
    return *workspace.account->fields.scope;  // present: the account matched the claim
}

}  // namespace

std::expected<model::WorkspaceRole, UserError> fenced_workspace_role(
    const FencedWorkspace& workspace) {
    if (auto ok = fenced_identity(workspace); !ok) return std::unexpected(ok.error());
    const AccessFenceState& fence = *workspace.fence;
    // Outranks the stored role: with the flag up, a member whose role text says owner is still
    // answered as Viewer.
    if (fence.viewer_only.load()) return model::WorkspaceRole::Viewer;
    std::optional<std::string> text;
    {
        // Only the copy needs the lock; parsing works on the copy after its release.
        std::shared_lock role_lock(fence.role_mutex);
        text = fence.member_role;
    }
    // A role not yet known, like a text that does not parse below, refuses the call instead of
    // falling back to a lesser role.
    if (!text) return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);
    auto role = model::parse_workspace_role(*text);
    if (!role) return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);
    return *role;
}

std::expected<desktop_runtime::WorkspaceScope, UserError> fenced_cloud_scope(
    const FencedWorkspace& workspace) {
    return fenced_identity(workspace);
}

// Judges by role and capability alone; the store's policy is not consulted here, as it is by
// check_role_capability.
std::expected<model::WorkspaceRole, UserError> check_access_fence(
    const FencedWorkspace& workspace, desktop_runtime::WorkspaceCapability capability) {
    auto role = fenced_workspace_role(workspace);
    if (!role) return role;
    if (!desktop_runtime::role_grants_capability(*role, capability))
        return std::unexpected(cloud_errors::kRoleForbidden);
    return role;
}

std::expected<desktop_runtime::AccountIdentity, UserError> matching_identity(
    const FencedWorkspace& w, const LockWait& lock_wait, bool wait) {
    {
        // Waits without a time limit and is released before the account is locked. A claim
        // replaced in between goes unnoticed here, but the account is still compared with the
        // caller's own claim.
        std::shared_lock claim_lock(w.fence->claim_mutex);
        if (!w.fence->claim || !desktop_runtime::workspace_access_eq(*w.fence->claim, w.claim))
            return std::unexpected(user_errors::kRevoked);
    }
    // Declared outside the branches so that whichever lock is taken lasts until the identity has
    // been copied.
    std::shared_lock<std::shared_mutex> lock;
    if (wait) {
        auto taken = read_lock_within_500ms(w.account->mutex, lock_wait);
        if (!taken) return std::unexpected(taken.error());
        lock = std::move(*taken);
    } else {
        lock = std::shared_lock(w.account->mutex, std::try_to_lock);
        if (!lock.owns_lock()) return std::unexpected(user_errors::kRevoked);
    }
    const auto& fields = w.account->fields;
    if (auto ok = check_account_matches_claim(fields, w.claim, w.store); !ok)
        return std::unexpected(ok.error());
    // The retired flag plays no part in this answer; run_cloud_aggregate reads it separately.
    return desktop_runtime::AccountIdentity{fields.subject, fields.account_handle,
                                            fields.account_epoch, fields.scope_generation};
}

// The same person can differ here: a scope generation that went from 4 to 5 between two snapshots
// makes them unequal.
bool same_identity(const desktop_runtime::AccountIdentity& a,
                   const desktop_runtime::AccountIdentity& b) {
    return a.subject == b.subject && a.account_handle == b.account_handle &&
           a.account_epoch == b.account_epoch && a.scope_generation == b.scope_generation;
}

}  // namespace zevadev::desktop_cloud
