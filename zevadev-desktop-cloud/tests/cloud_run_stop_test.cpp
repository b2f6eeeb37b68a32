/*
 * Tests stopping a cloud run by its key, which takes one of two paths. A key held by a live
 * watcher goes to that watcher's own stop request, after its session is compared with the account
 * and, for a scoped run, after the fence and policy agree. A run group's key goes to the stop
 * service with a freshly refreshed token, and the reply is recorded before the notifier runs.
 * StopFixture wires both paths to fakes over an in-memory workspace, and the tests look at what
 * was sent, logged, timed and recorded.
 */
#include "zevadev/desktop_cloud/cloud_run_stop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fenced_fixture.hpp"
#include "zevadev/desktop_runtime/command/op_timing.hpp"
#include "zevadev/testing/cloud_workspace_cloud.hpp"

namespace zevadev::desktop_cloud {
namespace {

using testing::exec_sql;
using testing::FencedFixture;
using zevadev::testing::FakeCloudWorkspaceCloud;

// A label that was never timed counts as 0. Tests compare this with the count taken before the
// stop, because earlier tests may have left timings under the same label.
std::size_t timings_under(std::string_view label) {
    const auto table = desktop_runtime::op_timing_table();
    const auto it = table.find(label);
    return it == table.end() ? 0 : it->second.size();
}

// Answers the stop calls in order (success once the script is used up) and remembers what was
// sent, the token object included, so that a test can see it wiped after the call.
struct ScriptedGroupService : RunGroupStopService {
    std::vector<std::expected<RunGroupReply, RunGroupStopFailure>> script;
    std::vector<std::string> keys, tokens, urls, scopes;
    // Not owned: it may be read only while the caller's token object still exists.
    const CloudAccessToken* last_token = nullptr;

    std::expected<RunGroupReply, RunGroupStopFailure> stop_run_group(
        const RunGroupStopCall& call, const CloudAccessToken& token) override {
        keys.emplace_back(call.group_key);
        urls.emplace_back(call.base_url);
        scopes.push_back(call.scope.workspace_id + "/" + call.scope.instance_id);
        // Copied into a string during the call, since the caller wipes the token's text
        // afterwards.
        tokens.emplace_back(platform::as_text(token.text.view()));
        last_token = &token;
        // The key of this call is already in the list, so call n reads entry n-1. With a script of
        // one entry, the first call gets that entry, and the second sees 2 > 1 and gets the
        // default success.
        if (keys.size() <= script.size()) return script[keys.size() - 1];
        return RunGroupReply{"stopping", 1700, std::nullopt};
    }
};

// The defaults describe a live, scoped run whose stop is accepted. The identity starts out empty
// and must be filled in, as add_watcher does, before the session can match the account.
struct FakeWatcher : ActiveCloudEnrichmentRun {
    std::string key = "run_1";
    bool is_live = true;
    bool scoped = true;
    desktop_runtime::AccountIdentity identity;
    RunRefusalKind answer = RunRefusalKind::None;
    int requests = 0;
    std::optional<std::string> label_during_request;

    std::string_view run_key() const override { return key; }
    bool live() const override { return is_live; }
    desktop_runtime::AccountIdentity session() const override { return identity; }
    bool holds_cloud_scope() const override { return scoped; }
    RunRefusalKind request_stop(const storage::StoreHandle&) override {
        ++requests;
        // Kept as a string of its own, so that it can be compared after the label's scope has
        // ended.
        if (auto label = desktop_runtime::current_op_label()) label_during_request = *label;
        return answer;
    }
};

// A controller's stop state over a fenced in-memory cloud workspace signed in as "user_1", one
// run group "group_1" and a notifier that counts.
struct StopFixture {
    // The members below are already built when this body runs, which is why it can use the
    // workspace's id, the cloud and the service.
    explicit StopFixture(const std::string& role = "editor") : fenced(role) {
        // The policy row carries the editor's bundle. Without it, a scoped stop by an editor is
        // refused with ZEVADEV_ACCESS_UNKNOWN, as a case further down shows.
        exec_sql(fenced.db(),
                 "INSERT INTO agent_workspace_policy VALUES ('" + fenced.db().workspace_id() +
                     R"(', '{"providersAllowed":{},"toolClasses":{},"roleBundles":{"editor":{}}}', 0, 'cloud'))");
        auto context = std::make_shared<CloudWorkspaceContext>();
        context->workspace = fenced.workspace();
        context->cloud = cloud;
        state.workspace = context;
        state.cloud_base_url = "https://api.cloud.test";
        // The base address must be https and name one of these hosts in full, otherwise no stop
        // call is made.
        state.cloud_hosts = {"api.cloud.test", "sync.cloud.test"};
        state.service = service;
        // The notifier and the log function capture `this`, so a fixture must stay where it was
        // built and may not be copied or moved.
        state.notifier = std::make_shared<const std::function<void()>>([this] { ++notified; });
        state.log = [this](std::string line) { log.push_back(std::move(line)); };
        // Starts without a reply, so a test can tell whether a stop recorded one.
        state.groups.push_back({"group_1", std::nullopt});
    }

