/*
 * Checks how account state reaches the shell and how account access is released, against a
 * scripted backend that logs its calls as text. The restore and release tests build a Fixture, set
 * the fake's answers, run one function and compare the log with an expected sequence. The summary
 * tests need no backend: they apply hand-built summaries to a bare shell and read its account
 * fields. The order of calls is the main thing under test, so a step added to restore or release
 * changes the expected lists here.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "shell/account/account_release.hpp"
#include "shell/background/quit_hook.hpp"
#include "shell/shell.hpp"

namespace zevadev::app {
namespace {

// The cloud side as a script: records each call in order.
struct FakeBackend : AccountBackend {
    // An argument is part of its entry, so a restore with generation 4 is logged as "restore 4".
    // identity_generation() and registered_sessions() leave no entry, so the lists can't show when
    // they are called.
    std::vector<std::string> calls;
    AccountSummary summary;
    bool sessions_idle = true;
    std::vector<std::string> sessions;
    // Unset means success. A set error is returned on every call until the test resets it, and the
    // call is logged first, so a failed step still shows in the list.
    std::optional<AccountError> end_error, retire_error;
    std::string restore_thread;

    AccountSummary current_account_summary() override {
        calls.push_back("summary");
        return summary;
    }
    std::uint64_t identity_generation() override { return summary.generation; }
    // Notes the name of the calling thread, which is how the test tells the worker from its own
    // thread. restore_thread and calls have no lock, so they may be read only once that thread has
    // finished.
    void restore_account_session(std::uint64_t generation) override {
        // On Linux the call fails with a buffer under 16 bytes, the longest thread name with its
        // terminator.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        restore_thread = name;
        calls.push_back("restore " + std::to_string(generation));
    }
    void close_workspace_bindings() override { calls.push_back("close bindings"); }
    void close_session_registry() override { calls.push_back("close registry"); }
    std::expected<void, AccountError> end_native_account_access() override {
        calls.push_back("end");
        if (end_error) return std::unexpected(*end_error);
        return {};
    }
    // Ignores the deadline and answers at once, so a test of sessions that stay active doesn't
    // have to wait for them.
    bool wait_sessions_idle(std::chrono::steady_clock::time_point) override {
        calls.push_back("wait sessions");
        return sessions_idle;
    }
    std::vector<std::string> registered_sessions() override { return sessions; }
    std::expected<void, AccountError> retire_cloud_session(const std::string& id) override {
        calls.push_back("retire " + id);
        if (retire_error) return std::unexpected(*retire_error);
        return {};
    }
    void stop_bound_sessions() override { calls.push_back("stop bound"); }
};

// backend comes before context because members are initialised in order of declaration and context
// is built from it. The tests keep using backend to change answers between calls.
struct Fixture {
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    CloudContext context{backend};
};

using Calls = std::vector<std::string>;

TEST(AccountChangeChannel, ABurstWakesOnceAndCloseEndsTheReceiver) {
    AccountChangeChannel channel;
    // Notifications don't queue: three before the first wait leave one wake-up. The argument true
    // closes the channel.
    channel.notify(false);
    channel.notify(false);
    channel.notify(false);
    EXPECT_TRUE(channel.wait());
    channel.notify(false);
    channel.notify(true);
    EXPECT_TRUE(channel.wait());   // the wake-up waiting before the close is still seen
    EXPECT_FALSE(channel.wait());  // then the loop ends
    channel.notify(false);         // after the close: nothing
    EXPECT_FALSE(channel.wait());
}

// flag takes the low 8 bits of the generation, so the shell's flag shows which summary was
// applied: generation 5 gives 5, and 256 would give 0.
AccountSummary summary(std::uint64_t generation, std::optional<std::string> user,
                       std::optional<std::string> error = {}) {
    AccountSummary s;
    s.user_id = std::move(user);
    s.generation = generation;
    s.flag = static_cast<std::uint8_t>(generation);
    if (error) s.error = AccountError{"ZEVADEV_AUTH_EXCHANGE", *error};
    return s;
}

// Only a strictly older generation is refused: after 5, a 3 changes nothing, while a second 5 is
// taken. That second one has no error, which is what removes the notice.
TEST(AccountSummaryApply, OlderSummariesLoseAndAClearSummaryClearsTheNotice) {
    Shell shell(nullptr, UiPrefs{}, std::nullopt);
    EXPECT_TRUE(apply_account_summary(shell, summary(5, "user-5", "Sign-in failed.")));
    EXPECT_EQ(shell.account_notice, "Sign-in failed.");
    // Finished out of order: the older one leaves the shell as it is.
    EXPECT_FALSE(apply_account_summary(shell, summary(3, "user-3")));
    EXPECT_EQ(shell.account_user_id, "user-5");
    EXPECT_EQ(shell.account_generation, 5u);
    EXPECT_EQ(shell.account_notice, "Sign-in failed.");
    EXPECT_TRUE(apply_account_summary(shell, summary(5, "user-5")));
    EXPECT_EQ(shell.account_notice, std::nullopt);
    EXPECT_EQ(shell.account_flag, 5u);
}

TEST(AccountSummaryApply, TheRestoreAlwaysEndsThePendingState) {
    // Each case starts with generation 7 in the shell. A restored 7 or 9 replaces the user and,
    // having no error, clears the notice; a 6 is dropped, yet restore_pending still has to fall.
    struct Case {
        const char* name;
        std::uint64_t restored_generation;
        std::optional<std::string> user_after;
        std::optional<std::string> notice_after;
    };
    const std::vector<Case> cases = {
        {"equal generation is applied", 7, "restored", std::nullopt},
        {"older generation keeps the watcher's identity and notice", 6, "watcher",
         "Session expired."},
        {"newer generation is applied", 9, "restored", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell(nullptr, UiPrefs{}, std::nullopt);
        shell.restore_pending = true;
        ASSERT_TRUE(apply_account_summary(shell, summary(7, "watcher", "Session expired.")));
        apply_restored_account(shell, summary(c.restored_generation, "restored"));
        EXPECT_FALSE(shell.restore_pending);
        EXPECT_EQ(shell.account_user_id, c.user_after);
        EXPECT_EQ(shell.account_notice, c.notice_after);
    }
}

TEST(AccountRestore, RunsOnItsOwnThreadOnlyFromTheIdleState) {
    {
        Fixture f;
        f.backend->summary = summary(4, "user");
        auto result = restore_account_at_start(f.context);
        EXPECT_EQ(result.user_id, "user");
        // The summary is read after the restore, so the result shows the state the restore left.
        EXPECT_EQ(f.backend->calls, (Calls{"restore 4", "summary"}));
        // The system keeps the first 15 bytes of a thread name.
        EXPECT_EQ(f.backend->restore_thread, std::string("zevadev-account-restore").substr(0, 15));
        EXPECT_EQ(f.context.sign_in->phase, SignInPhase::Idle);
        EXPECT_FALSE(f.context.sign_in->busy);
        EXPECT_FALSE(f.context.sign_in->restore_worker.joinable());
    }
    // Each case breaks one condition of the idle state. The restore is skipped but the summary is
    // still read. In the last case nothing ever clears busy, so the call has to give up waiting by
    // itself.
    struct Case {
        const char* name;
        SignInPhase phase;
        bool closed;
        bool busy;
    };
    for (const Case c :
         {Case{"browser sign-in in progress", SignInPhase::BrowserSignIn, false, false},
          Case{"native access closed", SignInPhase::Idle, true, false},
          Case{"state busy past the wait", SignInPhase::Idle, false, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.context.sign_in->phase = c.phase;
        f.context.sign_in->closed = c.closed;
        f.context.sign_in->busy = c.busy;
        restore_account_at_start(f.context);
        EXPECT_EQ(f.backend->calls, (Calls{"summary"}));
    }
}

TEST(AccountRelease, StepsInOrderAndTheFirstErrorIsTheResult) {
    Fixture f;
    f.backend->sessions = {"s1", "s2"};
    ASSERT_TRUE(release_account_access(f.context));
    // The registry is closed on both sides of "end", and the bindings at the start and again after
    // the sessions are retired, so the doubled entries are expected.
    EXPECT_EQ(f.backend->calls,
              (Calls{"close bindings", "close registry", "end", "close registry", "wait sessions",
                     "retire s1", "retire s2", "close bindings", "stop bound"}));
    EXPECT_TRUE(f.context.changes->closed());
    EXPECT_TRUE(f.context.sign_in->closed);

    // Released again (watcher, release observer and quit may all run it): every step repeats.
    f.backend->calls.clear();
    // The failure on s1 stops the retiring, so s2 is not tried, but the two closing steps still
    // run and the error of s1 is the result.
    f.backend->retire_error = AccountError{"ZEVADEV_AUTH_REVOKED", "Access changed."};
    auto again = release_account_access(f.context);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "ZEVADEV_AUTH_REVOKED");
    EXPECT_EQ(f.backend->calls,
              (Calls{"close bindings", "close registry", "end", "close registry", "wait sessions",
                     "retire s1", "close bindings", "stop bound"}));
}

TEST(AccountRelease, SessionsThatStayActiveAreNotRetiredButBindingsStillClose) {
    Fixture f;
    f.backend->sessions = {"s1"};
    f.backend->sessions_idle = false;
    auto result = release_account_access(f.context, std::chrono::milliseconds(0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "ZEVADEV_AUTH_UNAUTHORIZED");
    EXPECT_EQ(result.error().sentence, "Workspace access is unavailable.");
    EXPECT_EQ(f.backend->calls, (Calls{"close bindings", "close registry", "end", "close registry",
                                       "wait sessions", "close bindings", "stop bound"}));
    // Ending access failing comes first.
    Fixture g;
    // Both the end and the wait fail here. The result keeps the code of the earlier step; the
    // later failure must not replace it.
    g.backend->end_error =
        AccountError{"ZEVADEV_AUTH_NATIVE", "Native account access is unavailable."};
    g.backend->sessions_idle = false;
    EXPECT_EQ(release_account_access(g.context, std::chrono::milliseconds(0)).error().code,
              "ZEVADEV_AUTH_NATIVE");
}

TEST(AccountRelease, TheQuitWorkReleasesTheShellsAccountAccess) {
    Fixture f;
    Shell shell(nullptr, UiPrefs{}, std::nullopt);
    EXPECT_TRUE(collect_quit_items(shell).work.empty());
    EXPECT_TRUE(collect_quit_items(shell).locks.empty());
    // The shell gets its own CloudContext, but the copy points at the same backend, so the calls
    // land in the fixture's log.
    shell.cloud_context = std::make_shared<CloudContext>(f.context);
    auto items = collect_quit_items(shell);
    ASSERT_EQ(items.work.size(), 1u);
    auto held = run_quit_routine(std::move(items), std::chrono::seconds(30));
    EXPECT_TRUE(held.empty());
    // Only the two ends of the log are compared, as the full order is covered by the release tests
    // above.
    EXPECT_EQ(f.backend->calls.front(), "close bindings");
    EXPECT_EQ(f.backend->calls.back(), "stop bound");
}

}  // namespace
}  // namespace zevadev::app
