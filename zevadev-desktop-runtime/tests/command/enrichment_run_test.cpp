/*
 * Runs the table and single-column enrichment commands against a fake engine. A test arranges the
 * engine's plan and behaviour and passes in the plan that was approved; the command plans again,
 * compares, registers the columns and runs them. Events go from the engine's run through the
 * command to the fixture's callback, which acknowledges them and notes them in `seen`. Engine and
 * command share one RunEngineState, which is how a stop reaches a column run that is waiting for
 * it.
 */
#include "zevadev/desktop_runtime/command/enrichment_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include "command/command_test_support.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

ColumnRunPlan column(std::string id, std::uint64_t rows, std::string fingerprint = "cfg") {
    return ColumnRunPlan{id, "Label " + id, "prospeo", std::move(fingerprint), rows};
}

// A run engine whose plan, refusals and column runs the test arranges.
class FakeEngine : public RunEngine {
public:
    TableRunPlan plan;
    std::set<std::string> refused;          // columns whose registration is refused
    std::set<std::string> failing;          // columns whose run fails
    std::map<std::string, int> events;      // progress events a column sends (default 2)
    std::optional<std::string> user_stops;  // column whose run the user stops
    bool wait_for_stop = false;             // every run waits until it is asked to stop
    // Each column that ends normally returns these counts, so two columns add up to a total_count
    // of 20 and a total_count32 of 2.
    ColumnRunOutcome outcome{"", {}, 10, 0, 1, 0, RunState::Finished};

    // Guards registered, shares and rows_run, which column runs may write from different threads.
    std::mutex mutex;
    int registered = 0;
    std::vector<std::uint32_t> shares;
    std::map<std::string, std::uint64_t> rows_run;
    // Raised before an event goes to the sink and lowered in the test's callback, so it counts
    // events sent but not yet handled. The next field keeps its highest value.
    std::atomic<int> unacknowledged{0};
    std::atomic<int> most_unacknowledged{0};

    std::expected<TableRunPlan, StorageError> plan_table_run(RunEngineState&, OpenWorkspace&,
                                                             std::string_view table_id,
                                                             const std::optional<std::string>&,
                                                             const EnrichmentRunMode&,
                                                             bool) override {
        if (table_id != plan.table_id) return std::unexpected(StorageError::invalid_value("table"));
        return plan;
    }
    // A refusal returns before the counter moves, so `registered` counts only columns that were
    // let through. The id is built from the column, which lets a test look up a record as
    // intent_field_a.
    std::expected<std::string, StorageError> register_run_intent(
        RunEngineState& state, const ColumnRunRequest& request) override {
        if (refused.contains(request.column_id)) {
            return std::unexpected(StorageError::invalid_value("enrichment run"));
        }
        std::lock_guard lock(mutex);
        std::string id = "intent_" + request.column_id;
        ++registered;
        auto entry = enrichment::new_active_run(id, request.table_id, request.column_id, false,
                                                "Queued");
        entry.status = enrichment::ActiveRunStatus::Running;
        if (auto added = state.runs->register_active_run(std::move(entry)); !added)
            return std::unexpected(added.error());
        return id;
    }
    // Notes what it was given, sends events with record ids counting from 1, then may wait for a
    // stop before it fails or returns the arranged outcome. Because the wait comes first, a
    // failing column can also be a stopped one.
    std::expected<ColumnRunOutcome, StorageError> run_scheduled_column(
        RunEngineState& state, OpenWorkspace&, const ColumnRunRequest& request,
        const std::string& run_id, const std::set<std::string>&, std::uint64_t rows,
        std::uint32_t share, const RunEventSink& sink) override {
        {
            std::lock_guard lock(mutex);
            shares.push_back(share);
            rows_run[request.column_id] = rows;
        }
        auto planned = events.find(request.column_id);
        int count = planned != events.end() ? planned->second : 2;
        for (int i = 0; i < count; ++i) {
            int now = ++unacknowledged;
            // Raises the maximum without a lock. A failed exchange reloads `seen`: if now is 2 and
            // another thread has just stored 2, the check 2 > 2 ends the loop with nothing
            // written.
            int seen = most_unacknowledged.load();
            while (now > seen && !most_unacknowledged.compare_exchange_weak(seen, now)) {
            }
            sink(enrichment::run_event::RowSettled{"ws_1", request.table_id, request.column_id,
                                                   run_id, std::to_string(i + 1), std::nullopt});
        }
        if (user_stops == request.column_id) stop_run_groups_with(state, run_id, "user");
        // With user_stops set every column waits, not just the named one. The others leave the
        // loop only when the stop reaches their own run ids, so a stop that missed the group would
        // hang the test.
        if (wait_for_stop || user_stops) {
            while (!state.runs->is_stop_requested(run_id)) {
                std::this_thread::yield();
            }
        }
        if (failing.contains(request.column_id)) {
            return std::unexpected(StorageError::storage_failed());
        }
        ColumnRunOutcome out = outcome;
        out.run_id = run_id;
        if (state.runs->is_stop_requested(run_id)) out.state = RunState::Stopped;
        return out;
    }
};

