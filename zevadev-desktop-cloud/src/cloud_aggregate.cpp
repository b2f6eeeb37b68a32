#include "zevadev/desktop_cloud/cloud_aggregate.hpp"

#include <optional>

#include "zevadev/desktop_cloud/cloud_errors.hpp"

namespace zevadev::desktop_cloud {
namespace {

using desktop_runtime::UserError;
namespace user_errors = desktop_runtime::user_errors;

bool has_condition(const query::FilterGroup& group) {
    if (!group.conditions.empty()) return true;
    for (const auto& g : group.groups)
        if (has_condition(g)) return true;
    return false;
}

// The account state still holds the access the workspace was opened under: the fence's claim is
// that access and the signed-in account matches it. Read under the account state's read lock,
// waited for at most 500 ms; `wait` false only tries it (the identity checks after the token).
std::expected<desktop_runtime::AccountIdentity, UserError> matching_identity(
    const CloudWorkspaceContext& context, bool wait) {
    const FencedWorkspace& w = context.workspace;
    {
        std::shared_lock claim_lock(w.fence->claim_mutex);
        if (!w.fence->claim || !desktop_runtime::workspace_access_eq(*w.fence->claim, w.claim))
            return std::unexpected(user_errors::kRevoked);
    }
    std::shared_lock<std::shared_mutex> lock;
    if (wait) {
        auto taken = read_lock_within_500ms(w.account->mutex, context.lock_wait);
        if (!taken) return std::unexpected(taken.error());
        lock = std::move(*taken);
    } else {
        lock = std::shared_lock(w.account->mutex, std::try_to_lock);
        if (!lock.owns_lock()) return std::unexpected(user_errors::kRevoked);
    }
    const auto& fields = w.account->fields;
    if (auto ok = check_account_matches_claim(fields, w.claim, w.store); !ok)
        return std::unexpected(ok.error());
    return desktop_runtime::AccountIdentity{fields.subject, fields.account_handle,
                                            fields.account_epoch, fields.scope_generation};
}

bool same_identity(const desktop_runtime::AccountIdentity& a,
                   const desktop_runtime::AccountIdentity& b) {
    return a.subject == b.subject && a.account_handle == b.account_handle &&
           a.account_epoch == b.account_epoch && a.scope_generation == b.scope_generation;
}

}  // namespace

std::expected<query::AggregateResult, UserError> run_cloud_aggregate(
    const CloudWorkspaceContext& context, const query::AggregateSpec& spec,
    const query::FilterGroup& extra) {
    const query::AggregateSpec merged =
        has_condition(extra) ? query::aggregate_with_filter(spec, extra) : spec;
    if (!context.cloud || !context.workspace.fence || !context.workspace.account)
        return std::unexpected(kCloudWorkspaceClosed);

    auto target = context.cloud->admin_target();
    if (!target) return std::unexpected(kCloudWorkspaceClosed);
    auto before = matching_identity(context, true);
    if (!before) return std::unexpected(kCloudWorkspaceClosed);

    auto cached = context.cloud->cached_access_token();
    if (!cached) return std::unexpected(kCloudWorkspaceClosed);
    auto token = context.cloud->refresh_access_token(std::move(*cached));
    if (!token) return std::unexpected(token.error());

    // The token may have been renewed for someone else: the identity must not have moved.
    auto with_token = matching_identity(context, false);
    if (!with_token) {
        if (with_token.error() == user_errors::kUnsigned) return std::unexpected(user_errors::kUnsigned);
        return std::unexpected(user_errors::kRevoked);
    }
    if (!same_identity(*before, *with_token)) return std::unexpected(user_errors::kRevoked);
    if (context.workspace.fence->retired.load())
        return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);

    auto reply = context.cloud->run_admin_aggregate(*target, platform::as_text(token->text.view()),
                                                    merged);
    // A reply to a request made under tokens or an identity since replaced is nobody's answer.
    auto after = matching_identity(context, false);
    if (context.cloud->token_generation() != token->generation || !after ||
        !same_identity(*before, *after))
        return std::unexpected(user_errors::kRevoked);
    if (!reply) return std::unexpected(UserError{cloud_error_code(reply.error()),
                                                 cloud_error_message(reply.error())});
    return std::move(*reply);
}

}  // namespace zevadev::desktop_cloud
