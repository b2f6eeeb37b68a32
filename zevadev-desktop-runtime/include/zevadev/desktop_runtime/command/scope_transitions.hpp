#pragma once

// The transitions of the open workspace's access scope, and the tests of a freshly opened cloud
// workspace against the current access.
//
// An opening goes: opened (by the cloud open code) -> installed (the current scope, data mode as
// opened, generation g+1) -> fenced pull steps (only while the data mode is absent) -> promoted
// (data mode local_cache, generation g+2). Before installation it may be closed with
// close_uninstalled_opening; a sign-out or a switch retires it with retire_opening_if_current.
// Each install and promotion refuses every command snapshot taken before it.
//
// Every routine here compares counters and identities under the AccessState lock, taken after
// the writer's store lock (the order of the command frame). None returns a StorageError.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::desktop_runtime {

// One pull step's record: the last applied cloud operation and the operations it applied.
struct PullProgress {
    std::string last_cloud_operation_id;
    std::vector<std::string> applied_operation_ids;
};

// The sync store's check-and-record of a pull step (its pull cursor), injected by the cloud side.
using PullProgressRecorder = std::function<std::expected<void, model::StorageError>(
    const storage::StoreHandle& writer, const PullProgress& progress)>;

// The store core's final check that an opened database and its registry entry still agree.
using OpenedWorkspaceCheck =
    std::function<std::expected<void, model::StorageError>(const storage::StoreHandle& writer)>;

// A cloud workspace opened on this device and waiting to become (or just become) the current
// scope. Dropping it releases the registry claim and both handles exactly once.
struct CloudOpening {
    std::shared_ptr<void> registry_claim;  // the registry lock the open holds
    std::string path;
    std::shared_ptr<storage::GuardedStore> writer;
    std::shared_ptr<GuardedReader> reader;
    WorkspaceScope scope;       // data mode absent until the first sync finished
    AccountIdentity opened_as;  // its scope_generation is the one the install expects
    bool installed = false;
};

// What install_opened_workspace hands back.
struct InstalledWorkspace {
    WorkspaceAccessContext context;
    std::shared_ptr<storage::GuardedStore> writer;
    std::shared_ptr<GuardedReader> reader;
};

// A scope with data mode absent, or the unauthorised pair: ids of 1 to 64 ASCII letters, digits,
// "-" or "_"; a route epoch from 1 to below 2^53; an "https" origin written exactly as the
// URL's ASCII origin, default port only, without user, password, path, query or fragment.
std::expected<WorkspaceScope, UserError> validate_cloud_scope(std::string_view workspace_id,
                                                              std::string_view instance_id,
                                                              std::string_view sync_origin,
                                                              std::uint64_t route_epoch);

// Makes the opening the current scope when it was opened under the live sign-in and generation.
std::expected<InstalledWorkspace, UserError> install_opened_workspace(CloudOpening& opening,
                                                                      AccessState& access);

// One page of the first sync: records the progress under the fence and times it under the
// thread's operation label ("other" when none).
std::expected<std::pair<WorkspaceAccessContext, PullProgress>, UserError> fenced_pull_step(
    const std::shared_ptr<storage::GuardedStore>& writer, const AccessState& access,
    const WorkspaceAccessContext& context, PullProgress progress,
    const PullProgressRecorder& record_pull_progress);

// The end of the first sync: records the progress, sets the data mode local_cache, and promotes
// the live scope with a new generation. A failed store write changes nothing in the access.
std::expected<WorkspaceAccessContext, UserError> promote_workspace_scope(
    const std::shared_ptr<storage::GuardedStore>& writer, AccessState& access,
    const WorkspaceAccessContext& context, const PullProgress& progress,
    const PullProgressRecorder& record_pull_progress);

// The current identity with the live generation when `earlier` is still the signed-in account.
std::expected<AccountIdentity, UserError> check_account_identity(const AccessState& access,
                                                                 const AccountIdentity& earlier);

bool opening_matches(const CloudOpening& opening, const AccountIdentity& identity,
                     std::string_view workspace_id, std::string_view instance_id,
                     std::string_view sync_origin, std::uint64_t route_epoch);

// Route epoch, ids, origin and data mode (absent equals only absent).
bool cloud_scope_eq(const WorkspaceScope& a, const WorkspaceScope& b);

// Closes the opening when its writer is the expected one; else releases it with the revoked pair.
std::expected<void, UserError> retire_opening_if_current(
    CloudOpening opening, const std::weak_ptr<storage::GuardedStore>& expected_writer,
    const OpenedWorkspaceCheck& check_opened);

// An installed opening is released with the revoked pair; otherwise it is closed.
std::expected<void, UserError> close_uninstalled_opening(CloudOpening opening,
                                                         const OpenedWorkspaceCheck& check_opened);

// Checks writer then reader against the opening's scope and file, then the registry entry; the
// opening is released in every case and the first failing check's pair returned.
std::expected<void, UserError> close_opening(CloudOpening opening,
                                             const OpenedWorkspaceCheck& check_opened);

}  // namespace zevadev::desktop_runtime
