#pragma once

// Dashboard aggregates of an open cloud workspace, computed by the cloud service.
//
// `CloudWorkspaceContext` is what the shell holds while a cloud workspace is open: the access
// the workspace was opened under (its fence, claim, account state and store), the cloud's side of
// that workspace (`CloudWorkspaceCloud`) and its share links. Two contexts are told apart by
// identity (the shared pointer), never by value. Its real producers are the cloud workspaces
// and sign-in subsystems (60, 62) with the administration client (68); tests use a fake.
//
// `run_cloud_aggregate` runs one block's aggregate, blocking, on a background thread:
//   merge the filter -> administration target -> the account state (read lock within 500 ms)
//   still matches the claim -> the cached access token, renewed when due -> the identity again
//   -> the device credential -> the request -> the token generation and identity again.
// Every failure is one fixed pair (code, sentence); the token is wiped on every path.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/desktop_cloud/cloud_request_error.hpp"
#include "zevadev/desktop_cloud/share_links.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/aggregate_rank.hpp"

namespace zevadev::desktop_cloud {

// Where the cloud's administration endpoints of the open workspace are reached.
struct CloudAdminTarget {
    std::string workspace_id;
    std::string instance_id;
    std::uint64_t route_epoch = 0;
};

// An account access token; move-only, wiped when dropped.
struct CloudAccessToken {
    platform::SecretBytes text;
    std::uint64_t generation = 0;  // the account's token generation it was issued under
    std::int64_t expires_at_utc_ms = 0;
};

// The cloud's side of one open cloud workspace: its administration target and aggregates, and
// the account's access tokens. Calls come from background threads.
class CloudWorkspaceCloud {
public:
    virtual ~CloudWorkspaceCloud() = default;
    // Under the access fence; a refusal is one of the access pairs.
    virtual std::expected<CloudAdminTarget, desktop_runtime::UserError> admin_target() = 0;
    // The current token while the signed-in identity still matches, else a refusal.
    virtual std::expected<CloudAccessToken, desktop_runtime::UserError> cached_access_token() = 0;
    // The token to use: `in_hand`, or a renewed one when it is due.
    virtual std::expected<CloudAccessToken, desktop_runtime::UserError> refresh_access_token(
        CloudAccessToken in_hand) = 0;
    // The generation of the account's tokens now; it changes whenever the tokens are replaced.
    virtual std::uint64_t token_generation() = 0;
    virtual std::expected<query::AggregateResult, CloudRequestError> run_admin_aggregate(
        const CloudAdminTarget& target, std::string_view access_token,
        const query::AggregateSpec& spec) = 0;
};

struct CloudWorkspaceContext {
    FencedWorkspace workspace;  // the claim it was opened under, the account state, the store
    std::shared_ptr<CloudWorkspaceCloud> cloud;
    std::shared_ptr<ShareLinkCloud> share_links;  // the dashboard's share panel
    LockWait lock_wait;
};

// The sentence of every failure that means the workspace is no longer the one opened.
inline constexpr desktop_runtime::UserError kCloudWorkspaceClosed{
    "workspace_not_open", "This workspace is no longer open."};

// The cloud's aggregate of `spec` narrowed by `extra` (ignored when it has no condition).
std::expected<query::AggregateResult, desktop_runtime::UserError> run_cloud_aggregate(
    const CloudWorkspaceContext& context, const query::AggregateSpec& spec,
    const query::FilterGroup& extra);

}  // namespace zevadev::desktop_cloud