    std::shared_ptr<FakeWatcher> add_watcher() {
        auto watcher = std::make_shared<FakeWatcher>();
        // Takes the identity that the account has at this moment. A change made to the account
        // afterwards leaves the watcher with the older session, which is how a test makes a run
        // stale.
        watcher->identity = desktop_runtime::check_access_not_revoked(*fenced.account);
        state.watchers.push_back(watcher);
        return watcher;
    }

    FencedFixture fenced;
    std::shared_ptr<FakeCloudWorkspaceCloud> cloud = std::make_shared<FakeCloudWorkspaceCloud>();
    std::shared_ptr<ScriptedGroupService> service = std::make_shared<ScriptedGroupService>();
    CloudRunStopState state;
    int notified = 0;
    std::vector<std::string> log;
};

// Builds one line for each code, in the order given; without codes the result is empty, which
// stands for a silent refusal.
std::vector<std::string> refusal_lines(std::initializer_list<std::string_view> codes) {
    std::vector<std::string> lines;
    for (auto code : codes) lines.push_back("[zevadev-enrichment] local refusal code=" + std::string(code));
    return lines;
}

TEST(StopCloudRunGroup, StopsTheGroupRecordsTheAnswerAndNotifies) {
    StopFixture f;
    ASSERT_TRUE(stop_cloud_run_steps(f.state, "group_1"));
    EXPECT_EQ(f.service->keys, std::vector<std::string>{"group_1"});
    EXPECT_EQ(f.service->urls, std::vector<std::string>{"https://api.cloud.test"});
    EXPECT_EQ(f.service->scopes, std::vector<std::string>{f.fenced.db().workspace_id() + "/inst_1"})
        << "the call goes to the fenced cloud scope";
    EXPECT_EQ(f.service->tokens, std::vector<std::string>{"tok_1"});
    // The stop takes a token and refreshes it, but unlike an aggregate it does not ask for the
    // administration target.
    EXPECT_EQ(f.cloud->calls, (std::vector<std::string>{"token", "refresh"}));
    EXPECT_EQ(f.state.groups[0].last_reply, (RunGroupReply{"stopping", 1700, std::nullopt}));
    EXPECT_EQ(f.notified, 1);
    EXPECT_TRUE(f.log.empty());
}

TEST(StopCloudRunGroup, TheTokenIsWipedBeforeTheAnswerIsRecorded) {
    StopFixture f;
    bool wiped_when_notified = false;
    // Replaces the counting notifier, because the token has to be looked at in the middle of the
    // stop, at the moment others hear of the answer. If the service was never called, the pointer
    // is null and the flag stays false.
    f.state.notifier = std::make_shared<const std::function<void()>>([&] {
        wiped_when_notified = f.service->last_token && f.service->last_token->text.empty();
    });
    ASSERT_TRUE(stop_cloud_run_steps(f.state, "group_1"));
    EXPECT_TRUE(wiped_when_notified);
}

TEST(StopCloudRunGroup, OneRetryWithAFreshTokenAfterAnAuthenticationFailure) {
    struct Case {
        const char* name;
        std::vector<std::expected<RunGroupReply, RunGroupStopFailure>> script;
        bool stopped;
        std::size_t calls;
        std::vector<std::string> log;
    };
    // The second field marks an authentication failure; it alone earns the second try.
    const RunGroupStopFailure auth{"ZEVADEV_AUTH_REFRESH_REJECTED", true};
    const RunGroupStopFailure gone{"not_found", false};
    // After two refusals there is still only one log line, and after a refusal followed by success
    // there is none: a failure that leads to a retry is not logged.
    const std::vector<Case> cases = {
        {"refused once, then accepted", {std::unexpected(auth)}, true, 2, {}},
        {"refused twice", {std::unexpected(auth), std::unexpected(auth)}, false, 2,
         refusal_lines({"ZEVADEV_AUTH_REFRESH_REJECTED"})},
        {"another failure is not retried", {std::unexpected(gone)}, false, 1,
         refusal_lines({"not_found"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopFixture f;
        f.service->script = c.script;
        EXPECT_EQ(stop_cloud_run_steps(f.state, "group_1"), c.stopped);
        EXPECT_EQ(f.service->keys.size(), c.calls);
        // Each call takes its token afresh through the refresh.
        std::vector<std::string> token_calls;
        // Two stop calls must give token, refresh, token, refresh: the second try may not reuse
        // the token that was just refused.
        for (std::size_t i = 0; i < c.calls; ++i) {
            token_calls.push_back("token");
            token_calls.push_back("refresh");
        }
        EXPECT_EQ(f.cloud->calls, token_calls);
        EXPECT_EQ(f.notified, c.stopped ? 1 : 0);
        EXPECT_EQ(f.log, c.log);
    }
}

TEST(StopCloudRunGroup, RefusalsBeforeTheCallAnswerFalseAndLogTheirCode) {
    struct Case {
        const char* name;
        std::function<void(StopFixture&)> arrange;
        std::vector<std::string> log;  // empty: answered false without a line
    };
    // The two address cases fail without a log line, the others log their code. The first address
    // begins with an allowed host's name, so a comparison of prefixes would let it through; the
    // whole host has to match. A missing role reads as an unavailable credential, while a role
    // that is known but not permitted is forbidden.
    const std::vector<Case> cases = {
        {"a base address on another host",
         [](StopFixture& f) { f.state.cloud_base_url = "https://api.cloud.test.elsewhere.test"; },
         {}},
        {"a plain http base address",
         [](StopFixture& f) { f.state.cloud_base_url = "http://api.cloud.test"; }, {}},
        {"signed out",
         [](StopFixture& f) { f.fenced.account->fields.subject.reset(); },
         refusal_lines({"ZEVADEV_AUTH_UNSIGNED"})},
        {"the credential was released",
         [](StopFixture& f) { f.fenced.fence->retired = true; },
         refusal_lines({"ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"})},
        {"no role heard yet",
         [](StopFixture& f) { f.fenced.fence->member_role.reset(); },
         refusal_lines({"ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"})},
        {"a role the fence may not let read",
         [](StopFixture& f) { f.fenced.fence->member_role = "agent"; },
         refusal_lines({"ZEVADEV_AUTH_FORBIDDEN"})},
        {"no token",
         [](StopFixture& f) { f.cloud->token_refusal = desktop_runtime::user_errors::kUnsigned; },
         refusal_lines({"ZEVADEV_AUTH_UNSIGNED"})},
        {"the refresh is refused",
         [](StopFixture& f) {
             f.cloud->refresh_refusal =
                 desktop_runtime::UserError{"ZEVADEV_AUTH_REFRESH_REJECTED", "Sign in again."};
         },
         refusal_lines({"ZEVADEV_AUTH_REFRESH_REJECTED"})},
        {"another sign-in during the refresh",
         [](StopFixture& f) {
             // The sign-in changes while the refresh is running, so a check made only before it
             // would miss this. The refresh itself succeeds, and the stop must still end before
             // the service is called.
             f.cloud->during_refresh = [&f] { f.fenced.account->fields.account_epoch += 1; };
         },
         refusal_lines({"ZEVADEV_AUTH_REVOKED"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopFixture f;
        c.arrange(f);
        EXPECT_FALSE(stop_cloud_run_steps(f.state, "group_1"));
        EXPECT_TRUE(f.service->keys.empty()) << "no stop call";
        EXPECT_EQ(f.notified, 0);
        EXPECT_EQ(f.log, c.log);
        // A refused stop leaves the group as it was, so an earlier reply would not be overwritten
        // by a failure.
        EXPECT_FALSE(f.state.groups[0].last_reply.has_value());
    }
}

TEST(StopCloudRunGroup, AKeyThatCannotBePartOfThePathIsNeverSent) {
    // A slash or a space would change the path of the request, and 129 characters is one more than
    // the limit.
    for (const std::string key : {std::string("a/../b"), std::string("group 1"),
                                  std::string(129, 'g')}) {
        SCOPED_TRACE(key);
        StopFixture f;
        // The group is registered under the bad key, so the refusal cannot come from an unknown
        // group.
        f.state.groups.push_back({key, std::nullopt});
        EXPECT_FALSE(stop_cloud_run_steps(f.state, key));
        EXPECT_TRUE(f.service->keys.empty());
    }
    // The longest key allowed, one character shorter than the one refused above.
    EXPECT_TRUE(valid_run_group_key(std::string(128, 'g')));
    EXPECT_TRUE(valid_run_group_key("Group_09"));
    EXPECT_FALSE(valid_run_group_key(""));
}

TEST(StopWatchedCloudRun, TheFirstLiveWatcherIsStoppedAndTimed) {
    StopFixture f;
    // Added first and with the same key as the live one, so the search has to pass over it instead
    // of stopping at the first match.
    auto ended = f.add_watcher();
    ended->is_live = false;
    auto live = f.add_watcher();
    const auto before = timings_under("local_edit");
    ASSERT_TRUE(stop_cloud_run_steps(f.state, "run_1"));
    EXPECT_EQ(ended->requests, 0);
    EXPECT_EQ(live->requests, 1);
    EXPECT_EQ(live->label_during_request, "local_edit");
    EXPECT_EQ(timings_under("local_edit"), before + 1);
    EXPECT_FALSE(desktop_runtime::current_op_label().has_value()) << "the label is put back";
    EXPECT_TRUE(f.log.empty());
    // The watcher's path ends the search: the same key is not also sent to the group service.
    EXPECT_TRUE(f.service->keys.empty()) << "a watched run is not a run group";
}

TEST(StopWatchedCloudRun, OnlyTheScopedBranchNamesTheOperation) {
    struct Case {
        const char* name;
        bool scoped;
        const char* enclosing;  // the thread's label before the stop; null: none
        std::optional<std::string> label_seen;
        std::string_view timed_under;
    };
    // A scoped stop without a label runs as "local_edit", but an enclosing label is kept and takes
    // the timing. An unscoped stop sets no label, so the watcher sees none, and its time is
    // counted under "other".
    const std::vector<Case> cases = {
        {"scoped, no label", true, nullptr, "local_edit", "local_edit"},
        {"scoped, an enclosing label", true, "t_stop_outer", "t_stop_outer", "t_stop_outer"},
        {"unscoped, no label", false, nullptr, std::nullopt, "other"},
        {"unscoped, an enclosing label", false, "t_stop_outer2", "t_stop_outer2",
         "t_stop_outer2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopFixture f;
        auto watcher = f.add_watcher();
        watcher->scoped = c.scoped;
        const auto before = timings_under(c.timed_under);
        {
            // Optional, so that a case can run without an enclosing label; when set, the label
            // lasts to the end of this block, past the check that the stop has put it back.
            std::optional<desktop_runtime::OpLabelScope> outer;
            if (c.enclosing) outer.emplace(c.enclosing);
            ASSERT_TRUE(stop_cloud_run_steps(f.state, "run_1"));
            EXPECT_EQ(desktop_runtime::current_op_label(),
                      c.enclosing ? std::optional<std::string_view>(c.enclosing) : std::nullopt);
        }
        EXPECT_EQ(watcher->label_during_request, c.label_seen);
        EXPECT_EQ(timings_under(c.timed_under), before + 1);
    }
}

TEST(StopWatchedCloudRun, RefusalsAnswerFalse) {
    struct Case {
        const char* name;
        std::function<void(StopFixture&, FakeWatcher&)> arrange;
        // True only for the run that is already stopping, where the watcher itself declines. In
        // the other cases the stop ends before the watcher is asked.
        bool requested;                // the watcher's stop was asked for
        std::vector<std::string> log;  // empty: no line
    };
    using W = FakeWatcher;
    const std::vector<Case> cases = {
        {"the watcher has ended", [](StopFixture&, W& w) { w.is_live = false; }, false, {}},
        {"another run's key", [](StopFixture&, W& w) { w.key = "run_2"; }, false, {}},
        {"the run is already stopping",
         [](StopFixture&, W& w) { w.answer = RunRefusalKind::Rejected; }, true, {}},
        {"the session has no subject",
         [](StopFixture&, W& w) { w.identity.subject.reset(); }, false,
         refusal_lines({"ZEVADEV_AUTH_UNSIGNED"})},
        {"signed out since the run started",
         [](StopFixture& f, W& w) {
             // An unscoped stop passes by the fence and the policy, so this refusal has to come
             // from comparing the run's session with the account.
             w.scoped = false;
             f.fenced.account->fields.subject.reset();
         },
         false, refusal_lines({"ZEVADEV_AUTH_UNSIGNED"})},
        {"another member's session", [](StopFixture&, W& w) { w.identity.subject = "user_2"; },
         false, refusal_lines({"ZEVADEV_AUTH_REVOKED"})},
        {"an older account epoch", [](StopFixture&, W& w) { w.identity.account_epoch -= 1; },
         false, refusal_lines({"ZEVADEV_AUTH_REVOKED"})},
        {"another account handle",
         [](StopFixture&, W& w) { w.identity.account_handle = std::make_shared<int>(9); }, false,
         refusal_lines({"ZEVADEV_AUTH_REVOKED"})},
        {"an older scope, unscoped",
         [](StopFixture&, W& w) {
             // Unscoped for the same reason: with the fence out of the way, the older scope
             // generation alone must be enough to refuse.
             w.scoped = false;
             w.identity.scope_generation -= 1;
         },
         false, refusal_lines({"ZEVADEV_AUTH_REVOKED"})},
        {"a store of another instance",
         [](StopFixture& f, W&) {
             // Changes the stored workspace and not the claim, so the two name different
             // instances. This gives unauthorized, a different code from the forbidden of a role
             // that is too low.
             exec_sql(f.fenced.db(), "UPDATE workspaces SET instance_id = 'inst_9'");
         },
         false, refusal_lines({"ZEVADEV_AUTH_UNAUTHORIZED"})},
        {"a viewer may not stop a scoped run",
         [](StopFixture& f, W&) { f.fenced.fence->member_role = "viewer"; }, false,
         refusal_lines({"ZEVADEV_AUTH_FORBIDDEN"})},
        {"the policy lost the editor's bundle",
         [](StopFixture& f, W&) { exec_sql(f.fenced.db(), "DELETE FROM agent_workspace_policy"); },
         false, refusal_lines({"ZEVADEV_ACCESS_UNKNOWN"})},
        {"the credential was released",
         [](StopFixture& f, W&) { f.fenced.fence->retired = true; }, false,
         refusal_lines({"ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopFixture f;
        // The watcher is added before the case is arranged, so its session is from before the
        // change, like that of a run already under way.
        auto watcher = f.add_watcher();
        c.arrange(f, *watcher);
        EXPECT_FALSE(stop_cloud_run_steps(f.state, "run_1"));
        EXPECT_EQ(watcher->requests, c.requested ? 1 : 0);
        EXPECT_EQ(f.log, c.log);
    }
}

TEST(StopWatchedCloudRun, AnUnscopedRunSkipsTheFenceAndThePolicy) {
    // The viewer role and the missing policy row would each refuse a scoped run, so success here
    // shows that neither is looked at.
    StopFixture f("viewer");
    exec_sql(f.fenced.db(), "DELETE FROM agent_workspace_policy");
    auto watcher = f.add_watcher();
    watcher->scoped = false;
    EXPECT_TRUE(stop_cloud_run_steps(f.state, "run_1"));
    EXPECT_EQ(watcher->requests, 1);
}

TEST(ClassifyRefusalCode, EachCodeHasItsKindAndItsLine) {
    // Codes are compared exactly: the lower-case spelling of a known code counts as unknown.
    // Unknown codes share InvalidRequest with ZEVADEV_AUTH_UNSIGNED, so the kind alone does not
    // tell them apart; the log line does.
    const std::vector<std::pair<std::string_view, RunRefusalKind>> cases = {
        {"ZEVADEV_AUTH_REVOKED", RunRefusalKind::LocalStale},
        {"ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE", RunRefusalKind::LocalStale},
        {"ZEVADEV_AUTH_EXCHANGE", RunRefusalKind::Transient},
        {"ZEVADEV_DEVICE_CREDENTIAL_BUSY", RunRefusalKind::Transient},
        {"ZEVADEV_STORAGE_ERROR", RunRefusalKind::AccessUnknown},
        {"ZEVADEV_ACCESS_UNKNOWN", RunRefusalKind::AccessUnknown},
        {"ZEVADEV_AUTH_FORBIDDEN", RunRefusalKind::RoleRefused},
        {"ZEVADEV_AUTH_UNAUTHORIZED", RunRefusalKind::Forbidden},
        {"ZEVADEV_AUTH_REFRESH_REJECTED", RunRefusalKind::Authentication},
        {"ZEVADEV_AUTH_UNSIGNED", RunRefusalKind::InvalidRequest},
        {"zevadev_auth_revoked", RunRefusalKind::InvalidRequest},
        {"", RunRefusalKind::InvalidRequest},
    };
    for (const auto& [code, kind] : cases) {
        SCOPED_TRACE(code);
        std::vector<std::string> log;
        EXPECT_EQ(classify_refusal_code(code, [&](std::string l) { log.push_back(std::move(l)); }),
                  kind);
        // Classifying also writes the line, once for each call and with the code unchanged, even
        // when the code is unknown.
        EXPECT_EQ(log, refusal_lines({code}));
    }
}

}  // namespace
}  // namespace zevadev::desktop_cloud
