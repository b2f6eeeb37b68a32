#pragma once

// A scripted cloud for an open cloud workspace's aggregates and account tokens, and a context
// around it whose account state and fence match the access it was opened under (no store).
// Calls may come from background threads; `during_aggregate` runs inside the aggregate call, so
// that a test can change the account while a request is out, or hold it until it says so.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_cloud/cloud_aggregate.hpp"

namespace zevadev::testing {

class FakeCloudWorkspaceCloud : public desktop_cloud::CloudWorkspaceCloud {
public:
    using UserError = desktop_runtime::UserError;

    std::expected<desktop_cloud::CloudAdminTarget, UserError> admin_target() override {
        std::lock_guard lock(mutex);
        calls.push_back("target");
        if (target_refusal) return std::unexpected(*target_refusal);
        return desktop_cloud::CloudAdminTarget{"ws_cloud", "inst_1", 4};
    }
    std::expected<desktop_cloud::CloudAccessToken, UserError> cached_access_token() override {
        std::lock_guard lock(mutex);
        calls.push_back("token");
        if (token_refusal) return std::unexpected(*token_refusal);
        return token_now();
    }
    std::expected<desktop_cloud::CloudAccessToken, UserError> refresh_access_token(
        desktop_cloud::CloudAccessToken in_hand) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            hook = during_refresh;
        }
        if (hook) hook();
        std::lock_guard lock(mutex);
        calls.push_back("refresh");
        if (refresh_refusal) return std::unexpected(*refresh_refusal);
        return in_hand;
    }
    std::uint64_t token_generation() override {
        std::lock_guard lock(mutex);
        return generation;
    }
    std::expected<query::AggregateResult, desktop_cloud::CloudRequestError> run_admin_aggregate(
        const desktop_cloud::CloudAdminTarget&, std::string_view access_token,
        const query::AggregateSpec& spec) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            calls.push_back("aggregate " + std::string(access_token));
            sent.push_back(spec);
            hook = during_aggregate;
        }
        if (hook) hook();
        std::lock_guard lock(mutex);
        if (aggregate_error) return std::unexpected(*aggregate_error);
        return result;
    }

    desktop_cloud::CloudAccessToken token_now() const {
        return {platform::SecretBytes(platform::as_bytes(std::string_view(token))), generation, 0};
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<query::AggregateSpec> sent;
    std::optional<UserError> target_refusal, token_refusal, refresh_refusal;
    std::optional<desktop_cloud::CloudRequestError> aggregate_error;
    query::AggregateResult result;
    std::string token = "tok_1";
    std::uint64_t generation = 1;
    std::function<void()> during_aggregate;
    std::function<void()> during_refresh;
};

// A cloud workspace context signed in as "user_1", its fence's claim the access it was opened
// under; tests break one piece at a time.
inline std::shared_ptr<desktop_cloud::CloudWorkspaceContext> fake_cloud_workspace_context(
    std::shared_ptr<FakeCloudWorkspaceCloud> cloud,
    std::shared_ptr<desktop_cloud::ShareLinkCloud> share_links = nullptr) {
    auto context = std::make_shared<desktop_cloud::CloudWorkspaceContext>();
    auto account = std::make_shared<desktop_runtime::AccessState>();
    auto& f = account->fields;
    f.account_handle = std::make_shared<int>(1);
    f.subject = "user_1";
    f.scope = desktop_runtime::WorkspaceScope{"ws_cloud", "inst_1", "https://sync.example.test",
                                              4, storage::DataMode::cloud_primary, {}};
    f.account_epoch = 2;
    f.scope_generation = 7;
    desktop_runtime::WorkspaceAccessContext claim{
        "ws_cloud", "inst_1",  "https://sync.example.test", 4,
        storage::DataMode::cloud_primary, {}, f.subject, f.account_handle, f.account_epoch,
        f.scope_generation};
    auto fence = std::make_shared<desktop_cloud::AccessFenceState>();
    fence->claim = claim;
    fence->member_role = "editor";
    context->workspace = desktop_cloud::FencedWorkspace{fence, claim, account, nullptr, nullptr};
    context->cloud = std::move(cloud);
    context->share_links = std::move(share_links);
    return context;
}

}  // namespace zevadev::testing
