/*
 * Tests a read lock that retries for 500 ms and a role lookup that passes a chain of checks before
 * it gives a member's role. WriteHolder makes the contention real by keeping a mutex write-locked
 * on a second thread, while SteppedWait replaces the clock so that counted retries take no real
 * time. The role cases start from a fixture that would succeed, change its state and expect the
 * code of the check that then fails.
 */
#include "zevadev/desktop_cloud/access_fence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "fenced_fixture.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"

namespace zevadev::desktop_cloud {
namespace {

using model::WorkspaceRole;
using testing::FencedFixture;

// Holds `mutex` for writing on another thread until the returned release is called.
class WriteHolder {
public:
    // Returns only once the helper thread owns the lock, so the test that goes on is certain to
    // meet a held mutex. A second thread is needed because a thread may not try a shared_mutex
    // that it already owns.
    explicit WriteHolder(std::shared_mutex& mutex) {
        std::promise<void> held;
        auto held_future = held.get_future();
        thread_ = std::thread([&mutex, &held, release = release_.get_future()]() mutable {
            std::unique_lock lock(mutex);
            held.set_value();
            release.wait();
        });
        held_future.wait();
    }
    // The destructor calls this again after an early release, and a promise can be set only once,
    // so the joinable check turns the second call into nothing. Joining also means that the
    // helper's lock is gone when this returns.
    void release() {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }
    ~WriteHolder() { release(); }

private:
    std::promise<void> release_;
    std::thread thread_;
};

// A clock that moves only when the retry loop pauses; `on_pause` runs at each pause.
struct SteppedWait {
    std::chrono::steady_clock::time_point now{};
    int pauses = 0;
    std::function<void(int)> on_pause = [](int) {};
    LockWait wait() {
        // Both functions capture `this`, so the SteppedWait must stay in place for as long as the
        // returned wait is used.
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    now += d;
                    // The clock has already moved when the hook runs, and the first pause is
                    // number 1.
                    on_pause(++pauses);
                }};
    }
};

TEST(ReadLockWithin500ms, TakesAFreeOrSoonReleasedLockAndGivesUpOnAHeldOne) {
    std::shared_mutex mutex;
    {
        SteppedWait clock;
        EXPECT_TRUE(read_lock_within_500ms(mutex, clock.wait()).has_value()) << "free";
        EXPECT_EQ(clock.pauses, 0) << "taken at once";
    }
    {
        std::shared_lock other_reader(mutex);
        EXPECT_TRUE(read_lock_within_500ms(mutex).has_value()) << "shared with a reader";
    }
    {
        WriteHolder writer(mutex);
        SteppedWait clock;
        auto busy = read_lock_within_500ms(mutex, clock.wait());
        ASSERT_FALSE(busy.has_value());
        EXPECT_EQ(busy.error(), cloud_errors::kDeviceCredentialBusy);
        EXPECT_EQ(busy.error().message, "Cloud device credentials are busy. Try again.");
        // One try at once and one after each millisecond, up to the 500th.
        EXPECT_EQ(clock.pauses, 500);
    }
    {
        // The writer lets go while the reader waits between its tries.
        WriteHolder writer(mutex);
        SteppedWait clock;
        // The release joins the writer inside the third pause, so the tries before it fail, the
        // next one finds the mutex free, and the count stays at 3.
        clock.on_pause = [&](int pause) {
            if (pause == 3) writer.release();
        };
        EXPECT_TRUE(read_lock_within_500ms(mutex, clock.wait()).has_value())
            << "released while retrying";
        EXPECT_EQ(clock.pauses, 3);
    }
}

