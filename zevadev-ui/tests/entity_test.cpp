/*
 * Pins down the lifetime and ordering rules of entities and the executor that runs work for them.
 * Entity updates queue notifications and events until the outermost update ends, and weak handles
 * report an error once the entity is gone. Executor tests move a fake clock by hand and then drain
 * the loop, so timers need no real waiting. The last test joins both halves: a background result
 * reaches a view through a weak handle after that view was released.
 */
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zevadev::ui {
namespace {

struct Counter {
    int value = 0;
};

TEST(Entity, WeakUpdateAfterReleaseRunsNothing) {
    auto strong = make_entity<Counter>();
    WeakEntity<Counter> weak = strong.downgrade();
    bool released = false;
    // Detaching keeps the callback registered without holding on to the returned subscription.
    strong.on_release([&] { released = true; }).detach();
    EXPECT_EQ(*weak.update([](Counter& c, EntityContext&) { return ++c.value; }), 1);
    // This drops the only strong handle, and the release callback has already run by the next
    // line.
    strong = {};
    EXPECT_TRUE(released);
    bool ran = false;
    auto r = weak.update([&](Counter&, EntityContext&) { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EntityError::Released);
}

TEST(Entity, EffectsFlushWhenTheOutermostUpdateEnds) {
    auto a = make_entity<Counter>();
    auto b = make_entity<Counter>();
    std::vector<std::string> log;
    auto sub_a = a.observe([&] { log.push_back("a notified"); });
    auto sub_b =
        b.subscribe<int>([&](const int& v) { log.push_back("b emitted " + std::to_string(v)); });
    a.update([&](Counter&, EntityContext& cx) {
        cx.notify();
        cx.notify();  // one redraw request per flush
        // The inner update of b ends here without flushing, because a's update is still open. Its
        // event therefore lands after "inside" and after a's earlier notification.
        b.update([&](Counter&, EntityContext& bx) { bx.emit_event(7); });
        log.push_back("inside");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"inside", "a notified", "b emitted 7"}));
    // An observer may update the entity that notified: no lease is held while it runs.
    auto sub_again = a.observe([&] { a.update([](Counter& c, EntityContext&) { c.value = 42; }); });
    a.update([](Counter&, EntityContext& cx) { cx.notify(); });
    EXPECT_EQ(a.read([](const Counter& c) { return c.value; }), 42);
}

TEST(EntityDeathTest, NestedUpdateOfTheSameEntityIsFatal) {
    auto e = make_entity<Counter>();
    // The statement runs in a child process, which must die with stderr output matching "nested
    // update".
    EXPECT_DEATH(
        e.update([&](Counter&, EntityContext&) { e.update([](Counter&, EntityContext&) {}); }),
        "nested update");
}

TEST(Executor, DroppedTaskNeverRuns) {
    auto clock = std::make_shared<FakeClock>();
    Executors ex(clock, 2);
    int fg = 0, bg_done = 0;
    {
        Task t = ex.foreground().spawn([&] { ++fg; });
    }  // dropped before the loop ran it
    Task timer = ex.foreground().after(std::chrono::seconds(1), [&] { ++fg; });
    timer.cancel();
    std::atomic<bool> release{false};
    {
        Task job = ex.spawn(
            [&](const CancelToken&) {
                // If the job has started, it spins until release is set, which happens only after
                // its Task is destroyed. A destructor that waited for the job would hang here.
                while (!release) {
                }
                return 5;
            },
            [&](int) { ++bg_done; });
    }
    release = true;
    clock->advance(std::chrono::seconds(2));
    ex.run_until_idle();
    EXPECT_EQ(fg, 0);
    EXPECT_EQ(bg_done, 0);
}

TEST(Executor, TimersFollowTheFakeClockAndDetachedTasksRun) {
    auto clock = std::make_shared<FakeClock>();
    Executors ex(clock, 1);
    std::vector<int> order;
    ex.foreground().after(std::chrono::milliseconds(20), [&] { order.push_back(20); }).detach();
    // The handle is kept because dropping it would cancel the timer. It is registered second but
    // due first, so the final order follows due times.
    Task keep = ex.foreground().after(std::chrono::milliseconds(10), [&] { order.push_back(10); });
    ex.run_until_idle();
    EXPECT_TRUE(order.empty());
    clock->advance(std::chrono::milliseconds(15));
    ex.run_until_idle();
    EXPECT_EQ(order, (std::vector<int>{10}));
    // 15 + 5 reaches exactly 20 ms, so a timer fires when the clock equals its due time.
    clock->advance(std::chrono::milliseconds(5));
    ex.run_until_idle();
    EXPECT_EQ(order, (std::vector<int>{10, 20}));
}

TEST(Executor, LateResultForAReleasedViewIsDropped) {
    auto clock = std::make_shared<FakeClock>();
    Executors ex(clock, 2);
    auto view = make_entity<Counter>();
    WeakEntity<Counter> weak = view.downgrade();
    bool dropped = false;
    ex.spawn([] { return 9; },
             [weak, &dropped](int v) {
                 auto r = weak.update([v](Counter& c, EntityContext&) { c.value = v; });
                 dropped = !r.has_value();
             })
        .detach();
    view = {};  // the view goes while the job runs
    // Draining must include the worker's result, since dropped turns true only inside the
    // completion callback.
    ex.run_until_idle();
    EXPECT_TRUE(dropped);
}

}  // namespace
}  // namespace zevadev::ui
