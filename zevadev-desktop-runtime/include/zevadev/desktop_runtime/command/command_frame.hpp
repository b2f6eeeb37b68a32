#pragma once

// The one way a command reaches an open workspace's store.
//
// run_command, in order (the first failing step ends the command):
//  1. snapshot the access (subject and both counters);
//  2. take the workspace's store lock, held to the end;
//  3. check_workspace_authorized for the command's capability;
//  4. take the access read lock; a counter that moved since step 1 refuses with
//     ZEVADEV_AUTH_REVOKED and the body never runs;
//  5. run the body inside an attribution scope (the snapshot's subject, source desktop);
//  6. release the read lock, then the store lock, and return the value or the error.
// run_command_unlocked releases the store lock after step 3 and holds only the read lock around
// a body that takes the store lock itself for its short steps (long reads, drains, runs).
// Success actions (change notification, telemetry) belong to the caller, after the return.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime {

// The permission a command asks for.
enum class WorkspaceCapability : std::uint8_t {
    Read = 0,  // reading and arranging
    Edit = 1,  // changing data
    ManageTeam = 2,
    Capability3 = 3,
    CreateApiKeys = 4,
    ManageIntegrations = 5,  // integrations and keys
    ManageAgentAccess = 6,
    WorkspaceControls = 7,
    Capability8 = 8,
    GrantApprovals = 9,
};

// A query-only connection of the open workspace behind its own lock.
struct GuardedReader {
    explicit GuardedReader(storage::StoreHandle handle) : reader(std::move(handle)) {}
    std::mutex mutex;
    storage::StoreHandle reader;
};

// What every command receives: the writer behind the workspace lock, an optional reader for
// long reads and the change notification of the view that opened the workspace.
struct OpenWorkspace {
    std::shared_ptr<storage::GuardedStore> writer;
    std::shared_ptr<GuardedReader> reader;
    std::function<void()> on_change;
};

// Calls the change notification when one is registered.
void notify_change(const OpenWorkspace& workspace);

// Decides whether the local member may act with `capability`. A local workspace's member is its
// owner, so every capability is allowed once the store resolves: readable, without a cloud
// instance, and with no data-mode row of another workspace or mode. Else the unauthorised pair.
// Called with the store lock held.
std::expected<void, UserError> check_workspace_authorized(const storage::StoreHandle& store,
                                                          WorkspaceCapability capability);

// True when the edit check passes; a refusal is an answer, not an error.
bool probe_edit_access(const OpenWorkspace& workspace);

// The attribution a desktop command runs under.
model::Attribution desktop_attribution(const std::optional<std::string>& subject);

namespace detail {

template <class R>
struct BodyResult;
template <class T, class E>
struct BodyResult<std::expected<T, E>> {
    using value_type = T;
};

template <class T, class E>
std::expected<T, CommandError> to_command_result(std::expected<T, E>&& result) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*result);
        }
    }
    return std::unexpected(CommandError(std::move(result.error())));
}

inline bool snapshot_current(const AccessFields& live, const AccessSnapshot& snapshot) {
    return live.account_epoch == snapshot.account_epoch &&
           live.scope_generation == snapshot.scope_generation;
}

}  // namespace detail

// `body(const storage::StoreHandle& writer)` returns std::expected<T, E> with E a StorageError,
// UserError or CommandError.
template <class Body>
using CommandResult =
    std::expected<typename detail::BodyResult<
                      std::invoke_result_t<Body&, const storage::StoreHandle&>>::value_type,
                  CommandError>;

// The frame from step 2 on, for a snapshot the caller took at the start of its command.
template <class Body>
auto run_command_from(const AccessSnapshot& snapshot, OpenWorkspace& workspace,
                      const AccessState& access, WorkspaceCapability capability, Body&& body)
    -> CommandResult<Body> {
    std::lock_guard store_lock(workspace.writer->mutex);
    const storage::StoreHandle& store = workspace.writer->writer;
    if (auto ok = check_workspace_authorized(store, capability); !ok) {
        return std::unexpected(CommandError(ok.error()));
    }
    std::shared_lock access_lock(access.mutex);
    if (!detail::snapshot_current(access.fields, snapshot)) {
        return std::unexpected(CommandError(user_errors::kRevoked));
    }
    model::AttributionScope scope(desktop_attribution(snapshot.subject));
    return detail::to_command_result(body(store));
}

template <class Body>
auto run_command(OpenWorkspace& workspace, const AccessState& access,
                 WorkspaceCapability capability, Body&& body) -> CommandResult<Body> {
    return run_command_from(snapshot_workspace_access(access), workspace, access, capability,
                            std::forward<Body>(body));
}

// `body(OpenWorkspace&)` takes the store lock itself where it needs it.
template <class Body>
using UnlockedCommandResult = std::expected<
    typename detail::BodyResult<std::invoke_result_t<Body&, OpenWorkspace&>>::value_type,
    CommandError>;

template <class Body>
auto run_command_unlocked_from(const AccessSnapshot& snapshot, OpenWorkspace& workspace,
                               const AccessState& access, WorkspaceCapability capability,
                               Body&& body) -> UnlockedCommandResult<Body> {
    {
        std::lock_guard store_lock(workspace.writer->mutex);
        if (auto ok = check_workspace_authorized(workspace.writer->writer, capability); !ok) {
            return std::unexpected(CommandError(ok.error()));
        }
    }
    std::shared_lock access_lock(access.mutex);
    if (!detail::snapshot_current(access.fields, snapshot)) {
        return std::unexpected(CommandError(user_errors::kRevoked));
    }
    model::AttributionScope scope(desktop_attribution(snapshot.subject));
    return detail::to_command_result(body(workspace));
}

template <class Body>
auto run_command_unlocked(OpenWorkspace& workspace, const AccessState& access,
                          WorkspaceCapability capability, Body&& body)
    -> UnlockedCommandResult<Body> {
    return run_command_unlocked_from(snapshot_workspace_access(access), workspace, access,
                                     capability, std::forward<Body>(body));
}

}  // namespace zevadev::desktop_runtime
