/*
 * Exercises the registry that the engine and the window share to follow and stop runs. A run is
 * registered, given its pending records, then settled or moved to a final status, while stop
 * requests wait in the registry until the engine takes them. Free functions such as
 * find_table_run_status and request_run_stop go through the one installed registry; the remaining
 * tests call a registry of their own directly. A table's status is the one set for it or, without
 * one, is derived from its unfinished runs.
 */
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using S = RunStatusState;

TableRunStatus status_of(std::string run_id, S state) {
    TableRunStatus s;
    s.run_id = std::move(run_id);
    s.job_id = "job_1";
    s.state = state;
    return s;
}

class RunRegistryTest : public ::testing::Test {
protected:
    // The installed registry outlives a single test, so without this the next test would start
    // with the runs and statuses left here.
    void TearDown() override { install_run_registry(nullptr); }
};

TEST_F(RunRegistryTest, NotSetUpAnswersNothingAndRefusesRequests) {
    EXPECT_FALSE(installed_run_registry());
    EXPECT_FALSE(find_table_run_status("t1"));
    EXPECT_FALSE(run_includes_record("t1", "f1", "r1"));
    // The false result is how a caller learns that no registry took the request; with one
    // installed, the same request returns true and waits for the engine.
    EXPECT_FALSE(request_run_stop({RunStopRequest::Kind::StopRun, "run_1", "job_1", 0}));

    // Installed, the same calls reach it; uninstalled again, they answer nothing.
    auto registry = std::make_shared<ActiveRunRegistry>();
    install_run_registry(registry);
    registry->set_table_status("t1", status_of("run_1", S::Running));
    EXPECT_TRUE(find_table_run_status("t1"));
    EXPECT_TRUE(request_run_stop({RunStopRequest::Kind::StopRun, "run_1", "job_1", 0}));
    EXPECT_EQ(registry->take_stop_requests().size(), 1u);
    install_run_registry(nullptr);
    EXPECT_FALSE(find_table_run_status("t1"));
}

TEST_F(RunRegistryTest, SnapshotsArePerTableAndAlwaysLocal) {
    auto registry = std::make_shared<ActiveRunRegistry>();
    install_run_registry(registry);
    auto cloud_looking = status_of("run_1", S::Running);
    // The flag does not survive: the status reads back as local even though false goes in here,
    // while other fields such as the title are kept.
    cloud_looking.local = false;
    cloud_looking.title = "Emails";
    registry->set_table_status("t1", cloud_looking);

    auto found = find_table_run_status("t1");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->local);
    EXPECT_EQ(found->title, "Emails");
    EXPECT_FALSE(find_table_run_status("t2"));

    // A second status for the table replaces the first, so a lookup never has to choose between
    // run_1 and run_2.
    registry->set_table_status("t1", status_of("run_2", S::Done));
    EXPECT_EQ(find_table_run_status("t1")->run_id, "run_2");
    registry->clear_table_status("t1");
    EXPECT_FALSE(find_table_run_status("t1"));
}

// The engine sets no table status of its own: a table's newest unfinished run stands for it, and
// a status the window set wins.
TEST_F(RunRegistryTest, AnUnfinishedRunStandsForItsTablesStatus) {
    std::uint64_t now = 1;
    // The registry reads the time through this callback, so the test moves the clock just by
    // assigning to now.
    ActiveRunRegistry registry([&] { return now; });
    ActiveRun run;
    run.run_id = "run_a";
    run.table_id = "t1";
    run.field_id = "f1";
    run.label = "Emails";
    ASSERT_TRUE(registry.register_active_run(run));
    auto status = registry.table_status("t1");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, S::Starting);
    EXPECT_EQ(status->run_id, "run_a");
    EXPECT_EQ(status->title, "Emails");
    EXPECT_FALSE(status->rows_total_known);

    now = 2;
    // Three pending records plus one already complete give a total of 4. Until this call the run
    // counts as starting and its total is unknown.
    registry.start_active_run_progress("run_a", {"r1", "r2", "r3"}, 1);
    status = registry.table_status("t1");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, S::Running);
    EXPECT_EQ(status->rows_total, 4u);
    EXPECT_TRUE(status->rows_total_known);
    EXPECT_FALSE(registry.table_status("t2"));

    // A status set this way hides the run's own without changing the run; clearing it uncovers
    // run_a again, which the stop below relies on.
    registry.set_table_status("t1", status_of("run_w", S::Running));
    EXPECT_EQ(registry.table_status("t1")->run_id, "run_w") << "the window's status wins";
    registry.clear_table_status("t1");

    // Asking for a stop does not finish the run. It keeps standing for its table as stopping until
    // a final status is set.
    ASSERT_TRUE(registry.stop_active_run("run_a"));
    EXPECT_EQ(registry.table_status("t1")->state, S::Stopping);
    registry.set_active_run_status("run_a", ActiveRunStatus::Stopped);
    EXPECT_FALSE(registry.table_status("t1")) << "a finished run stands for nothing";
}

