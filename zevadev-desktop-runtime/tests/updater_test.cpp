/*
 * Tests the timing and the loop of the background updater. next_check_delay turns each status into
 * the pause before the next check, UpdateRequests waits out that pause or wakes early, and
 * run_updater joins the two around a check and a sink. The waiting tests replace both the clock
 * and the sleep, so hours pass at once; the thread test uses the defaults.
 */
#include "zevadev/desktop_runtime/update/updater.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zevadev::desktop_runtime::update {
namespace {

using namespace std::chrono;

// Both kinds of failure share one counter, which next_check_delay updates through the reference.
// The delay doubles from 5 minutes to 10, 20 and 40, and the next step of 80 is capped at one
// hour. A success such as Staged starts the series again, and Unavailable plans no further check.
TEST(Updater, Schedule) {
    unsigned failures = 0;
    const auto delay = [&](UpdateStatus s) { return next_check_delay(s, failures); };
    EXPECT_EQ(delay(UpToDate{}), hours(1));
    EXPECT_EQ(delay(CheckFailed{}), minutes(5));
    EXPECT_EQ(delay(StageFailed{}), minutes(10));
    EXPECT_EQ(delay(CheckFailed{}), minutes(20));
    EXPECT_EQ(delay(CheckFailed{}), minutes(40));
    EXPECT_EQ(delay(CheckFailed{}), hours(1));
    EXPECT_EQ(delay(CheckFailed{}), hours(1));
    EXPECT_EQ(delay(Staged{}), hours(1));
    EXPECT_EQ(delay(CheckFailed{}), minutes(5));
    EXPECT_EQ(delay(Unavailable{}), std::nullopt);
}

struct FakeClock {
    system_clock::time_point now = system_clock::time_point(hours(500000));
    std::vector<seconds> slices;
};

TEST(Updater, WaitsInSlicesOnTheWallClock) {
    FakeClock clock;
    UpdateRequests requests([&] { return clock.now; },
                            [&](std::unique_lock<std::mutex>&, std::condition_variable&, seconds slice) {
                                clock.slices.push_back(slice);
                                // Moving the clock is what brings the deadline nearer; without it
                                // the wait would not end.
                                clock.now += slice;
                            });
    EXPECT_EQ(requests.wait(minutes(12)), UpdateRequests::Wake::TimedOut);
    EXPECT_EQ(clock.slices, (std::vector<seconds>{minutes(5), minutes(5), minutes(2)}));

    // A clock that goes backwards ends the wait.
    UpdateRequests backwards([&] { return clock.now; },
                             [&](std::unique_lock<std::mutex>&, std::condition_variable&, seconds) {
                                 clock.now -= hours(2);
                             });
    EXPECT_EQ(backwards.wait(hours(1)), UpdateRequests::Wake::TimedOut);

    // The request is made before anyone waits, so it has to be remembered until the next wait.
    requests.request_check();
    EXPECT_EQ(requests.wait(hours(1)), UpdateRequests::Wake::Requested);
    requests.close();
    EXPECT_EQ(requests.wait(std::nullopt), UpdateRequests::Wake::Closed);
}

TEST(Updater, ThreadChecksAtOnceAndOnRequest) {
    UpdateRequests requests;
    std::atomic<int> checks = 0;
    std::atomic<int> seen = 0;
    std::thread thread([&] {
        // Unavailable gives no delay, so the second check can only come from request_check.
        run_updater(requests, {.check = [&]() -> UpdateStatus {
                                   ++checks;
                                   return Unavailable{"no"};
                               },
                               .sink = [&](const UpdateStatus&) {
                                   ++seen;
                                   return true;
                               }});
    });
    while (seen < 1) std::this_thread::yield();
    requests.request_check();
    while (seen < 2) std::this_thread::yield();
    // Closing wakes the untimed wait; without it join would block.
    requests.close();
    thread.join();
    EXPECT_EQ(checks, 2);

    // A sink that stops listening ends the thread after its check.
    UpdateRequests other;
    // This runs on the test's own thread and other is never closed, so returning at all shows that
    // the sink's false ended the loop.
    run_updater(other, {.check = [] { return UpdateStatus(UpToDate{}); },
                        .sink = [](const UpdateStatus&) { return false; }});
}

}  // namespace
}  // namespace zevadev::desktop_runtime::update