TEST(FencedWorkspaceRole, GivesTheMembersRoleOrTheRefusalOfTheFirstFailingCheck) {
    struct Case {
        const char* name;
        std::function<void(FencedFixture&)> arrange;
        std::string code;  // empty: the role below
        WorkspaceRole role = WorkspaceRole::Editor;
    };
    using F = FencedFixture;
    const std::vector<Case> cases = {
        {"the claim in force", [](F&) {}, ""},
        {"the viewer hold", [](F& f) { f.fence->viewer_only = true; }, "", WorkspaceRole::Viewer},
        {"no claim in force", [](F& f) { f.fence->claim.reset(); },
         "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"},
        {"another claim in force", [](F& f) { f.fence->claim->scope_generation += 1; },
         "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"},
        {"a released credential", [](F& f) { f.fence->retired = true; },
         "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"},
        {"no role heard", [](F& f) { f.fence->member_role.reset(); },
         "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"},
        {"an unreadable role", [](F& f) { f.fence->member_role = "boss"; },
         "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE"},
        {"signed out since the open", [](F& f) { f.account->fields.subject.reset(); },
         "ZEVADEV_AUTH_UNSIGNED"},
        {"opened while nobody was signed in",
         [](F& f) {
             // The workspace is built after this runs, so its claim and the one in force stay
             // equal and the missing subject is the reason for the refusal, not a mismatch of
             // claims.
             f.claim.subject.reset();
             f.fence->claim = f.claim;
         },
         "ZEVADEV_AUTH_UNSIGNED"},
        {"signed in again as the same user", [](F& f) { f.account->fields.account_epoch += 1; },
         "ZEVADEV_AUTH_REVOKED"},
        {"another user", [](F& f) { f.account->fields.subject = "user_2"; },
         "ZEVADEV_AUTH_REVOKED"},
        {"no workspace in the account's scope", [](F& f) { f.account->fields.scope.reset(); },
         "ZEVADEV_AUTH_REVOKED"},
        {"the scope was replaced", [](F& f) { f.account->fields.scope_generation += 1; },
         "ZEVADEV_AUTH_REVOKED"},
        {"another instance", [](F& f) { f.account->fields.scope->instance_id = "inst_2"; },
         "ZEVADEV_AUTH_REVOKED"},
        {"a data mode not yet known",
         [](F& f) {
             // The mode is cleared in the account's scope and in both claims, so the three still
             // agree and only its absence can refuse.
             f.account->fields.scope->data_mode.reset();
             f.claim.data_mode.reset();
             f.fence->claim = f.claim;
         },
         "ZEVADEV_AUTH_REVOKED"},
        {"the scope names another open store",
         [](F& f) {
             auto other = FencedFixture();
             f.account->fields.scope->open_workspace_ref = other.store;
         },
         "ZEVADEV_AUTH_REVOKED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fixture, because the changes made to the claim, fence and account
        // must not reach the next one.
        FencedFixture f;
        c.arrange(f);
        auto role = fenced_workspace_role(f.workspace());
        if (c.code.empty()) {
            ASSERT_TRUE(role.has_value()) << role.error().code;
            EXPECT_EQ(*role, c.role);
        } else {
            ASSERT_FALSE(role.has_value());
            EXPECT_EQ(role.error().code, c.code);
        }
    }
}

TEST(FencedWorkspaceRole, HeldLocksRefuseWithoutWaitingLongerThanTheClaimDeadline) {
    {
        FencedFixture f;
        // Declared after the fixture, so it is destroyed first and lets go of the mutex before the
        // fixture that owns it disappears.
        WriteHolder changing_access(f.account->mutex);
        auto role = fenced_workspace_role(f.workspace());
        ASSERT_FALSE(role.has_value());
        EXPECT_EQ(role.error().code, "ZEVADEV_AUTH_REVOKED") << "the account lock is only tried";
    }
    {
        FencedFixture f;
        // A held claim mutex has its own code, unlike a held account mutex, which reads as revoked
        // access.
        WriteHolder claiming(f.fence->claim_mutex);
        auto role = fenced_workspace_role(f.workspace());
        ASSERT_FALSE(role.has_value());
        EXPECT_EQ(role.error().code, "ZEVADEV_DEVICE_CREDENTIAL_BUSY");
    }
}

}  // namespace
}  // namespace zevadev::desktop_cloud
