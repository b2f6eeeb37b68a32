/*
 * Moves a cloud workspace through its life: checking the scope values, installing an opened store
 * as the live scope, recording pull progress during the first sync, promoting the workspace to a
 * local cache, and closing an opening. Each change of the live scope raises scope_generation, so
 * contexts and openings taken earlier no longer match and are turned down. Functions needing both
 * locks take the store mutex before the access mutex; keep that order, or two threads can
 * deadlock. An account mismatch or stale scope gives kRevoked, a missing subject kUnsigned.
 */
#include "zevadev/desktop_runtime/command/scope_transitions.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "zevadev/desktop_runtime/command/op_timing.hpp"
#include "zevadev/platform/url.hpp"
#include "zevadev/storage/local_workspace_open.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {
namespace {

// Exclusive bound: the largest route epoch accepted is 9007199254740991. Up to this limit a double
// holds every integer exactly.
constexpr std::uint64_t kRouteEpochLimit = 9'007'199'254'740'992ULL;  // 2^53
constexpr std::size_t kMaxCloudIdBytes = 64;
constexpr std::size_t kMaxOriginBytes = 2048;

// Accepts 1 to 64 ASCII letters, digits, hyphens or underscores. The ranges are spelled out, so
// the result doesn't depend on the locale and other bytes fail.
bool is_cloud_scope_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxCloudIdBytes) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The text has to equal the origin rebuilt from its own parsed form, so a path, or a spelling
// other than the parser's, is refused even if the URL is valid. The length is tested first to keep
// oversized text away from the parser.
bool is_https_origin(std::string_view text) {
    if (text.size() > kMaxOriginBytes) return false;
    auto url = platform::parse_url(text);
    if (!url) return false;
    return url->scheme == "https" && !url->port && url->username.empty() && url->password.empty() &&
           !url->query && !url->fragment && url->origin() == text;
}

// Takes a snapshot of the live fields. The caller must hold the access lock and know that
// live.scope is set, since it is dereferenced without a test.
WorkspaceAccessContext context_of(const AccessFields& live) {
    const WorkspaceScope& s = *live.scope;
    return WorkspaceAccessContext{s.workspace_id,       s.instance_id,       s.sync_origin,
                                  s.route_epoch,        s.data_mode,         s.open_workspace_ref,
                                  live.subject,         live.account_handle, live.account_epoch,
                                  live.scope_generation};
}

// The checks shared by the pull step and the promotion, with both locks held.
std::expected<void, UserError> check_fence(const AccessFields& live,
                                           const WorkspaceAccessContext& context,
                                           const std::shared_ptr<storage::GuardedStore>& writer) {
    // A missing subject is tested before the comparison because two empty subjects would compare
    // equal and pass as the same account.
    if (!context.subject || !live.subject) return std::unexpected(user_errors::kUnsigned);
    if (live.account_handle != context.account_handle ||
        live.account_epoch != context.account_epoch || live.subject != context.subject) {
        return std::unexpected(user_errors::kRevoked);
    }
    // Has to come before the dereference below and before context_of, which also relies on a scope
    // being there.
    if (!live.scope) return std::unexpected(user_errors::kRevoked);
    const WorkspaceScope& s = *live.scope;
    const std::weak_ptr<storage::GuardedStore> locked = writer;
    // The writer is compared as well as the values: the live scope, the context and the store
    // locked by the caller must all refer to the same object. A store reopened under the same ids
    // therefore doesn't pass.
    const bool same =
        live.scope_generation == context.scope_generation && s.route_epoch == context.route_epoch &&
        s.workspace_id == context.workspace_id && s.instance_id == context.instance_id &&
        s.sync_origin == context.sync_origin && s.data_mode == context.data_mode &&
        same_referent(s.open_workspace_ref, context.open_workspace_ref) &&
        same_referent(s.open_workspace_ref, locked);
    // The fence only holds during the first sync, before the data mode is set.
    if (!same || s.data_mode) return std::unexpected(user_errors::kRevoked);
    return verify_store_access(context_of(live), writer->writer, true);
}

// Built from what the opening recorded about itself and not from the live fields, so an opening
// can still be checked for closing after the live scope or account has moved on.
WorkspaceAccessContext opening_context(const CloudOpening& opening) {
    const WorkspaceScope& s = opening.scope;
    return WorkspaceAccessContext{s.workspace_id,
                                  s.instance_id,
                                  s.sync_origin,
                                  s.route_epoch,
                                  s.data_mode,
                                  opening.writer,
                                  opening.opened_as.subject,
                                  opening.opened_as.account_handle,
                                  opening.opened_as.account_epoch,
                                  opening.opened_as.scope_generation};
}

