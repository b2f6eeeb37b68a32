#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

#include <gtest/gtest.h>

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
    void TearDown() override { install_run_registry(nullptr); }
};

TEST_F(RunRegistryTest, NotSetUpAnswersNothingAndRefusesRequests) {
    EXPECT_FALSE(installed_run_registry());
    EXPECT_FALSE(find_table_run_status("t1"));
    EXPECT_FALSE(run_includes_record("t1", "f1", "r1"));
    EXPECT_FALSE(request_run_stop({RunStopRequest::Kind::StopRun, "run_1", "job_1", 0}));

    // Installed, the same calls reach it; uninstalled again, they answer nothing.
    auto registry = std::make_shared<RunRegistry>();
    install_run_registry(registry);
    registry->set_table_status("t1", status_of("run_1", S::Running));
    EXPECT_TRUE(find_table_run_status("t1"));
    EXPECT_TRUE(request_run_stop({RunStopRequest::Kind::StopRun, "run_1", "job_1", 0}));
    EXPECT_EQ(registry->take_stop_requests().size(), 1u);
    install_run_registry(nullptr);
    EXPECT_FALSE(find_table_run_status("t1"));
}

TEST_F(RunRegistryTest, SnapshotsArePerTableAndAlwaysLocal) {
    auto registry = std::make_shared<RunRegistry>();
    install_run_registry(registry);
    auto cloud_looking = status_of("run_1", S::Running);
    cloud_looking.local = false;
    cloud_looking.title = "Emails";
    registry->set_table_status("t1", cloud_looking);

    auto found = find_table_run_status("t1");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->local);
    EXPECT_EQ(found->title, "Emails");
    EXPECT_FALSE(find_table_run_status("t2"));

    registry->set_table_status("t1", status_of("run_2", S::Done));
    EXPECT_EQ(find_table_run_status("t1")->run_id, "run_2");
    registry->clear_table_status("t1");
    EXPECT_FALSE(find_table_run_status("t1"));
}

TEST_F(RunRegistryTest, ARunIncludesOnlyItsOwnRecordsOfItsTableAndField) {
    auto registry = std::make_shared<RunRegistry>();
    install_run_registry(registry);
    registry->add_active_run({"run_1", "t1", "f1", {"r1", "r2"}});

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

    registry->remove_active_run("run_1");
    EXPECT_FALSE(run_includes_record("t1", "f1", "r1"));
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
        RunRegistry registry;
        registry.set_table_status("t1", status_of(c.status_run, c.before));
        registry.request_stop({c.kind, c.request_run, "job_1", 0});
        EXPECT_EQ(registry.table_status("t1")->state, c.after) << c.name;
        // The request itself always reaches the engine.
        EXPECT_EQ(registry.take_stop_requests().size(), 1u) << c.name;
    }
}

TEST_F(RunRegistryTest, TheEngineTakesRequestsInArrivalOrderOnce) {
    RunRegistry registry;
    const RunStopRequest first{RunStopRequest::Kind::StopRun, "run_1", "job_1", 1};
    const RunStopRequest second{RunStopRequest::Kind::EndPausedJob, "run_2", "job_2", 0};
    registry.request_stop(first);
    registry.request_stop(second);
    EXPECT_EQ(registry.take_stop_requests(), (std::vector<RunStopRequest>{first, second}));
    EXPECT_TRUE(registry.take_stop_requests().empty());
}

TEST_F(RunRegistryTest, ATableStopReachesTheShownRunAndEveryActiveRunOfThatTableOnce) {
    using K = RunStopRequest::Kind;
    struct Case {
        const char* name;
        std::string run_key;
        std::vector<std::string> stopped;
    };
    const Case cases[] = {
        {"the shown run first, then the table's other runs", "run_b", {"run_b", "run_a", "run_c"}},
        {"a shown run that is gone is still asked", "run_x", {"run_x", "run_a", "run_b", "run_c"}},
        {"no shown run", "", {"run_a", "run_b", "run_c"}},
    };
    for (const auto& c : cases) {
        RunRegistry registry;
        registry.add_active_run({"run_a", "t1", "f1", {}});
        registry.add_active_run({"run_b", "t1", "f2", {}});
        registry.add_active_run({"run_c", "t1", "f3", {}});
        registry.add_active_run({"run_d", "t2", "f1", {}});
        registry.set_table_status("t1", status_of("run_b", S::Running));
        EXPECT_EQ(registry.request_table_stop("t1", c.run_key, "job_1"), c.stopped) << c.name;
        std::vector<RunStopRequest> expected;
        for (const auto& id : c.stopped)
            expected.push_back({K::StopRun, id, id == c.run_key ? "job_1" : "", 0});
        EXPECT_EQ(registry.take_stop_requests(), expected) << c.name;
        EXPECT_EQ(registry.table_status("t1")->state, S::Stopping) << c.name;
        EXPECT_EQ(registry.table_status("t2"), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
