/*
 * Stops a cloud run by key and answers only true or false; most refusals leave their code in the
 * state's log. stop_cloud_run_steps looks for the key among the active groups first: a group is
 * stopped by a call to the cloud service with an access token, anything else by a request to the
 * live watcher of that run, made on the local store. Both paths check the signed-in identity
 * before they act. The group and watcher lists each have their own mutex, which is released before
 * the slow work starts.
 */
#include "zevadev/desktop_cloud/cloud_run_stop.hpp"

#include <algorithm>
#include <chrono>
#include <shared_mutex>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_cloud/cloud_hosts.hpp"
#include "zevadev/desktop_cloud/role_policy.hpp"
#include "zevadev/desktop_runtime/command/op_timing.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_cloud {

using desktop_runtime::UserError;
using desktop_runtime::WorkspaceCapability;
namespace user_errors = desktop_runtime::user_errors;

namespace {

// Called for its log line: the kind that classify_refusal_code returns is dropped, because callers
// here pass on only false.
bool refused(const CloudRunStopState& state, std::string_view code) {
    (void)classify_refusal_code(code, state.log);
    return false;
}

// The token for one call: the cached one through the single-flight refresh, kept only while the
// signed-in identity is still the one the stop started under (a renewal may have been for
// someone else).
std::expected<CloudAccessToken, UserError> call_token(const CloudWorkspaceContext& context,
                                                      const desktop_runtime::AccountIdentity& before) {
    // The identity is read after the refresh, not before it, so a sign-in that changed while the
    // token was being renewed is caught here and ends as kRevoked.
    auto cached = context.cloud->cached_access_token();
    if (!cached) return std::unexpected(cached.error());
    auto token = context.cloud->refresh_access_token(std::move(*cached));
    if (!token) return std::unexpected(token.error());
    auto now = matching_identity(context.workspace, context.lock_wait, false);
    if (!now) return std::unexpected(now.error());
    if (!same_identity(before, *now)) return std::unexpected(user_errors::kRevoked);
    return token;
}

// Everything that can refuse locally (scope, host, key form, identity, access fence) runs before a
// token is fetched, so a refused stop sends nothing. The fence is asked for Read here, while a
// watched run that holds the cloud scope needs Edit.
bool stop_run_group(CloudRunStopState& state, std::string_view key) {
    const CloudWorkspaceContext& context = *state.workspace;
    const FencedWorkspace& workspace = context.workspace;
    auto scope = fenced_cloud_scope(workspace);
    if (!scope) return refused(state, scope.error().code);
    // Elsewhere than the cloud's own hosts the token would go to a stranger: refuse quietly,
    // the configuration is not a refusal of the run.
    if (!cloud_host_accepted(state.cloud_base_url, state.cloud_hosts)) return false;
    if (!valid_run_group_key(key)) return false;
    auto before = matching_identity(workspace, context.lock_wait, true);
    if (!before) return refused(state, before.error().code);
    if (auto fence = check_access_fence(workspace, WorkspaceCapability::Read); !fence)
        return refused(state, fence.error().code);

    // At most two calls are made. If attempt 0 fails with an authentication error, the loop goes
    // round once more with a token from a new call_token; a failure on attempt 1, or any other
    // kind of error on attempt 0, is refused at once.
    for (int attempt = 0;; ++attempt) {
        auto token = call_token(context, *before);
        if (!token) return refused(state, token.error().code);
        auto reply = state.service->stop_run_group(
            RunGroupStopCall{state.cloud_base_url, *scope, key}, *token);
        // Wiped before the reply is looked at, so the token text is cleared on success, on refusal
        // and before a retry alike.
        token->text.wipe();
        if (reply) {
            {
                // The group is looked up again by key because groups_mutex was not held during the
                // service call, and an iterator or pointer from before it could be stale.
                std::lock_guard lock(state.groups_mutex);
                auto group = std::ranges::find(state.groups, key, &ActiveCloudRunGroup::key);
                // A group dropped meanwhile has nothing left to record on.
                if (group != state.groups.end()) group->last_reply = std::move(*reply);
            }
            // Runs after the block above has released groups_mutex, so a callback that reads the
            // groups does not block on it. Both the pointer and the function it points to may be
            // empty.
            if (state.notifier && *state.notifier) (*state.notifier)();
            return true;
        }
        if (!reply.error().authentication || attempt > 0) return refused(state, reply.error().code);
    }
}

// The stop request of a watched run under the store's lock, once the watcher's session is still
// the signed-in identity and the store is the workspace's; timed under the thread's operation.
template <class Request>
std::expected<RunRefusalKind, UserError> request_under_store(const FencedWorkspace& workspace,
                                                             const ActiveCloudEnrichmentRun& watcher,
                                                             bool require_instance,
                                                             Request&& request) {
    // The store's mutex is taken first and the account's second, and both stay held until the
    // request returns. Other code that needs both must keep this order or risk a deadlock. The
    // shared account lock keeps the identity from changing between the check and the request.
    std::lock_guard store_lock(workspace.store->mutex);
    std::shared_lock account_lock(workspace.account->mutex);
    if (auto ok = check_session_identity(workspace.account->fields, watcher.session()); !ok)
        return std::unexpected(ok.error());
    if (auto ok = desktop_runtime::verify_store_access(workspace.claim, workspace.store->writer,
                                                       require_instance);
        !ok)
        return std::unexpected(ok.error());
    // The clock starts after the locks and checks, so waiting for the store is not counted. A
    // request that returns an error is still recorded, under "other" when the thread has no label.
    const auto started = std::chrono::steady_clock::now();
    auto outcome = request(workspace.store->writer);
    desktop_runtime::record_op_timing(desktop_runtime::current_op_label().value_or("other"),
                                      std::chrono::steady_clock::now() - started);
    return outcome;
}

bool stop_watched_run(CloudRunStopState& state, std::string_view key) {
    std::shared_ptr<ActiveCloudEnrichmentRun> watcher;
    {
        // The shared_ptr is copied out under the lock, so the watcher stays alive after
        // watchers_mutex is released even if the list drops it. Null entries and watchers that are
        // no longer live are passed over.
        std::lock_guard lock(state.watchers_mutex);
        for (const auto& w : state.watchers) {
            if (w && w->run_key() == key && w->live()) {
                watcher = w;
                break;
            }
        }
    }
    if (!watcher) return false;
    const FencedWorkspace& workspace = state.workspace->workspace;
    if (!workspace.store || !workspace.account)
        return refused(state, user_errors::kStoreUnavailable.code);

    std::expected<RunRefusalKind, UserError> outcome;
    if (watcher->holds_cloud_scope()) {
        if (!workspace.fence) return refused(state, cloud_errors::kDeviceCredentialUnavailable.code);
        auto role = check_access_fence(workspace, WorkspaceCapability::Edit);
        if (!role) return refused(state, role.error().code);
        // The scope object must outlive request_under_store, which reads the label for its timing;
        // declared inside the if below, it would end too early. A label the thread already has is
        // kept.
        std::optional<desktop_runtime::OpLabelScope> label;
        if (!desktop_runtime::current_op_label()) label.emplace("local_edit");
        outcome = request_under_store(
            workspace, *watcher, true,
            [&](const storage::StoreHandle& store) -> std::expected<RunRefusalKind, UserError> {
                // Read again under the store lock, since the fence may have been retired after
                // check_access_fence returned. The role from that check is then tested against the
                // policy held in this same store.
                if (workspace.fence->retired.load())
                    return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);
                if (auto ok = check_role_capability(store, *role, WorkspaceCapability::Edit); !ok)
                    return std::unexpected(ok.error());
                return watcher->request_stop(store);
            });
    } else {
        outcome = request_under_store(
            workspace, *watcher, false,
            [&](const storage::StoreHandle& store) -> std::expected<RunRefusalKind, UserError> {
                return watcher->request_stop(store);
            });
    }
    // Two kinds of no: an error is logged through refused, while a request that ran but came back
    // with a kind other than None gives false without a log line.
    if (!outcome) return refused(state, outcome.error().code);
    return *outcome == RunRefusalKind::None;
}

}  // namespace

