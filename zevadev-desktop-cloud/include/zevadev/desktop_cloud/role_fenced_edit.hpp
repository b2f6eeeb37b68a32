#pragma once

// The one way a local read or edit of an open cloud workspace reaches its store.
//
// run_role_fenced_edit, in order (the first failing step ends the call):
//  1. fenced_workspace_role: the member's role; nothing is locked yet;
//  2. the thread's operation name becomes "local_edit" unless an enclosing operation named it;
//  3. take the store lock and note the monotonic time;
//  4. take the account state's read lock; the account must still match the workspace's claim;
//  5. verify_store_access of the account's scope against the store, instance required;
//  6. the operation step: a released credential refuses, then check_role_capability, then the
//     body;
//  7. record_op_timing under the thread's operation name, whatever step 6 gave (a refusal at
//     step 4 or 5 records nothing);
//  8. release the account lock, then the store lock, then restore the operation name.
// The fence installs no attribution of its own: the body runs under the thread's.

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_cloud/role_policy.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/command/op_timing.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_cloud {

// Steps 4 and 5 above; the caller holds the store lock and the account state's read lock.
std::expected<void, desktop_runtime::UserError> check_fenced_store(
    const FencedWorkspace& workspace);

// `body(const storage::StoreHandle&)` returns std::expected<T, E> with E a StorageError,
// UserError or CommandError; the result is its value or the first refusal.
// `Capability` is a WorkspaceCapability or a RolePrivilege.
template <class Capability, class Body>
auto run_role_fenced_edit(const FencedWorkspace& workspace, Capability capability, Body&& body)
    -> desktop_runtime::CommandResult<Body> {
    using desktop_runtime::CommandError;
    auto role = fenced_workspace_role(workspace);
    if (!role) return std::unexpected(CommandError(role.error()));
    std::optional<desktop_runtime::OpLabelScope> label;
    if (!desktop_runtime::current_op_label()) label.emplace("local_edit");

    std::lock_guard store_lock(workspace.store->mutex);
    const auto started = std::chrono::steady_clock::now();
    std::shared_lock account_lock(workspace.account->mutex);
    if (auto ok = check_fenced_store(workspace); !ok) {
        return std::unexpected(CommandError(ok.error()));
    }
    const storage::StoreHandle& store = workspace.store->writer;
    auto result = [&]() -> desktop_runtime::CommandResult<Body> {
        if (workspace.fence->retired.load()) {
            return std::unexpected(CommandError(cloud_errors::kDeviceCredentialUnavailable));
        }
        if (auto ok = check_role_capability(store, *role, capability); !ok) {
            return std::unexpected(CommandError(ok.error()));
        }
        return desktop_runtime::detail::to_command_result(body(store));
    }();
    desktop_runtime::record_op_timing(desktop_runtime::current_op_label().value_or("other"),
                                      std::chrono::steady_clock::now() - started);
    return result;
}

}  // namespace zevadev::desktop_cloud
