/*
 * Checks which queued record ids the waiting run "down" may take while other runs are still
 * filling columns it reads. Each test registers runs in a fresh registry, calls take_ready_records
 * through take(), then looks at the returned list, the ids left in the queue and the label of
 * "down". The result has two layers: an error when the wait gives up or the run is missing, and an
 * empty optional when the run was stopped.
 */
#include "zevadev/desktop_runtime/enrichment/upstream_waits.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace zevadev::desktop_runtime::enrichment {
namespace {

using A = ActiveRunStatus;
using Ids = std::vector<std::string>;

class UpstreamWaitsTest : public ::testing::Test {
protected:
    // The waiting run "down" fills f_down of t1 and reads f_up.
    void SetUp() override {
        ASSERT_TRUE(registry_->register_active_run(
            new_active_run("down", "t1", "f_down", false, "Queued")));
    }
    // An absent pending list leaves pending_records unset, meaning the run has not yet said which
    // rows it holds. That differs from a published list, which frees the rows it does not name.
    ActiveRun upstream(std::string id, A status, std::optional<Ids> pending,
                       std::string table = "t1", std::string field = "f_up") {
        auto run = new_active_run(std::move(id), std::move(table), std::move(field), false, "Up");
        run.status = status;
        if (pending) run.pending_records.emplace(pending->begin(), pending->end());
        return run;
    }
    // The two-hour default means a wait in these tests has to end through an event, not the
    // timeout. Tests that expect a blocked result pass zero. Ids that are handed out leave the
    // queue.
    auto take(RunQueue& queue, std::chrono::milliseconds patience = std::chrono::hours(2)) {
        return take_ready_records(*registry_, "down", "t1", upstream_set_, queue, labels_,
                                  patience);
    }