class TableRun : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        engine.plan = TableRunPlan{
            "table_1", {column("field_a", 5), column("field_b", 5)}, {}, {}, 10, false};
    }
    // `approved` is what was agreed to, while engine.plan is what planning returns now. Passing
    // engine.plan itself means nothing changed in between.
    std::expected<TableRunResult, CommandError> run(TableRunPlan approved) {
        return run_enrichment_table(workspace, access, engine, state, std::move(approved),
                                    [&](const enrichment::RunEvent& event) {
                                        --engine.unacknowledged;
                                        const auto& e =
                                            std::get<enrichment::run_event::RowSettled>(event);
                                        seen.push_back(e.field_id + ":" + e.record_id);
                                        if (on_event) on_event(event);
                                    });
    }
    OpenWorkspace workspace;
    AccessState access;
    RunEngineState state;
    FakeEngine engine;
    std::vector<std::string> seen;
    std::function<void(const enrichment::RunEvent&)> on_event;
};

// Each case alters only the second column of the approved plan. In the first, 4 rows were approved
// but planning now finds 5, more than was agreed.
TEST_F(TableRun, ChangedPlanIsRefusedBeforeAnythingIsRegistered) {
    struct Case {
        const char* name;
        ColumnRunPlan approved_b;
    };
    for (const auto& c : std::vector<Case>{
             {"more rows than approved", column("field_b", 4)},
             {"another column", column("field_c", 5)},
             {"dearer configuration", column("field_b", 5, "cfg-before-method-change")},
             {"another provider", ColumnRunPlan{"field_b", "", "leadmagic", "cfg", 5}},
         }) {
        TableRunPlan approved = engine.plan;
        approved.columns[1] = c.approved_b;
        auto result = run(approved);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().storage(), StorageError::integration_parameter_mismatch())
            << c.name;
    }
    EXPECT_EQ(engine.registered, 0);
    TableRunPlan shorter = engine.plan;
    shorter.columns.pop_back();
    EXPECT_FALSE(run(shorter).has_value());
}

// An approval is an upper limit: 9 rows were approved for field_a, planning now finds 5, and the
// engine is handed 5.
TEST_F(TableRun, FewerRowsThanApprovedRunWithTheFreshCount) {
    TableRunPlan approved = engine.plan;
    approved.columns[0].rows = 9;
    auto result = run(approved);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(engine.rows_run["field_a"], 5u);
    EXPECT_EQ(result->status, RunState::Finished);
    EXPECT_EQ(result->summaries.size(), 2u);
    EXPECT_EQ(result->total_count, 20u);
    EXPECT_EQ(result->total_count32, 2u);
    EXPECT_TRUE(state.run_groups.empty());
}

TEST_F(TableRun, EventsArriveInOrderOneOutstandingPerColumn) {
    engine.events = {{"field_a", 30}, {"field_b", 30}};
    auto result = run(engine.plan);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(seen.size(), 60u);
    // The columns may interleave freely, so order is checked per column. A new key starts at 0, so
    // the first event must be 1 and each later one exactly one higher; a lost, repeated or swapped
    // event breaks the chain.
    std::map<std::string, int> last;
    for (const auto& s : seen) {
        auto colon = s.find(':');
        int done = std::stoi(s.substr(colon + 1));
        EXPECT_EQ(done, last[s.substr(0, colon)] + 1) << s;
        last[s.substr(0, colon)] = done;
    }
    // A column sends its next event only after the caller handled the previous one.
    EXPECT_LE(engine.most_unacknowledged.load(), 2);
}

TEST_F(TableRun, RefusedAndFailedColumnsAreListedAndTheOthersRun) {
    engine.plan.columns.push_back(column("field_c", 5));
    engine.refused = {"field_b"};
    engine.failing = {"field_c"};
    auto result = run(engine.plan);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->summaries.size(), 1u);
    EXPECT_EQ(result->summaries[0].column_id, "field_a");
    ASSERT_EQ(result->failures.size(), 2u);
    EXPECT_EQ(result->failures[0].column_id, "field_b");
    EXPECT_EQ(result->failures[0].error, StorageError::invalid_value("enrichment run"));
    EXPECT_EQ(result->failures[1].column_id, "field_c");
    EXPECT_EQ(result->status, RunState::Failed);
    // The budget is split after registration: with field_b refused, two columns share 128 and get
    // 64 each, where three would get 42.
    EXPECT_EQ(engine.shares, (std::vector<std::uint32_t>{64, 64}));
}

