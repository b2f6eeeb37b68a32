/*
 * Runs aggregates against a fake cloud that records its calls and the requests sent, to show which
 * checks come before a request and which after it. A successful run asks for the target, takes a
 * token, refreshes it and then sends the aggregate. The failure cases disturb one step, either in
 * advance or from a hook inside the refresh or the aggregate, and look at both the error and
 * whether a request had left. The last test covers an account state that stays locked.
 */
#include "zevadev/desktop_cloud/cloud_aggregate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/testing/cloud_workspace_cloud.hpp"

namespace zevadev::desktop_cloud {
namespace {

using desktop_runtime::UserError;
using zevadev::testing::FakeCloudWorkspaceCloud;
namespace user_errors = desktop_runtime::user_errors;

// Sets no filter of its own, so a filter seen in a sent request must come from the separate
// argument.
query::AggregateSpec count_spec() {
    query::AggregateSpec spec;
    spec.source.table_id = "tbl_deals";
    spec.limit = 20;
    query::Metric m;
    m.label = "Count";
    m.operation = query::MetricOperation::Count;
    spec.metrics.push_back(m);
    return spec;
}

// The field id is enough here, because the test only counts the conditions that arrive.
query::FilterGroup stage_filter() {
    query::FilterGroup group;
    query::FilterCondition c;
    c.field_id = "fld_stage";
    group.conditions.push_back(c);
    return group;
}

struct CloudFixture {
    std::shared_ptr<FakeCloudWorkspaceCloud> cloud = std::make_shared<FakeCloudWorkspaceCloud>();
    // Built from `cloud`, which must therefore stay declared above it: members are initialized in
    // the order of their declaration.
    std::shared_ptr<CloudWorkspaceContext> context = zevadev::testing::fake_cloud_workspace_context(cloud);
    desktop_runtime::AccessFields& account() { return context->workspace.account->fields; }
};

TEST(CloudAggregateTest, ARequestUnderTheOpenedAccess) {
    CloudFixture s;
    query::AggregateRow row;
    row.values = {3.0};
    s.cloud->result.rows.push_back(row);
    auto answer = run_cloud_aggregate(*s.context, count_spec(), stage_filter());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rows.size(), 1u);
    // Comparing the whole list fixes the order and also shows that no step runs twice; the last
    // entry carries the token that the aggregate was sent with.
    EXPECT_EQ(s.cloud->calls,
              (std::vector<std::string>{"target", "token", "refresh", "aggregate tok_1"}));
    ASSERT_EQ(s.cloud->sent.size(), 1u);
    ASSERT_TRUE(s.cloud->sent[0].filter);
    EXPECT_EQ(s.cloud->sent[0].filter->root.conditions.size(), 1u);

    // A filter without conditions leaves the aggregate query as it is.
    (void)run_cloud_aggregate(*s.context, count_spec(), query::FilterGroup{});
    // This is the second request of the test; at() throws if it was never sent, where an index
    // would read past the end.
    EXPECT_FALSE(s.cloud->sent.at(1).filter);
}

TEST(CloudAggregateTest, FailuresAreFixedPairs) {
    const UserError closed = kCloudWorkspaceClosed;
    const UserError refresh_rejected{"ZEVADEV_AUTH_REFRESH_REJECTED", "Sign in again."};
    struct Case {
        const char* name;
        std::function<void(CloudFixture&)> arrange;
        UserError want;
        // True where the failure arises during or after the request: the cloud was asked, yet the
        // caller gets an error and no rows.
        bool reaches_cloud;
    };
    // The first five cases expect the closed error even where kRevoked is injected, so the inner
    // reason does not come through. From the renewal on, the error keeps its own code. A released
    // credential is also set up in advance, but it still reports itself and not a closed
    // workspace.
    const Case cases[] = {
        {"no administration target",
         [](CloudFixture& s) { s.cloud->target_refusal = user_errors::kRevoked; }, closed, false},
        {"the claim was replaced",
         [](CloudFixture& s) { s.context->workspace.fence->claim->scope_generation = 8; }, closed, false},
        {"another account signed in",
         [](CloudFixture& s) { s.account().account_epoch = 3; }, closed, false},
        {"signed out before the token", [](CloudFixture& s) { s.account().subject.reset(); }, closed,
         false},
        {"no cached token", [](CloudFixture& s) { s.cloud->token_refusal = user_errors::kRevoked; },
         closed, false},
        {"the renewal is refused", [&](CloudFixture& s) { s.cloud->refresh_refusal = refresh_rejected; },
         refresh_rejected, false},
        {"signed out while renewing",
         [](CloudFixture& s) { s.cloud->during_refresh = [&s] { s.account().subject.reset(); }; },
         user_errors::kUnsigned, false},
        {"the account changed while renewing",
         [](CloudFixture& s) { s.cloud->during_refresh = [&s] { s.account().scope_generation = 9; }; },
         user_errors::kRevoked, false},
        {"the device credential was released",
         [](CloudFixture& s) { s.context->workspace.fence->retired = true; },
         cloud_errors::kDeviceCredentialUnavailable, false},
        {"the tokens were replaced during the request",
         [](CloudFixture& s) {
             // The hook runs while the request is under way. The fake's aggregate is not told to
             // fail, so it is the changed generation alone that turns the answer into a revoked
             // error.
             s.cloud->during_aggregate = [&s] {
                 std::lock_guard lock(s.cloud->mutex);
                 ++s.cloud->generation;
             };
         },
         user_errors::kRevoked, true},
        {"the account changed during the request",
         [](CloudFixture& s) { s.cloud->during_aggregate = [&s] { s.account().account_epoch = 5; }; },
         user_errors::kRevoked, true},
        {"the cloud refuses",
         [](CloudFixture& s) {
             s.cloud->aggregate_error =
                 CloudRequestError::aggregate(CloudRequestError::AggregateReason::Timeout);
         },
         {"aggregate-timeout", "This calculation took too long. Try a simpler calculation."},
         true},
    };
    for (const auto& c : cases) {
        CloudFixture s;
        c.arrange(s);
        auto answer = run_cloud_aggregate(*s.context, count_spec(), {});
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error(), c.want) << c.name;
        EXPECT_EQ(s.cloud->sent.size(), c.reaches_cloud ? 1u : 0u) << c.name;
    }
}

// An account state held for writing is waited for 500 ms, tried every millisecond, then the
// workspace counts as no longer open; the test's clock moves one millisecond per look.
TEST(CloudAggregateTest, AnAccountStateBusyPast500MsIsNotWaitedForLonger) {
    CloudFixture s;
    auto now = std::chrono::steady_clock::time_point{};
    int pauses = 0;
    // Only a pause moves this clock, so 500 pauses of one millisecond reach the deadline exactly,
    // without real waiting.
    s.context->lock_wait.now = [&] { return now; };
    s.context->lock_wait.pause = [&](std::chrono::milliseconds d) {
        ++pauses;
        now += d;
    };
    std::unique_lock writer(s.context->workspace.account->mutex);
    auto answer = run_cloud_aggregate(*s.context, count_spec(), {});
    ASSERT_FALSE(answer.has_value());
    // A lock that stays busy gives the same error as a replaced claim, not one of its own.
    EXPECT_EQ(answer.error(), kCloudWorkspaceClosed);
    EXPECT_EQ(pauses, 500);
    EXPECT_TRUE(s.cloud->sent.empty());
}

}  // namespace
}  // namespace zevadev::desktop_cloud