bool valid_run_group_key(std::string_view key) { return model::is_valid_identifier(key); }

// A missing subject on either side is kUnsigned. With both present, subject, handle, epoch and
// scope generation must all match: the same subject at epoch 5 against a session from epoch 4 is
// kRevoked.
std::expected<void, UserError> check_session_identity(
    const desktop_runtime::AccessFields& account, const desktop_runtime::AccountIdentity& session) {
    if (!account.subject || !session.subject) return std::unexpected(user_errors::kUnsigned);
    if (*account.subject != *session.subject || account.account_handle != session.account_handle ||
        account.account_epoch != session.account_epoch ||
        account.scope_generation != session.scope_generation)
        return std::unexpected(user_errors::kRevoked);
    return {};
}

bool stop_cloud_run_steps(CloudRunStopState& state, std::string_view run_key) {
    if (!state.workspace) return false;
    bool group = false;
    {
        std::lock_guard lock(state.groups_mutex);
        group = std::ranges::find(state.groups, run_key, &ActiveCloudRunGroup::key) !=
                state.groups.end();
    }
    // A key found among the groups is settled on the group path: if that fails, the watchers are
    // not tried.
    if (group) {
        if (!state.workspace->cloud || !state.service || !state.workspace->workspace.fence ||
            !state.workspace->workspace.account)
            return refused(state, user_errors::kUnauthorized.code);
        return stop_run_group(state, run_key);
    }
    return stop_watched_run(state, run_key);
}

}  // namespace zevadev::desktop_cloud
