#pragma once

// The access fence of an open cloud workspace: before a local read or edit runs, prove that the
// device credential claim is still the one the workspace was opened under, that the signed-in
// account still matches that claim, and read the member's role.
//
// Lock order (every path): the claim lock, then the account state's lock, then the role lock.
// The claim lock is waited for at most 500 ms in 1 ms steps; the account state's lock is only
// tried by the fence (a held write lock means access is changing); the role lock is a plain read.
// `retired` and `viewer_only` are read without a lock; `retired` is never cleared.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "zevadev/desktop_cloud/push_wake_signal.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::storage {
struct GuardedStore;
}

namespace zevadev::desktop_cloud {

// The device credential's side of one open cloud workspace, shared by all its calls; written by
// the code that claims and releases the credential and that hears the member's role.
struct AccessFenceState {
    mutable std::shared_mutex claim_mutex;
    std::optional<desktop_runtime::WorkspaceAccessContext> claim;  // the claim in force
    std::atomic<bool> retired{false};                              // the credential was released
    std::atomic<bool> viewer_only{false};  // the member acts as a viewer whatever the role text
    mutable std::shared_mutex role_mutex;
    std::optional<std::string> member_role;  // as the cloud reported it
};

// What a role-fenced operation receives for the open workspace; never changed after the open.
struct FencedWorkspace {
    std::shared_ptr<AccessFenceState> fence;
    desktop_runtime::WorkspaceAccessContext claim;  // the access the workspace was opened under
    std::shared_ptr<desktop_runtime::AccessState> account;  // the signed-in account's state
    std::shared_ptr<storage::GuardedStore> store;
    // Set after a local edit changed the store; none where no push loop runs.
    std::shared_ptr<PushWakeSignal> push_wake_signal;
};

// The clock read_lock_within_500ms measures its 500 ms on and its pause between tries; tests
// give their own so that they wait on events, not on time.
struct LockWait {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// A read guard taken within 500 ms (tried at once, then every millisecond), else
// ZEVADEV_DEVICE_CREDENTIAL_BUSY.
std::expected<std::shared_lock<std::shared_mutex>, desktop_runtime::UserError>
read_lock_within_500ms(std::shared_mutex& mutex, const LockWait& wait = {});

// Nothing when the account state still holds exactly the access `claim` was made under, for the
// workspace whose store is `store`. ZEVADEV_AUTH_UNSIGNED when either side has no subject;
// ZEVADEV_AUTH_REVOKED for any other difference (account, epochs, scope, data mode, store). The
// caller holds the account state's lock.
std::expected<void, desktop_runtime::UserError> check_account_matches_claim(
    const desktop_runtime::AccessFields& account,
    const desktop_runtime::WorkspaceAccessContext& claim,
    const std::shared_ptr<storage::GuardedStore>& store);

// The member's role, or: BUSY (claim lock), DEVICE_CREDENTIAL_UNAVAILABLE (no claim, another
// claim, credential released, role missing or unreadable), AUTH_UNSIGNED, AUTH_REVOKED (the
// account state is being changed, or no longer matches). Every lock is released on return.
std::expected<model::WorkspaceRole, desktop_runtime::UserError> fenced_workspace_role(
    const FencedWorkspace& workspace);

// A copy of the workspace's cloud scope under the fence's identity checks (those of
// fenced_workspace_role without the role): BUSY, DEVICE_CREDENTIAL_UNAVAILABLE, AUTH_UNSIGNED or
// AUTH_REVOKED.
std::expected<desktop_runtime::WorkspaceScope, desktop_runtime::UserError> fenced_cloud_scope(
    const FencedWorkspace& workspace);

// The fence for one capability: the member's role as fenced_workspace_role reads it, refused
// with ZEVADEV_AUTH_FORBIDDEN when the role table does not grant `capability`.
std::expected<model::WorkspaceRole, desktop_runtime::UserError> check_access_fence(
    const FencedWorkspace& workspace, desktop_runtime::WorkspaceCapability capability);

// The signed-in identity while the account state still holds the access the workspace was opened
// under (the fence's claim is that access and the account matches it): read under the account
// state's read lock, waited for as read_lock_within_500ms does when `wait`, else only tried
// (a held write lock means access is changing: AUTH_REVOKED). The cloud calls take it before and
// after the token, so that a token renewed for someone else is never used.
std::expected<desktop_runtime::AccountIdentity, desktop_runtime::UserError> matching_identity(
    const FencedWorkspace& workspace, const LockWait& lock_wait, bool wait);

// Every field equal, the account handle by identity.
bool same_identity(const desktop_runtime::AccountIdentity& a,
                   const desktop_runtime::AccountIdentity& b);

}  // namespace zevadev::desktop_cloud
