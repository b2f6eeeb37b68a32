/*
 * Checks how the active runs of one table are condensed into a summary, which runs count as being
 * stopped, and which statuses mean work in progress. The fixture fills a registry by hand, and the
 * functions under test read it back by table or by run id.
 */
#include "zevadev/desktop_runtime/enrichment/table_run.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime::enrichment {
namespace {

// Each test gets its own registry, so runs put in by one test never show up in another's summary.
class TableRunSummaryTest : public ::testing::Test {
protected:
    // Entries are written straight into the map so that their times and states are exact.
    void put(std::string run_id, std::string table, ActiveRunStatus status, std::uint64_t updated,
             std::optional<std::uint32_t> total = std::nullopt, std::uint32_t complete = 0,
             bool list_import = false) {
        ActiveRun run = new_active_run(run_id, std::move(table),
                                       list_import ? std::nullopt : std::optional<std::string>("f"),
                                       list_import, "label " + run_id, updated);
        run.status = status;
        run.total = total;
        run.complete = complete;
        // The map is changed directly, so its mutex has to be held here just as in the registry's
        // own users.
        std::lock_guard lock(registry.mutex());
        run.updated_at_utc_ms = updated;
        registry.runs_locked()[run_id] = std::move(run);
    }
    ActiveRunRegistry registry;
};

// Runs of other tables do not count, and neither does a finished run, until a runner value is set
// on it: then the same succeeded run appears in the summary.
TEST_F(TableRunSummaryTest, NoneWithoutRelevantEntries) {
    EXPECT_FALSE(table_run_summary(registry, "tbl_a"));
    put("run_1", "tbl_b", ActiveRunStatus::Running, 5);
    put("run_2", "tbl_a", ActiveRunStatus::Succeeded, 9);
    EXPECT_FALSE(table_run_summary(registry, "tbl_a"));

    {
        std::lock_guard lock(registry.mutex());
        registry.runs_locked()["run_2"].runner_value = 1;
    }
    auto summary = table_run_summary(registry, "tbl_a");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->run.run_id, "run_2");
    EXPECT_EQ(summary->runs, 1u);
}

// All four runs are counted, but only run_1 and run_2 enter the sums: run_3 is a list import and
// run_4 has no total. Progress is capped at each run's total, so 120 of 100 adds 100 and the sum
// is 50 + 100 = 150 of 200. On equal times the run met first stays the representative.
TEST_F(TableRunSummaryTest, SumsColumnRunsAndKeepsTheLatestAsRepresentative) {
    put("run_1", "tbl_a", ActiveRunStatus::Running, 10, 100, 50);
    put("run_2", "tbl_a", ActiveRunStatus::Running, 20, 100, 120);
    put("run_3", "tbl_a", ActiveRunStatus::Running, 30, 1'000, 10, /*list_import=*/true);
    put("run_4", "tbl_a", ActiveRunStatus::Paused, 30);  // same time as run_3, met later
    auto summary = table_run_summary(registry, "tbl_a");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->runs, 4u);
    EXPECT_EQ(summary->counted, 2u);
    EXPECT_TRUE(summary->several);
    EXPECT_EQ(summary->done, 150u);
    EXPECT_EQ(summary->total, 200u);
    EXPECT_EQ(summary->run.run_id, "run_3");
    EXPECT_TRUE(summary->run.list_import);
}

// The result follows the order of the ids passed in, not that of the registry. Unknown ids and
// runs that are not stopping are left out.
TEST_F(TableRunSummaryTest, StoppingRunsArePickedInListOrder) {
    put("run_1", "tbl_a", ActiveRunStatus::Stopping, 1);
    put("run_2", "tbl_a", ActiveRunStatus::Running, 1);
    put("run_3", "tbl_a", ActiveRunStatus::Stopping, 1);
    EXPECT_EQ(stop_requested_run_ids(registry, {"run_3", "run_9", "run_2", "run_1"}),
              (std::vector<std::string>{"run_3", "run_1"}));
    EXPECT_TRUE(stop_requested_run_ids(registry, {"run_8", "run_9"}).empty());

    // Paused and stopping runs still count as running work, while a stalled one does not.
    for (auto [status, running] : std::vector<std::pair<ActiveRunStatus, bool>>{
             {ActiveRunStatus::Queued, true},
             {ActiveRunStatus::Running, true},
             {ActiveRunStatus::Stopping, true},
             {ActiveRunStatus::Paused, true},
             {ActiveRunStatus::Stalled, false},
             {ActiveRunStatus::Succeeded, false},
             {ActiveRunStatus::Failed, false}}) {
        EXPECT_EQ(is_table_work_running(status), running) << active_run_status_text(status);
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
