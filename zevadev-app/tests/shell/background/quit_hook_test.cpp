/*
 * Checks how locks are collected and handles closed when the app quits, and what the quit hook
 * does once its shell is gone. The lock tests call lock_handles_until with a deadline, while the
 * routine tests go through run_quit_routine, which runs the work items on a thread of its own,
 * then takes the locks and closes the handles it got. Both return the locks they took, so the
 * result must stay in scope for as long as nobody else may use the handles. HeldElsewhere plays
 * the part of another thread that is still using a handle.
 */
#include "shell/background/quit_hook.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "shell/shell.hpp"

namespace zevadev::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Holds a mutex on another thread until released.
struct HeldElsewhere {
    // The caller's mutex is borrowed, so it has to be declared before this object and outlive it.
    std::mutex& mutex;
    std::promise<void> release;
    std::thread holder;
    explicit HeldElsewhere(std::mutex& m) : mutex(m) {
        std::promise<void> locked;
        auto is_locked = locked.get_future();
        // The future moves into the closure, which is why the lambda is mutable, while the promise
        // stays in the object for the destructor to fulfil.
        holder = std::thread([this, &locked, done = release.get_future()]() mutable {
            std::lock_guard lock(mutex);
            locked.set_value();
            done.wait();
        });
        // Without this wait a test could try the mutex before the holder thread has it and find it
        // free. It also keeps the local promise in place until the thread has signalled it.
        is_locked.wait();
    }
    // The promise is set before the join, because the holder waits on it and the join would
    // otherwise never return.
    ~HeldElsewhere() {
        release.set_value();
        holder.join();
    }
};

TEST(QuitLocks, EachHandleOnceSkippingOnesHeldPastTheDeadline) {
    std::mutex writer, reader, busy;
    HeldElsewhere other(busy);
    // The deadline has passed already: a free lock is still taken, a held one is not waited for.
    const auto deadline = steady_clock::now();
    auto held = lock_handles_until({{&writer, nullptr, {}},
                                    {&busy, nullptr, {}},
                                    {&writer, nullptr, {}},
                                    {&reader, nullptr, {}}},
                                   deadline);
    // Of the four entries, busy is skipped because it is held elsewhere, and the second writer is
    // skipped as a repeat, which leaves writer and reader in list order.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].mutex(), &writer);
    EXPECT_EQ(held[1].mutex(), &reader);
    for (auto& lock : held) EXPECT_TRUE(lock.owns_lock());
    // Taken and kept: nobody else gets them while the caller holds the result.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return writer.try_lock(); }).get());
    // An empty list gives an empty result even though the deadline has passed.
    EXPECT_TRUE(lock_handles_until({}, deadline).empty());
}

TEST(QuitLocks, ALockFreedBeforeTheDeadlineIsTaken) {
    std::mutex writer;
    std::unique_lock owner(writer);
    auto freed = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(milliseconds(20));
        owner.unlock();
    });
    // The owner holds the mutex for about 20 ms, so a single attempt would come back empty. The 30
    // seconds are an upper bound that leaves room for a slow machine.
    auto held = lock_handles_until({{&writer, nullptr, {}}},
                                   steady_clock::now() + std::chrono::seconds(30));
    freed.get();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].owns_lock());
}

TEST(QuitRoutine, RunsTheWorkOnTheQuitThreadThenTakesTheLocks) {
    std::mutex writer;
    std::string thread_name;
    std::vector<int> order;
    QuitItems items;
    items.work.push_back([&] {
        // On Linux a thread name takes at most 16 bytes with its terminator, so this buffer holds
        // it whole.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        order.push_back(1);
    });
    items.work.push_back([&] { order.push_back(2); });
    items.locks.push_back({&writer, nullptr, {}});
    // The long limit lets both work items finish before the routine returns, so thread_name and
    // order can be read here on the test's own thread.
    auto held = run_quit_routine(std::move(items), std::chrono::seconds(30));
    EXPECT_EQ(thread_name, "zevadev-quit");
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].owns_lock());
}

TEST(QuitRoutine, StuckWorkDoesNotKeepTheLocksFromBeingTaken) {
    std::mutex writer;
    auto stuck = std::make_shared<std::promise<void>>();
    QuitItems items;
    // The closure owns a copy of the shared future, so the blocked thread does not depend on this
    // function's locals. A shared future can also be copied, and the closure with it.
    items.work.push_back([gate = stuck->get_future().share()] { gate.wait(); });
    items.locks.push_back({&writer, nullptr, {}});
    // The work cannot end before the promise is set further down, so the routine has to give up on
    // it after its 50 ms and go on to the locks.
    auto held = run_quit_routine(std::move(items), milliseconds(50));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].owns_lock());
    stuck->set_value();  // lets the detached quit thread end
}

// The third field of each entry is the handle's close callback. The writer is listed first yet
// closes last, and the busy handle's callback must not run because its lock was never obtained.
TEST(QuitRoutine, ClosesTheLockedHandlesWriterLastAndLeavesBusyOnesOpen) {
    std::mutex writer, reader, busy;
    HeldElsewhere other(busy);
    std::string closed;
    QuitItems items;
    items.locks.push_back({&writer, nullptr, [&] { closed += "writer "; }});
    items.locks.push_back({&busy, nullptr, [&] { closed += "busy "; }});
    items.locks.push_back({&reader, nullptr, [&] { closed += "reader "; }});
    auto held = run_quit_routine(std::move(items), milliseconds(50));
    // The reader closes first so that the writer's close is the last one on the file.
    EXPECT_EQ(closed, "reader writer ");
    // Closing a handle does not give up its lock: writer and reader are both still in the result.
    EXPECT_EQ(held.size(), 2u);
}

TEST(QuitHook, AReleasedShellLetsTheToolkitGoOnQuitting) {
    ui::WeakEntity<Shell> weak;
    {
        auto shell = ui::make_entity<Shell>(nullptr, UiPrefs{}, std::nullopt);
        // The weak handle does not keep the shell alive, so the end of this block releases the
        // shell and leaves the handle with nothing to reach.
        weak = shell.downgrade();
    }
    auto ready = shell_quit_hook(weak);
    // A zero wait reports ready just when the result is already there, so this proves that
    // quitting is not held up.
    EXPECT_EQ(ready.wait_for(milliseconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace zevadev::app