TEST_F(RunRegistryTest, ARunIncludesOnlyItsOwnRecordsOfItsTableAndField) {
    auto registry = std::make_shared<ActiveRunRegistry>();
    install_run_registry(registry);
    ASSERT_TRUE(registry->register_active_run(new_active_run("run_1", "t1", "f1", false, "Run")));
    // The lookup matches against these pending records as well as the run's table and field, so
    // r3, which is not among them, is not covered.
    registry->start_active_run_progress("run_1", {"r1", "r2"}, 0);

    struct Case {
        const char* name;
        const char *table, *field, *record;
        bool included;
    };
    const Case cases[] = {
        {"covered record", "t1", "f1", "r2", true},
        {"record outside the run", "t1", "f1", "r3", false},
        {"another field of the table", "t1", "f2", "r1", false},
        {"same field id in another table", "t2", "f1", "r1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_includes_record(c.table, c.field, c.record), c.included) << c.name;

    // Settled rows and finished runs no longer cover their records.
    registry->note_settled_records("run_1", {"r1"});
    // Settling works record by record: r1 is released while r2 stays covered, until the final
    // status below releases whatever is left.
    EXPECT_FALSE(run_includes_record("t1", "f1", "r1"));
    EXPECT_TRUE(run_includes_record("t1", "f1", "r2"));
    registry->set_active_run_status("run_1", ActiveRunStatus::Succeeded);
    EXPECT_FALSE(run_includes_record("t1", "f1", "r2"));
}

TEST_F(RunRegistryTest, OnlyRunsStillHoldingTheirRowsMarkACell) {
    using A = ActiveRunStatus;
    struct Case {
        ActiveRunStatus status;
        bool marks;
    };
    // Marking a cell and blocking a second run are separate rules. A stalled run still marks its
    // cells here, yet it does not keep another run off the same target; a paused run does neither.
    const Case cases[] = {
        {A::Queued, true},  {A::Running, true},   {A::Stopping, true},
        {A::Stalled, true}, {A::Paused, false},   {A::Stopped, false},
        {A::Succeeded, false}, {A::Failed, false},
    };
    for (const auto& c : cases) {
        // Each case gets a registry of its own, and installing it replaces the previous one, so
        // run_1 never carries a status over from an earlier case.
        auto registry = std::make_shared<ActiveRunRegistry>();
        install_run_registry(registry);
        ASSERT_TRUE(registry->register_active_run(new_active_run("run_1", "t1", "f1", false, "")));
        registry->start_active_run_progress("run_1", {"r1"}, 0);
        registry->set_active_run_status("run_1", c.status);
        EXPECT_EQ(run_includes_record("t1", "f1", "r1"), c.marks)
            << active_run_status_text(c.status);
    }
    // A list import has no column, so it marks no cell even while running.
    auto registry = std::make_shared<ActiveRunRegistry>();
    install_run_registry(registry);
    ASSERT_TRUE(registry->register_active_run(new_active_run("li_1", "t1", std::nullopt, true, "")));
    registry->start_active_run_progress("li_1", {"r1"}, 0);
    EXPECT_FALSE(run_includes_record("t1", "", "r1"));
}

TEST_F(RunRegistryTest, AStopRequestMovesOnlyStoppableStatesOfThatRunToStopping) {
    using K = RunStopRequest::Kind;
    struct Case {
        const char* name;
        S before;
        const char* status_run;
        K kind;
        const char* request_run;
        S after;
    };
    // The state changes only if the request is a StopRun, its run id is the one in the status, and
    // the state is one that can still be stopped. A stop for run_9 therefore leaves run_1 running,
    // and done or paused stay as they are.
    const Case cases[] = {
        {"starting", S::Starting, "run_1", K::StopRun, "run_1", S::Stopping},
        {"running", S::Running, "run_1", K::StopRun, "run_1", S::Stopping},
        {"waiting", S::Waiting, "run_1", K::StopRun, "run_1", S::Stopping},
        {"waiting with a reason", S::WaitingWithReason, "run_1", K::StopRun, "run_1", S::Stopping},
        {"already stopping", S::Stopping, "run_1", K::StopRun, "run_1", S::Stopping},
        {"done stays done", S::Done, "run_1", K::StopRun, "run_1", S::Done},
        {"paused is ended, not stopped", S::Paused, "run_1", K::StopRun, "run_1", S::Paused},
        {"another run's stop", S::Running, "run_1", K::StopRun, "run_9", S::Running},
        {"an empty run id stops nothing", S::Running, "", K::StopRun, "", S::Running},
        {"ending a paused job leaves the state", S::Paused, "run_1", K::EndPausedJob, "run_1",
         S::Paused},
    };
    for (const auto& c : cases) {
        ActiveRunRegistry registry;
        registry.set_table_status("t1", status_of(c.status_run, c.before));
        // The shown state changes as soon as the request is made, before the engine has taken it.
        registry.request_stop({c.kind, c.request_run, "job_1", 0});
        EXPECT_EQ(registry.table_status("t1")->state, c.after) << c.name;
        // The request itself always reaches the engine.
        EXPECT_EQ(registry.take_stop_requests().size(), 1u) << c.name;
    }
}

TEST_F(RunRegistryTest, TheEngineTakesRequestsInArrivalOrderOnce) {
    ActiveRunRegistry registry;
    const RunStopRequest first{RunStopRequest::Kind::StopRun, "run_1", "job_1", 1};
    const RunStopRequest second{RunStopRequest::Kind::EndPausedJob, "run_2", "job_2", 0};
    registry.request_stop(first);
    registry.request_stop(second);
    // The two requests differ in every field, so equality shows that each came through whole as
    // well as in order.
    EXPECT_EQ(registry.take_stop_requests(), (std::vector<RunStopRequest>{first, second}));
    // Taking empties the queue, so the engine does not act on the same request twice.
    EXPECT_TRUE(registry.take_stop_requests().empty());
}

TEST_F(RunRegistryTest, ATableStopReachesTheShownRunAndEveryActiveRunOfThatTableOnce) {
    using K = RunStopRequest::Kind;
    struct Case {
        const char* name;
        std::string run_key;
        std::vector<std::string> stopped;
    };
    // The shown run comes first and is not repeated among the others, which follow in id order.
    // With run_b shown, the result is run_b, run_a, run_c; run_d belongs to another table and
    // never appears.
    const Case cases[] = {
        {"the shown run first, then the table's other runs", "run_b", {"run_b", "run_a", "run_c"}},
        {"a shown run that is gone is still asked", "run_x", {"run_x", "run_a", "run_b", "run_c"}},
        {"no shown run", "", {"run_a", "run_b", "run_c"}},
    };
    for (const auto& c : cases) {
        ActiveRunRegistry registry;
        ASSERT_TRUE(
            registry.register_active_run(new_active_run("run_a", "t1", "f1", false, "Queued")));
        ASSERT_TRUE(
            registry.register_active_run(new_active_run("run_b", "t1", "f2", false, "Queued")));
        ASSERT_TRUE(
            registry.register_active_run(new_active_run("run_c", "t1", "f3", false, "Queued")));
        // This run has the same field id as run_a but another table, so it shows that a table stop
        // selects by table and not by field.
        ASSERT_TRUE(
            registry.register_active_run(new_active_run("run_d", "t2", "f1", false, "Queued")));
        registry.set_table_status("t1", status_of("run_b", S::Running));
        EXPECT_EQ(registry.request_table_stop("t1", c.run_key, "job_1"), c.stopped) << c.name;
        std::vector<RunStopRequest> expected;
        // The job id passed in belongs to the shown run, so only that run's request carries it;
        // the other requests go out with an empty job id.
        for (const auto& id : c.stopped)
            expected.push_back({K::StopRun, id, id == c.run_key ? "job_1" : "", 0});
        EXPECT_EQ(registry.take_stop_requests(), expected) << c.name;
        // The status set above belongs to run_b, which is in the stopped list of all three cases,
        // so it turns to stopping even when the shown run is run_x or absent.
        EXPECT_EQ(registry.table_status("t1")->state, S::Stopping) << c.name;
        // The other table keeps its own run's status, untouched by the stop.
        ASSERT_TRUE(registry.table_status("t2")) << c.name;
        EXPECT_EQ(registry.table_status("t2")->run_id, "run_d") << c.name;
        EXPECT_EQ(registry.table_status("t2")->state, S::Starting) << c.name;
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment

namespace zevadev::desktop_runtime::enrichment {
namespace {

using A = ActiveRunStatus;

ActiveRun column_run(std::string id, std::string table, std::string field, A status) {
    auto run = new_active_run(std::move(id), std::move(table), std::move(field), false, "Run");
    // new_active_run takes no status, so it is set afterwards; this lets a case register a run
    // that is already in the state under test.
    run.status = status;
    return run;
}

TEST(ActiveRunRegistryTest, ASecondRunOnTheSameTargetIsRefusedOnlyWhileTheFirstIsActive) {
    struct Case {
        const char* name;
        A first;
        bool refused;
    };
    // Four states hold the target: queued, running, stopping and cancellation pending. The other
    // six let a new run start on the same column, including paused, stalled and needs review,
    // which are not plain endings.
    const Case cases[] = {
        {"queued", A::Queued, true},     {"running", A::Running, true},
        {"stopping", A::Stopping, true}, {"cancellation pending", A::CancellationPending, true},
        {"paused", A::Paused, false},    {"stalled", A::Stalled, false},
        {"stopped", A::Stopped, false},  {"succeeded", A::Succeeded, false},
        {"failed", A::Failed, false},    {"needs review", A::NeedsReview, false},
    };
    for (const auto& c : cases) {
        ActiveRunRegistry registry;
        ASSERT_TRUE(registry.register_active_run(column_run("run_1", "t1", "f1", c.first)));
        // The same run id is never a duplicate of itself.
        EXPECT_TRUE(registry.register_active_run(column_run("run_1", "t1", "f1", c.first)))
            << c.name;
        // Same table and field under another run id, so only the first run's status decides
        // whether this is refused.
        auto second = registry.register_active_run(column_run("run_2", "t1", "f1", A::Queued));
        EXPECT_EQ(!second, c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(second.error().label(), "run already active") << c.name;
        }
    }
}

TEST(ActiveRunRegistryTest, TargetsDifferByTableFieldAndListImportFlag) {
    ActiveRunRegistry registry;
    ASSERT_TRUE(registry.register_active_run(column_run("run_1", "t1", "f1", A::Running)));
    ASSERT_TRUE(
        registry.register_active_run(new_active_run("imp_1", "t1", std::nullopt, true, "Import")));
    struct Case {
        const char* name;
        ActiveRun run;
        bool accepted;
    };
    // The cases share one registry, so each accepted run stays and could block a later one. None
    // does, because each differs from the rest in table, field or import flag: run_4 and imp_1
    // both lack a column and differ only in the flag. imp_2 matches imp_1 in all three and is
    // refused.
    const Case cases[] = {
        {"another column", column_run("run_2", "t1", "f2", A::Queued), true},
        {"same column id, another table", column_run("run_3", "t2", "f1", A::Queued), true},
        {"enrichment run without a column beside an import",
         new_active_run("run_4", "t1", std::nullopt, false, "Run"), true},
        {"a second import of the table", new_active_run("imp_2", "t1", std::nullopt, true, "I"),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry.register_active_run(c.run).has_value(), c.accepted) << c.name;
}

TEST(ActiveRunRegistryTest, AFullRegistryEvictsTheOldestFinishedEntryOrRefuses) {
    struct Case {
        const char* name;
        std::function<std::pair<A, std::uint64_t>(int)> entry;  // status and time of entry i
        std::optional<std::string> evicted;                     // none: refused
    };
    const Case cases[] = {
        {"none finished",
         [](int) {
             return std::pair{A::Running, std::uint64_t{5}};
         },
         std::nullopt},
        {"paused and stalled never go",
         [](int i) {
             // Paused and stalled runs do not block their target, but they do not count as
             // finished either, so a registry full of them refuses a new run rather than dropping
             // one.
             return std::pair{i % 2 ? A::Paused : A::Stalled, std::uint64_t{5}};
         },
         std::nullopt},
        {"equal times: the smallest run id",
         [](int) {
             return std::pair{A::Succeeded, std::uint64_t{5}};
         },
         "run_00"},
        {"the oldest finished one",
         [](int i) {
             // Only entries 20 to 63 are finished, and run_40 has the earliest time, 2 against 9,
             // so it goes although smaller ids are finished too.
             return i == 40 ? std::pair{A::Failed, std::uint64_t{2}}
                            : std::pair{i < 20 ? A::Running : A::Stopped, std::uint64_t{9}};
         },
         "run_40"},
    };
    for (const auto& c : cases) {
        ActiveRunRegistry registry([] { return std::uint64_t{50}; });
        // Fills the registry to its limit of 64. Each run gets a field of its own, so that a
        // refusal comes from the lack of room and not from a shared target.
        for (int i = 0; i < 64; ++i) {
            auto [status, time] = c.entry(i);
            char id[8];
            // The zero padding makes id order equal to number order; without it run_10 would sort
            // before run_2. Six characters and the terminator fit in the 8 bytes.
            std::snprintf(id, sizeof id, "run_%02d", i);
            auto run = column_run(id, "t1", std::string("f") + id, status);
            // Registration keeps this time. Were it replaced by the clock's 50, all finished
            // entries of the last case would tie and run_20, the smallest finished id, would go
            // instead of run_40.
            run.updated_at_utc_ms = time;
            ASSERT_TRUE(registry.register_active_run(run)) << c.name;
        }
        // Re-registering one of the 64 ids needs no room.
        EXPECT_TRUE(registry.register_active_run(column_run("run_07", "t1", "frun_07", A::Queued)))
            << c.name;
        auto added = registry.register_active_run(column_run("run_new", "t1", "fnew", A::Queued));
        if (!c.evicted) {
            ASSERT_FALSE(added) << c.name;
            EXPECT_EQ(added.error().label(), "active runs") << c.name;
            continue;
        }
        ASSERT_TRUE(added) << c.name;
        // One entry leaves for the one that arrives, so the count stays at the limit.
        EXPECT_EQ(registry.snapshot().size(), 64u) << c.name;
        EXPECT_FALSE(registry.find(*c.evicted)) << c.name;
    }
}

TEST(ActiveRunRegistryTest, AStopOfAQueuedRunSurvivesTheExecutorsRegistration) {
    ActiveRunRegistry registry;
    ASSERT_TRUE(registry.register_active_run(new_active_run("run_1", "t1", "f1", false, "Queued")));
    EXPECT_TRUE(registry.stop_active_run("run_1"));
    EXPECT_FALSE(registry.stop_active_run("run_1")) << "already stopping";
    // Registering the same id again takes the new label but keeps the stopping status and its
    // reason; otherwise a stop made while the run was queued would be lost when it starts.
    ASSERT_TRUE(registry.register_active_run(new_active_run("run_1", "t1", "f1", false, "Emails")));
    registry.set_active_run_stop_reason("run_1", "credential_rejected");
    // The repeated r2 collapses in the pending set, which holds two ids, but the total counts the
    // list as given: 3 listed plus 3 complete is 6. Starting progress does not move a stopping run
    // back to running.
    registry.start_active_run_progress("run_1", {"r2", "r1", "r2"}, 3);

    auto run = registry.find("run_1");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, A::Stopping);
    EXPECT_EQ(run->stop_reason, "user");
    EXPECT_EQ(run->label, "Emails");
    EXPECT_EQ(run->total, 6u);
    EXPECT_EQ(run->complete, 3u);
    EXPECT_EQ(run->pending_records, (std::set<std::string, std::less<>>{"r1", "r2"}));
    EXPECT_TRUE(registry.is_stop_requested("run_1"));
    EXPECT_FALSE(registry.is_stop_requested("run_9"));

    // A finished run is not stopped again; a stop of a running one takes the user's reason.
    registry.set_active_run_status("run_1", A::Succeeded);
    EXPECT_FALSE(registry.stop_active_run("run_1"));
    // The target is the one run_1 used; it is free again because run_1 has succeeded.
    ASSERT_TRUE(registry.register_active_run(new_active_run("run_2", "t1", "f1", false, "Queued")));
    registry.start_active_run_progress("run_2", {}, 0);
    // Giving a reason does not stop the run: it stays running until the stop below, which replaces
    // spend_cap with user.
    registry.set_active_run_stop_reason("run_2", "spend_cap");
    EXPECT_EQ(registry.find("run_2")->status, A::Running);
    EXPECT_TRUE(registry.stop_active_run("run_2"));
    EXPECT_EQ(registry.find("run_2")->stop_reason, "user");
}

TEST(ActiveRunRegistryTest, ProgressCountsSaturateAndUnknownRunsChangeNothing) {
    ActiveRunRegistry registry;
    // Neither call creates an entry for an id that was never registered, so a late update cannot
    // bring back a run that is gone.
    registry.start_active_run_progress("missing", {"r1"}, 1);
    registry.set_active_run_status("missing", A::Failed);
    EXPECT_TRUE(registry.snapshot().empty());

    ASSERT_TRUE(registry.register_active_run(new_active_run("run_1", "t1", "f1", false, "Q")));
    // The complete count is clamped to 4,294,967,295, the largest 32-bit value, whereas the total
    // of 5,000,000,001 is dropped, since a clamped total would pass for a real one.
    registry.start_active_run_progress("run_1", {"r1"}, 5'000'000'000ull);
    auto run = registry.find("run_1");
    EXPECT_FALSE(run->total) << "a total beyond 32 bits is unknown";
    EXPECT_EQ(run->complete, 4'294'967'295u);
    // Settling one more record leaves the clamped count where it is instead of wrapping to 0, and
    // the record still leaves the pending set.
    registry.note_settled_records("run_1", {"r1"});
    EXPECT_EQ(registry.find("run_1")->complete, 4'294'967'295u);
    EXPECT_TRUE(registry.find("run_1")->pending_records->empty());

    // This call does two things: it builds the result and moves the registry's entry to stopped.
    // The result's counts are zero and are not taken from the entry's complete count.
    auto stopped = stopped_run_result(registry, "run_1");
    EXPECT_EQ(stopped, (EnrichmentRunResult{"run_1", std::nullopt, 0, 0, 0, 0, A::Stopped}));
    EXPECT_EQ(registry.find("run_1")->status, A::Stopped);
}

TEST(ActiveRunRegistryTest, StatusTexts) {
    const std::pair<A, const char*> cases[] = {
        {A::Queued, "queued"},           {A::Running, "running"},
        {A::Stopping, "stopping"},       {A::Stopped, "stopped"},
        {A::Succeeded, "succeeded"},     {A::Failed, "failed"},
        {A::NeedsReview, "needsReview"}, {A::CancellationPending, "cancellationPending"},
        {A::Stalled, "stalled"},         {A::Paused, "paused"},
    };
    // Two-word statuses are written in camel case here, as in needsReview, unlike the needs_review
    // that a run job's status column holds, so the two texts cannot be compared directly.
    for (const auto& [status, text] : cases) EXPECT_EQ(active_run_status_text(status), text);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