// Holds the store's mutex for both checks and releases it on return, which lets close_opening lock
// the same non-recursive mutex again later.
std::expected<void, UserError> check_closing_handle(const WorkspaceAccessContext& context,
                                                    std::mutex& mutex,
                                                    const storage::StoreHandle& handle) {
    std::lock_guard lock(mutex);
    if (auto ok = verify_store_access(context, handle, true); !ok) return ok;
    // Readers carry no descriptor of their own; the writer's check covers the file.
    if (handle.descriptor() >= 0 && !storage::check_store_file_identity(handle)) {
        return std::unexpected(user_errors::kUnauthorized);
    }
    return {};
}

}  // namespace

// A failed check gives kUnauthorized without saying which value was wrong. The returned scope has
// neither a store reference nor a data mode assigned: install_opened_workspace sets the first,
// promote_workspace_scope the second.
std::expected<WorkspaceScope, UserError> validate_cloud_scope(std::string_view workspace_id,
                                                              std::string_view instance_id,
                                                              std::string_view sync_origin,
                                                              std::uint64_t route_epoch) {
    if (!is_cloud_scope_id(workspace_id) || !is_cloud_scope_id(instance_id) || route_epoch < 1 ||
        route_epoch >= kRouteEpochLimit || !is_https_origin(sync_origin)) {
        return std::unexpected(user_errors::kUnauthorized);
    }
    WorkspaceScope scope;
    scope.workspace_id = std::string(workspace_id);
    scope.instance_id = std::string(instance_id);
    scope.sync_origin = std::string(sync_origin);
    scope.route_epoch = route_epoch;
    return scope;
}

// Makes the opening's store the live scope, provided that account and scope generation are still
// those it was opened under. Of two openings made at generation 7, the first to install raises it
// to 8 and the second is refused with kRevoked. Checks and changes happen under one exclusive
// lock, so nothing can slip in between.
std::expected<InstalledWorkspace, UserError> install_opened_workspace(CloudOpening& opening,
                                                                      AccessState& access) {
    auto writer = opening.writer;
    auto reader = opening.reader;
    std::unique_lock lock(access.mutex);
    AccessFields& live = access.fields;
    if (!opening.opened_as.subject || !live.subject) return std::unexpected(user_errors::kUnsigned);
    if (live.account_handle != opening.opened_as.account_handle ||
        live.account_epoch != opening.opened_as.account_epoch ||
        live.subject != opening.opened_as.subject ||
        live.scope_generation != opening.opened_as.scope_generation) {
        return std::unexpected(user_errors::kRevoked);
    }
    ++live.scope_generation;
    WorkspaceScope scope = opening.scope;
    scope.open_workspace_ref = writer;
    live.scope = std::move(scope);
    // From here on close_uninstalled_opening refuses this opening.
    opening.installed = true;
    // context_of runs after the generation was raised and the scope stored, so the returned
    // context matches the live state.
    return InstalledWorkspace{context_of(live), std::move(writer), std::move(reader)};
}

// Records one step of the first sync while the fence holds. The shared access lock is kept until
// the progress is written, so an install or promotion, which need it exclusively, can't change the
// scope between check and write. The context goes back unchanged because it still matches and can
// be used for the next step.
std::expected<std::pair<WorkspaceAccessContext, PullProgress>, UserError> fenced_pull_step(
    const std::shared_ptr<storage::GuardedStore>& writer, const AccessState& access,
    const WorkspaceAccessContext& context, PullProgress progress,
    const PullProgressRecorder& record_pull_progress) {
    std::lock_guard store_lock(writer->mutex);
    // Taken after the store mutex is acquired, so the wait for that mutex isn't part of the
    // timing, while a wait for the access lock is.
    const auto started = std::chrono::steady_clock::now();
    std::shared_lock lock(access.mutex);
    if (auto ok = check_fence(access.fields, context, writer); !ok) {
        return std::unexpected(ok.error());
    }
    auto recorded = record_pull_progress(writer->writer, progress);
    // Comes before the error test so that a failed write is timed too. A step stopped by the fence
    // is not timed.
    record_op_timing(current_op_label().value_or("other"),
                     std::chrono::steady_clock::now() - started);
    if (!recorded) return std::unexpected(store_error_to_user_error(recorded.error()));
    return std::pair{context, std::move(progress)};
}