    // Held by pointer so a table-driven test can swap in an empty registry between cases.
    std::unique_ptr<ActiveRunRegistry> registry_ = std::make_unique<ActiveRunRegistry>();
    UpstreamSet upstream_set_{"f_up", "f_up2"};
    // f_up2 has no entry here on purpose, so a label naming it falls back to the field id.
    FieldLabels labels_{{"f_up", "Email"}};
};

TEST_F(UpstreamWaitsTest, RowsGoAtOnceUnlessAnActiveUpstreamRunStillHoldsThem) {
    struct Case {
        const char* name;
        ActiveRun other;
        Ids ready;
    };
    const Case cases[] = {
        {"upstream run holding r2", upstream("up", A::Running, Ids{"r2"}), {"r1", "r3"}},
        {"another table", upstream("up", A::Running, std::nullopt, "t2"), {"r1", "r2", "r3"}},
        {"a column outside the upstream set",
         upstream("up", A::Running, std::nullopt, "t1", "f_other"),
         {"r1", "r2", "r3"}},
        {"finished", upstream("up", A::Succeeded, std::nullopt), {"r1", "r2", "r3"}},
        {"paused", upstream("up", A::Paused, std::nullopt), {"r1", "r2", "r3"}},
        {"stalled", upstream("up", A::Stalled, std::nullopt), {"r1", "r2", "r3"}},
    };
    for (const auto& c : cases) {
        // Runs of the previous case must not count here, so the registry is replaced. SetUp is
        // then called by hand to put "down" back, since the framework runs it once per test.
        registry_ = std::make_unique<ActiveRunRegistry>();
        SetUp();
        ASSERT_TRUE(registry_->register_active_run(c.other)) << c.name;
        RunQueue queue{"r1", "r2", "r3"};
        auto ready = take(queue);
        ASSERT_TRUE(ready && *ready) << c.name;
        // In the first case "up" holds r2, so r1 and r3 go at once instead of waiting for the
        // whole queue to clear.
        EXPECT_EQ(**ready, c.ready) << c.name;
    }

    // A list import of the table never blocks.
    registry_ = std::make_unique<ActiveRunRegistry>();
    SetUp();
    auto import = new_active_run("imp", "t1", std::nullopt, true, "Import");
    ASSERT_TRUE(registry_->register_active_run(import));
    RunQueue queue{"r1"};
    EXPECT_EQ(**take(queue), Ids{"r1"});
}

TEST_F(UpstreamWaitsTest, WithoutUpstreamRunsTheWholeQueueGoesInOrder) {
    RunQueue queue;
    for (int i = 0; i < 1'500; ++i) queue.push_back("r" + std::to_string(i));
    // Copied before the call, because take() empties the queue.
    const Ids all(queue.begin(), queue.end());
    EXPECT_EQ(**take(queue), all);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(**take(queue), Ids{}) << "an empty queue gives an empty list";
}

TEST_F(UpstreamWaitsTest, AnUnpublishedUpstreamRunBlocksEverythingAndShowsWhatItWaitsFor) {
    // Two runs of one upstream column (one queued, one stopping) name it once.
    ASSERT_TRUE(registry_->register_active_run(upstream("up_a", A::Stopping, std::nullopt)));
    ASSERT_TRUE(
        registry_->register_active_run(upstream("up_b", A::Running, std::nullopt, "t1", "f_up2")));
    RunQueue queue{"r1", "r2"};
    auto ready = take(queue, std::chrono::milliseconds(0));
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().label(), "upstream run active");
    EXPECT_EQ(queue, (RunQueue{"r1", "r2"})) << "blocked ids stay queued in order";
    // Email is filled by the stopping run alone, so its presence shows that a run in Stopping
    // still blocks. f_up2 appears as its raw id.
    EXPECT_EQ(registry_->find("down")->label, "Waiting for Email, f_up2");

    // The quiet form clears the label; a run no longer queued keeps its label.
    ASSERT_FALSE(take_ready_records_quiet(*registry_, "down", "t1", upstream_set_, queue,
                                          std::chrono::milliseconds(0)));
    EXPECT_EQ(registry_->find("down")->label, "");
    registry_->start_active_run_progress("down", {}, 0);
    // This call would write the waiting label again, but progress has started on "down", so the
    // empty label stays.
    ASSERT_FALSE(take(queue, std::chrono::milliseconds(0)));
    EXPECT_EQ(registry_->find("down")->label, "");
}

TEST_F(UpstreamWaitsTest, AWaitingRunWakesWhenUpstreamSettlesOrAStopArrives) {
    ASSERT_TRUE(registry_->register_active_run(upstream("up", A::Running, Ids{"r1"})));
    RunQueue queue{"r1"};
    // The result is the same whichever thread gets there first: r1 is either free already or freed
    // during the wait.
    std::thread settle([&] { registry_->note_settled_records("up", {"r1"}); });
    auto ready = take(queue);
    // Joined before the assertions, since a failing ASSERT returns from the test and destroying a
    // joinable thread ends the process.
    settle.join();
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ(**ready, Ids{"r1"});

    queue = {"r2"};
    registry_->publish_pending_records("up", Ids{"r2"});
    std::thread stop([&] { registry_->stop_active_run("down"); });
    auto stopped = take(queue);
    stop.join();
    // A stop is not an error: the outer result holds a value and the inner optional is empty.
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped) << "a stopped run gets no list";
}

TEST_F(UpstreamWaitsTest, ALongBlockedHeadStillLetsAFreeRowThroughOnALaterPass) {
    Ids held;
    RunQueue queue;
    for (int i = 0; i < 1'500; ++i) {
        queue.push_back("r" + std::to_string(i));
        // Every id but r1200 is held, so the one free row sits behind 1,200 blocked ones. Taking
        // it leaves 1,499 in the queue.
        if (i != 1'200) held.push_back(queue.back());
    }
    ASSERT_TRUE(registry_->register_active_run(upstream("up", A::Running, held)));
    auto ready = take(queue);
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ(**ready, Ids{"r1200"});
    EXPECT_EQ(queue.size(), 1'499u);
}

TEST_F(UpstreamWaitsTest, AMissingOwnEntryIsAnError) {
    RunQueue queue{"r1"};
    auto ready = take_ready_records(*registry_, "gone", "t1", upstream_set_, queue, labels_);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().label(), "run");
}

TEST_F(UpstreamWaitsTest, PublishingReplacesThePendingSet) {
    // The repeated r2 collapses in the set, and the second publish drops r1 and r2 instead of
    // merging r3 into them.
    publish_pending_records(*registry_, "down", RunQueue{"r2", "r1", "r2"});
    EXPECT_EQ(registry_->find("down")->pending_records,
              (std::set<std::string, std::less<>>{"r1", "r2"}));
    publish_pending_records(*registry_, "down", RunQueue{"r3"});
    EXPECT_EQ(registry_->find("down")->pending_records, (std::set<std::string, std::less<>>{"r3"}));
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