// Refusals alone do not turn into a command error; the result has a value and the status Failed.
// `shares` stays empty because run_scheduled_column, which fills it, is not entered.
TEST_F(TableRun, EveryColumnRefusedStartsNoWorker) {
    engine.refused = {"field_a", "field_b"};
    auto result = run(engine.plan);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->summaries.empty());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(engine.shares.empty());
    EXPECT_EQ(result->status, RunState::Failed);
}

// field_a asks for the stop under its own run id; field_b waits until that stop reaches it and
// then fails. The table still ends as Stopped, so a user's stop outranks a failure.
TEST_F(TableRun, UserStopOfOneColumnStopsTheGroup) {
    engine.user_stops = "field_a";
    engine.failing = {"field_b"};
    auto result = run(engine.plan);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, RunState::Stopped);
    EXPECT_EQ(snapshot_run_record(state, "intent_field_b")->stop_reason, "user");
}

// Two columns near the maximum would wrap when added: in 32 bits, 4294967294 twice gives
// 4294967292. The sum has to stay at 4294967295.
TEST_F(TableRun, CountsSaturate) {
    engine.outcome.total_count = std::numeric_limits<std::uint64_t>::max() - 1;
    engine.outcome.total_count32 = std::numeric_limits<std::uint32_t>::max() - 1;
    auto result = run(engine.plan);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->total_count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(result->total_count32, std::numeric_limits<std::uint32_t>::max());
}

// Both columns spin until stopped, so run() can return only if the command asks for the stop
// itself once scope_generation changes. Each column has two events to send, yet a single one is
// forwarded.
TEST_F(TableRun, AccessChangeDuringTheRunStopsItWithoutWaitingForIt) {
    engine.wait_for_stop = true;  // the columns would run until stopped
    on_event = [&](const enrichment::RunEvent&) {
        // A sign-out takes the access write lock: the run must not hold the read lock.
        std::unique_lock lock(access.mutex);
        access.fields.scope_generation += 1;
    };
    auto result = run(engine.plan);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().user(), user_errors::kRevoked);
    EXPECT_EQ(seen.size(), 1u);  // nothing is forwarded after the change
    EXPECT_EQ(snapshot_run_record(state, "intent_field_a")->stop_reason, "access");
    EXPECT_EQ(snapshot_run_record(state, "intent_field_b")->stop_reason, "access");
    EXPECT_TRUE(state.run_groups.empty());
}

// The budget of 128 is divided with the remainder dropped: 3 columns get 42, 10 get 12. Zero
// columns get the full budget instead of dividing by zero, and above 128 columns the share stays
// at 1 rather than falling to 0.
TEST(TableRunShare, SplitsTheBudgetEvenly) {
    for (auto [n, share] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {0, 128}, {1, 128}, {2, 64}, {3, 42}, {10, 12}, {128, 1}, {200, 1}}) {
        EXPECT_EQ(column_concurrency_share(n), share) << n;
    }
}

// One column run through the command layer: the same engine calls as a table run's column.
class ColumnRun : public TableRun {
protected:
    std::expected<ColumnRunOutcome, CommandError> run_column(std::string column) {
        ColumnRunRequest request{"table_1", std::move(column), {}, {}, {}, true, {}};
        return start_enrichment_column_run(workspace, access, engine, state, request,
                                           [&](enrichment::RunEvent event) {
                                               --engine.unacknowledged;
                                               const auto& e = std::get<
                                                   enrichment::run_event::RowSettled>(event);
                                               seen.push_back(e.record_id);
                                               if (on_event) on_event(event);
                                           });
    }
};

TEST_F(ColumnRun, EventsReachTheSinkAndTheOutcomeComesBack) {
    engine.events = {{"field_a", 3}};
    auto result = run_column("field_a");
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->run_id, "intent_field_a");
    EXPECT_EQ(result->total_count32, 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    // A column on its own gets the whole budget.
    EXPECT_EQ(engine.shares, (std::vector<std::uint32_t>{128}));
}

// The refusal comes from registration, before any event, so `seen` is checked between the two
// calls; the failing run sends its two default events first.
TEST_F(ColumnRun, RefusalsAndFailuresComeBackAsTheirErrors) {
    engine.refused = {"field_a"};
    engine.failing = {"field_b"};
    auto refused = run_column("field_a");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("enrichment run"));
    EXPECT_TRUE(seen.empty());
    auto failed = run_column("field_b");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().storage(), StorageError::storage_failed());
}

TEST_F(ColumnRun, AccessChangeStopsTheRunAndForwardsNothingMore) {
    engine.wait_for_stop = true;
    engine.events = {{"field_a", 3}};
    on_event = [&](const enrichment::RunEvent&) {
        std::unique_lock lock(access.mutex);  // would wait forever if the run held it
        access.fields.scope_generation += 1;
    };
    auto result = run_column("field_a");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().user(), user_errors::kRevoked);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(snapshot_run_record(state, "intent_field_a")->stop_reason, "access");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
