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

// The identity checks of the aggregate: before the token waits for the account lock, the later
// ones only try it.
std::expected<desktop_runtime::AccountIdentity, UserError> matching_identity(
    const CloudWorkspaceContext& context, bool wait) {
    return desktop_cloud::matching_identity(context.workspace, context.lock_wait, wait);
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
