#include "shell/table/run/auto_run_drain.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;

TEST(AutoRunDrainClock, BackOffDoublesToTwelveTicks) {
    const std::uint32_t expected[] = {0, 1, 2, 4, 8, 12, 12, 12};
    for (std::uint32_t failures = 0; failures < 8; ++failures)
        EXPECT_EQ(auto_run_backoff_ticks(failures), expected[failures]) << failures;
    EXPECT_EQ(auto_run_backoff_ticks(UINT32_MAX), 12u);
}

// The drain thread against a scripted drain: every wake-up ticks, failures are logged with the
// ticks the clock now skips, a success resets the back-off, and dropping the handle stops it.
TEST(AutoRunDrainClock, DrainsOnEveryWakeUpAndSkipsAfterFailures) {
    // Shared with the hooks: the thread may finish a drain after the test let go of it.
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::string timeline;  // 'd' a drain, 't' a tick
        std::vector<std::string> logs;
        int drains = 0;
    };
    auto seen = std::make_shared<Seen>();
    AutoRunDrainHooks hooks;
    hooks.interval = std::chrono::milliseconds(1);
    // Fail twice, then succeed.
    hooks.drain = [seen]() -> std::expected<std::uint32_t, rt::CommandError> {
        std::lock_guard lock(seen->mutex);
        seen->timeline += 'd';
        if (++seen->drains <= 2) return std::unexpected(rt::CommandError(rt::user_errors::kStoreUnavailable));
        return 1u;
    };
    hooks.tick = [seen] {
        std::lock_guard lock(seen->mutex);
        seen->timeline += 't';
        seen->changed.notify_all();
    };
    hooks.log = [seen](const std::string& line) {
        std::lock_guard lock(seen->mutex);
        seen->logs.push_back(line);
    };
    auto clock = AutoRunDrain::start(std::move(hooks));
    ASSERT_NE(clock, nullptr);
    {
        std::unique_lock lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen->drains >= 4; }));
    }
    clock.reset();
    std::lock_guard lock(seen->mutex);
    // drain (fails, skip 1), tick, a skipped tick; drain (fails, skip 2), tick, two skipped
    // ticks; drain (succeeds), tick; drain, tick...
    EXPECT_EQ(seen->timeline.substr(0, 11), "dttdtttdtdt");
    ASSERT_EQ(seen->logs.size(), 2u);
    EXPECT_EQ(seen->logs[0], "[zevadev] auto-run drain failed code=ZEVADEV_INTERNAL_ERROR retry_in_ticks=1");
    EXPECT_EQ(seen->logs[1], "[zevadev] auto-run drain failed code=ZEVADEV_INTERNAL_ERROR retry_in_ticks=2");
}

// A handle dropped while a drain is under way lets that drain finish, then no tick reaches the
// UI and the thread ends (its hooks are released).
TEST(AutoRunDrainClock, ADrainUnderWayFinishesWithoutATickAfterTheHandleIsDropped) {
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        bool draining = false;
        bool release = false;
        bool thread_gone = false;
        std::string timeline;
    };
    auto seen = std::make_shared<Seen>();
    // Released with the thread's hooks: tells the test the thread has ended.
    std::shared_ptr<void> gone(nullptr, [seen](void*) {
        std::lock_guard lock(seen->mutex);
        seen->thread_gone = true;
        seen->changed.notify_all();
    });
    AutoRunDrainHooks hooks;
    hooks.interval = std::chrono::milliseconds(1);
    hooks.drain = [seen, gone]() -> std::expected<std::uint32_t, rt::CommandError> {
        std::unique_lock lock(seen->mutex);
        seen->timeline += 'd';
        seen->draining = true;
        seen->changed.notify_all();
        seen->changed.wait(lock, [&] { return seen->release; });
        return 0u;
    };
    hooks.tick = [seen] {
        std::lock_guard lock(seen->mutex);
        seen->timeline += 't';
    };
    gone.reset();
    auto clock = AutoRunDrain::start(std::move(hooks));
    ASSERT_NE(clock, nullptr);
    {
        std::unique_lock lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen->draining; }));
    }
    clock.reset();
    std::unique_lock lock(seen->mutex);
    seen->release = true;
    seen->changed.notify_all();
    ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen->thread_gone; }));
    EXPECT_EQ(seen->timeline, "d");
}

}  // namespace
}  // namespace zevadev::app