// Ends the first sync: writes the final progress, then the local_cache mode in the store, then the
// same mode in memory. Use the returned context afterwards, since the one passed in carries the
// old generation. A second promotion or another pull step fails, as check_fence refuses a scope
// with a data mode.
std::expected<WorkspaceAccessContext, UserError> promote_workspace_scope(
    const std::shared_ptr<storage::GuardedStore>& writer, AccessState& access,
    const WorkspaceAccessContext& context, const PullProgress& progress,
    const PullProgressRecorder& record_pull_progress) {
    std::lock_guard store_lock(writer->mutex);
    std::unique_lock lock(access.mutex);
    AccessFields& live = access.fields;
    if (auto ok = check_fence(live, context, writer); !ok) return std::unexpected(ok.error());
    if (auto ok = record_pull_progress(writer->writer, progress); !ok) {
        return std::unexpected(store_error_to_user_error(ok.error()));
    }
    if (auto ok = storage::set_workspace_data_mode(writer->writer, live.scope->workspace_id,
                                                   storage::DataMode::local_cache);
        !ok) {
        return std::unexpected(store_error_to_user_error(ok.error()));
    }
    // Reached only when both store writes succeeded. An earlier failure leaves the live scope and
    // generation alone, so the caller's context still agrees with them.
    ++live.scope_generation;
    live.scope->data_mode = storage::DataMode::local_cache;
    return context_of(live);
}

// Confirms that the account is still the same and returns it with the current scope generation.
// The generation is deliberately not compared: an identity taken at 4 passes when the live value
// is 6 and comes back with 6.
std::expected<AccountIdentity, UserError> check_account_identity(const AccessState& access,
                                                                 const AccountIdentity& earlier) {
    std::shared_lock lock(access.mutex);
    const AccessFields& live = access.fields;
    if (!earlier.subject || !live.subject) return std::unexpected(user_errors::kUnsigned);
    if (live.account_handle != earlier.account_handle ||
        live.account_epoch != earlier.account_epoch || live.subject != earlier.subject) {
        return std::unexpected(user_errors::kRevoked);
    }
    return AccountIdentity{live.subject, live.account_handle, live.account_epoch,
                           live.scope_generation};
}

// Unlike check_account_identity, this also requires the same scope generation, so an opening made
// before a scope change doesn't match an identity read after it.
bool opening_matches(const CloudOpening& opening, const AccountIdentity& identity,
                     std::string_view workspace_id, std::string_view instance_id,
                     std::string_view sync_origin, std::uint64_t route_epoch) {
    const auto& a = opening.opened_as;
    return a.account_handle == identity.account_handle &&
           a.account_epoch == identity.account_epoch &&
           a.scope_generation == identity.scope_generation && a.subject == identity.subject &&
           opening.scope.workspace_id == workspace_id && opening.scope.instance_id == instance_id &&
           opening.scope.sync_origin == sync_origin && opening.scope.route_epoch == route_epoch;
}

// Leaves out the store reference, so two scopes are equal even when they were opened through
// different store objects.
bool cloud_scope_eq(const WorkspaceScope& a, const WorkspaceScope& b) {
    return a.route_epoch == b.route_epoch && a.workspace_id == b.workspace_id &&
           a.instance_id == b.instance_id && a.sync_origin == b.sync_origin &&
           a.data_mode == b.data_mode;
}

// Closes the opening only if its writer is the very store the caller expects; otherwise the answer
// is kRevoked and no closing checks run. The opening is taken by value, so its references are
// dropped in both cases.
std::expected<void, UserError> retire_opening_if_current(
    CloudOpening opening, const std::weak_ptr<storage::GuardedStore>& expected_writer,
    const OpenedWorkspaceCheck& check_opened) {
    const std::weak_ptr<storage::GuardedStore> writer = opening.writer;
    if (!same_referent(writer, expected_writer)) return std::unexpected(user_errors::kRevoked);
    return close_opening(std::move(opening), check_opened);
}

// For openings that never became the live scope. The installed flag set by
// install_opened_workspace is what keeps an active workspace from being closed this way.
std::expected<void, UserError> close_uninstalled_opening(CloudOpening opening,
                                                         const OpenedWorkspaceCheck& check_opened) {
    if (opening.installed) return std::unexpected(user_errors::kRevoked);
    return close_opening(std::move(opening), check_opened);
}

// Checks the writer, then the reader, then runs the caller's own check on the writer, and returns
// the first failure. A missing writer or reader is skipped, as is an empty check_opened.
std::expected<void, UserError> close_opening(CloudOpening opening,
                                             const OpenedWorkspaceCheck& check_opened) {
    // `opening` is released when this returns, whichever check fails.
    const WorkspaceAccessContext context = opening_context(opening);
    if (opening.writer) {
        if (auto ok = check_closing_handle(context, opening.writer->mutex, opening.writer->writer);
            !ok) {
            return ok;
        }
    }
    if (opening.reader) {
        if (auto ok = check_closing_handle(context, opening.reader->mutex, opening.reader->reader);
            !ok) {
            return ok;
        }
    }
    if (opening.writer && check_opened) {
        // The writer's mutex is taken anew here, as check_closing_handle has already let go of it.
        std::lock_guard lock(opening.writer->mutex);
        if (!check_opened(opening.writer->writer)) {
            return std::unexpected(user_errors::kUnauthorized);
        }
    }
    return {};
}

}  // namespace zevadev::desktop_runtime
