// The auto-run drain of one table over the real store and the in-process fake provider: what
// becomes of a batch it dispatches, of a batch whose run it finds in the run queue, and how many
// steps a call takes.

#include "zevadev/desktop_runtime/enrichment/auto_run_drain.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "run_executor_fixture.hpp"
#include "zevadev/storage/enrichment/auto_run.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using model::StorageError;

// A run workspace with three rows, extended with what auto-runs need: a grant, queued events,
// ready-made batches, and readers that condense the tables into short strings for comparison.
// Setup writes the tables directly with SQL, so a test can begin from a state that would otherwise
// take several calls to reach.
class DrainWorkspace : public desktop_runtime::testing::RunWorkspace {
public:
    // In memory, or on `store` (a workspace file) read through `reader`.
    explicit DrainWorkspace(std::shared_ptr<storage::GuardedStore> store = nullptr)
        : RunWorkspace(3, desktop_runtime::testing::lookup_column(), desktop_runtime::testing::fake_pack(),
                       std::move(store)) {
        // grant() uses this id, so a test that wants another view must change it before calling
        // grant().
        view_id = d.text("SELECT id FROM local_table_views WHERE table_id = '" + table_id + "' LIMIT 1");
    }
    // An active grant of f_enr on the default view, its fingerprints taken now.
    void grant() {
        // Computed by the storage code itself, so the drain finds the configuration unchanged
        // unless a test alters something afterwards.
        auto hashes = storage::auto_run_config_hashes(d.store->writer, table_id, view_id, {"f_enr"});
        ASSERT_TRUE(hashes) << hashes.error().debug();
        exec("INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, view_id, "
             "field_ids_json, max_rows_per_batch, max_credits_per_batch, max_rows_per_day, max_credits_per_day, "
             "expires_at_utc_ms, state, view_filter_hash, field_config_hashes_json, enabled_by, "
             "enabled_at_utc_ms) VALUES ('" + table_id + "', '" + d.store->writer.workspace_id() +
             "', 'grant_1', 1, '" + view_id + "', '[\"f_enr\"]', 100, 1000, 1000, 10000, 9999999999999, "
             "'active', '" + hashes->view_filter_hash + "', '" +
             storage::auto_run_field_hashes_json(hashes->field_config_hashes) + "', 'user_1', 1)");
    }
    // Queues one event for each of rec_0, rec_1 and rec_2, at times 100 to 102 and with no batch
    // yet. The number before the source is 1 for a grant event, the generation that grant()
    // writes, and 0 for another source such as an import.
    void events(const std::string& source = "grant") {
        for (int i = 0; i < 3; ++i)
            exec("INSERT INTO table_auto_run_events VALUES ('" + table_id + "', 'f_enr', 'rec_" + std::to_string(i) +
                 "', " + (source == "grant" ? "1" : "0") + ", '" + source + "', NULL, " + std::to_string(100 + i) +
                 ")");
    }
    // An open batch written as it stands, with an event of each of its rows.
    void batch(const std::string& id, const std::string& source, const std::string& records_json,
               const std::string& state = "pending", const std::string& run_id = "", std::int64_t at = 1) {
        // An empty run_id is stored as NULL, meaning that no run belongs to the batch. Both time
        // columns get `at`, which batches() later sorts by.
        exec("INSERT INTO table_auto_run_batches VALUES ('" + id + "', '" + table_id + "', 'f_enr', 0, '" + source +
             "', '" + records_json + "', '" + state + "', NULL, " + (run_id.empty() ? "NULL" : "'" + run_id + "'") +
             ", " + std::to_string(at) + ", " + std::to_string(at) + ")");
        // json_each gives one row per array element, so ["rec_0"] adds a single event. It carries
        // the batch id, which marks it as already taken by that batch.
        exec("INSERT INTO table_auto_run_events SELECT '" + table_id + "', 'f_enr', value, 0, '" + source + "', '" +
             id + "', 1 FROM json_each('" + records_json + "')");
    }
    void answer_all() {
        for (int i = 0; i < 3; ++i) d.sender.answer(200, R"({"data":{"email":"found)" + std::to_string(i) + R"(@x.co"}})");
    }
    // Runs one call as the app would and keeps the telemetry in `captured`. The value is the
    // number of steps taken, or a storage error.
    std::expected<std::uint32_t, StorageError> drain() {
        return drain_table_auto_runs(engine, stores(), table_id,
                                     [this](const telemetry::TelemetryEvent& e) { captured.push_back(e); });
    }
    // All batches, oldest first, as state or state:reason joined by commas, for example
    // "refused:no_key". No batch gives "".
    std::string batches() {
        return d.text("SELECT coalesce(group_concat(state || coalesce(':' || refusal_reason, ''), ','), '') FROM "
                      "(SELECT * FROM table_auto_run_batches ORDER BY created_at_utc_ms, batch_id)");
    }
    // Same form as batches(), for the grant. The inner select yields NULL when there is no grant,
    // which becomes "".
    std::string grant_state() {
        return d.text("SELECT coalesce((SELECT state || coalesce(':' || refusal_reason, '') FROM "
                      "table_auto_run_grants), '')");
    }
    // Counts every event left, both waiting ones and those held by a batch. A finished batch is
    // seen by its events being gone.
    std::string queued() { return d.text("SELECT count(*) FROM table_auto_run_events"); }

    std::string view_id;
    std::vector<telemetry::TelemetryEvent> captured;
};

TEST(AutoRunDrain, DispatchedBatchOutcomes) {
    struct Case {
        const char* name;
        // Runs on a newly made workspace just before the drain, so the order of calls within it
        // matters.
        std::function<void(DrainWorkspace&)> setup;
        std::uint32_t steps;
        std::string batches;
        std::string grant;
        std::size_t sent;
        std::string queued;
        // Empty when no run-finished event is expected, which is the case for batches that are
        // refused or skipped before a run begins. A missing key does produce an event, with a
        // failed outcome.
        std::optional<telemetry::Outcome> captured;
    };
    using telemetry::Outcome;
    const std::vector<Case> cases = {
        {"answered rows are accepted", [](DrainWorkspace& w) { w.grant(); w.events(); w.answer_all(); },
         1, "accepted", "active", 3, "0", Outcome::Succeeded},
        {"an import batch runs without a grant",
         [](DrainWorkspace& w) { w.events("import:list_1"); w.answer_all(); }, 1, "accepted", "", 3, "0",
         Outcome::Succeeded},
        {"a deleted view refuses the grant",
         [](DrainWorkspace& w) {
             w.exec("INSERT INTO local_table_views SELECT 'view_second', table_id, 'Second', 0, filter_json, "
                    "sort_json, 1, 1 FROM local_table_views WHERE id = '" + w.view_id + "'");
             // The grant must be made while the second view still exists, since its fingerprints
             // are read from it. Deleting the view afterwards leaves a grant that points to
             // nothing.
             w.view_id = "view_second";
             w.grant(); w.events();
             w.exec("DELETE FROM local_table_views WHERE id = 'view_second'");
         },
         1, "refused:missing_view", "refused:missing_view", 0, "0", std::nullopt},
        {"a changed view filter ends the grant",
         [](DrainWorkspace& w) {
             w.grant(); w.events();
             // Overwrites the stored fingerprint instead of editing the view, which gives the same
             // mismatch. The grant then ends in a state of its own, configuration_changed, where
             // the other refusals keep a reason beside the state.
             w.exec("UPDATE table_auto_run_grants SET view_filter_hash = '" + std::string(64, 'c') + "'");
         },
         1, "refused:configuration_changed", "configuration_changed", 0, "0", std::nullopt},
        {"a missing key refuses the grant",
         [](DrainWorkspace& w) { w.grant(); w.events(); w.secret.reset(); }, 1, "refused:no_key", "refused:no_key",
         0, "0", Outcome::Failed},
        {"rows gone since batching skip without a run",
         [](DrainWorkspace& w) { w.grant(); w.batch("arb_gone", "grant", R"(["rec_gone"])"); }, 1, "skipped",
         "active", 0, "0", std::nullopt},
        {"a grant batch without its grant is skipped",
         [](DrainWorkspace& w) { w.batch("arb_orphan", "grant", R"(["rec_0"])"); }, 1, "skipped", "", 0, "0",
         std::nullopt},
        // A store failure of the run names no refusal: the batch waits, its rows kept, and the
        // call ends without counting the step.
        {"a failure without a refusal puts the batch back",
         [](DrainWorkspace& w) {
             w.grant(); w.events();
             w.engine.connectors.sender = [](const model::EnrichmentConfig&)
                 -> std::expected<std::shared_ptr<ProviderSender>, StorageError> {
                 // Fails while the sender is being made, so nothing is sent and the three events
                 // must still be there.
                 return std::unexpected(StorageError::storage_failed());
             };
         },
         0, "pending", "active", 0, "3", Outcome::Failed},
    };
    // On a workspace file the batch's rows and steps are read on its reader.
    for (const bool on_file : {false, true}) {
        // Each case runs on both kinds of workspace with the same expectations, since where the
        // data is read from must not change the outcome.
        for (const auto& c : cases) {
            SCOPED_TRACE(on_file ? "on a workspace file" : "in memory");
            ::zevadev::testing::TempDir dir;
            const platform::SecretBytes key{32};
            DrainWorkspace w(on_file ? desktop_runtime::testing::open_workspace_file(
                                           dir.path() / "ws_0123456789abcdef0123456789abcdef.sqlite3", key)
                                     : nullptr);
            // The reader is a second connection to the file, so it can be opened only once the
            // store exists. In memory there is no separate reader.
            if (on_file) w.reader = desktop_runtime::testing::open_workspace_reader(*w.d.store);
            c.setup(w);
            auto steps = w.drain();
            ASSERT_TRUE(steps) << c.name << ": " << steps.error().debug();
            EXPECT_EQ(*steps, c.steps) << c.name;
            EXPECT_EQ(w.batches(), c.batches) << c.name;
            EXPECT_EQ(w.grant_state(), c.grant) << c.name;
            EXPECT_EQ(w.d.sender.sent.size(), c.sent) << c.name;
            EXPECT_EQ(w.queued(), c.queued) << c.name;
            // At most one event per call is expected here, as each case leads to one batch at
            // most. The assertion stops before captured[0] is read from an empty list.
            ASSERT_EQ(w.captured.size(), c.captured ? 1u : 0u) << c.name;
            if (c.captured) {
                const auto& e = std::get<telemetry::events::EnrichmentRunFinished>(w.captured[0]);
                EXPECT_EQ(e.outcome, *c.captured) << c.name;
                EXPECT_EQ(e.trigger, telemetry::events::EnrichmentRunFinished::Trigger::AutoRun) << c.name;
                // Rows are the cells the run updated: none when it failed.
                EXPECT_EQ(e.rows, *c.captured == Outcome::Succeeded ? 3u : 0u) << c.name;
            }
        }
    }
}

TEST(AutoRunDrain, AcceptedBatchWritesTheCellsUnderItsIntent) {
    // Follows one accepted batch into the tables it touches: the cells, the run queue and the
    // counters of the grant.
    DrainWorkspace w;
    w.grant();
    w.events();
    w.answer_all();
    ASSERT_EQ(w.drain().value(), 1u);
    // Answers are used in the order they were queued, so the third row gets found2.
    EXPECT_NE(w.cell("rec_2").find("found2@x.co"), std::string::npos) << w.cell("rec_2");
    const std::string run_id = w.d.text("SELECT run_id FROM run_job_queue");
    EXPECT_EQ(run_id.rfind("intent_", 0), 0u);
    // The prefix "intent_" has 7 characters and is followed by an id of 32.
    EXPECT_EQ(run_id.size(), 7u + 32u);
    EXPECT_EQ(w.job(run_id, "status"), "succeeded");
    // The three rows are charged to the day's allowance and no event is left pending.
    EXPECT_EQ(w.d.text("SELECT rows_today || ',' || pending_event_count FROM table_auto_run_grants"), "3,0");
}

// A batch found dispatched: what its run left in the run queue decides it.
TEST(AutoRunDrain, FollowUpOfADispatchedBatch) {
    struct Case {
        const char* name;
        // Empty for a run that was approved but never started.
        std::vector<std::string> path;  // statuses after planned
        std::optional<std::string> stop_reason;
        // Two steps mean that the open batch was settled and the waiting event was then batched
        // and run in the same call. Putting a batch back counts as no step and ends the call, so
        // the waiting event stays as well.
        std::uint32_t steps;
        std::string batches;
        std::string queued;  // events left: 1 of the batch, 1 more queued
    };
    // The status alone does not decide. A failed run is accepted when it has no stop reason but
    // tried again with runtime_error, and a stopped run clears the queue for "user" but is tried
    // again for app_exit.
    const std::vector<Case> cases = {
        {"running waits", {"running"}, std::nullopt, 0, "dispatched", "2"},
        {"stopping waits", {"running", "stopping"}, "user", 0, "dispatched", "2"},
        {"a user's stop clears the queue", {"running", "stopping", "stopped"}, "user", 1, "stopped", "0"},
        {"succeeded is accepted", {"running", "succeeded"}, std::nullopt, 2, "accepted,accepted", "0"},
        {"needs review is accepted", {"running", "needs_review"}, std::nullopt, 2, "accepted,accepted", "0"},
        {"failed on its own is accepted", {"running", "failed"}, std::nullopt, 2, "accepted,accepted", "0"},
        {"closed at app exit is tried again", {"stopped"}, "app_exit", 0, "pending", "2"},
        {"closed by the failure path is tried again", {"running", "failed"}, "runtime_error", 0, "pending", "2"},
        {"never started is tried again", {}, std::nullopt, 0, "pending", "2"},
    };
    for (const auto& c : cases) {
        DrainWorkspace w;
        // Approving creates the queue entry in its planned state, which the loop below moves along
        // the path.
        const std::string run_id = w.approved({}).intent_id;
        // The run's registry entry belonged to the process that dispatched it.
        w.engine.registry->set_active_run_status(run_id, ActiveRunStatus::Stopped);
        const std::string reason = c.stop_reason ? "'" + *c.stop_reason + "'" : "NULL";
        // Walks through the statuses one at a time instead of writing the last one directly. The
        // finish time stays NULL while the run is running or stopping and is set for the other
        // statuses; the stop reason is written at every step.
        for (const auto& status : c.path)
            w.exec("UPDATE run_job_queue SET status = '" + status + "', stop_reason = " + reason +
                   ", finished_at_utc_ms = CASE WHEN '" + status + "' IN ('running', 'stopping') THEN NULL "
                   "ELSE updated_at_utc_ms END WHERE run_id = '" + run_id + "'");
        w.batch("arb_open", "import:list_1", R"(["rec_0"])", "dispatched", run_id);
        // A second row of the same source, not yet in a batch. It shows whether the drain goes on
        // after settling the open batch or leaves the rest alone.
        w.exec("INSERT INTO table_auto_run_events VALUES ('" + w.table_id +
               "', 'f_enr', 'rec_1', 0, 'import:list_1', NULL, 500)");
        // One answer is enough: rec_0 is settled from its earlier run without a new request, so
        // only rec_1 can reach the provider.
        w.d.sender.answer(200, R"({"data":{"email":"found@x.co"}})");
        auto steps = w.drain();
        ASSERT_TRUE(steps) << c.name << ": " << steps.error().debug();
        EXPECT_EQ(*steps, c.steps) << c.name;
        EXPECT_EQ(w.batches(), c.batches) << c.name;
        EXPECT_EQ(w.queued(), c.queued) << c.name;
        if (c.batches == "pending") {
            // The link to the old run must be cleared, or the next call would judge the batch by
            // that run again.
            EXPECT_EQ(w.d.text("SELECT coalesce(run_id, 'none') FROM table_auto_run_batches"), "none") << c.name;
        }
        if (c.path.empty()) {
            // The orphan run is closed so it holds nothing.
            EXPECT_EQ(w.job(run_id, "status || ',' || stop_reason"), "stopped,runtime_error") << c.name;
        }
    }

    DrainWorkspace w;
    // The batch names a run that has no entry in the queue.
    w.batch("arb_open", "import:list_1", R"(["rec_0"])", "dispatched", "intent_none");
    EXPECT_EQ(w.drain().value(), 0u) << "an unknown run is tried again";
    EXPECT_EQ(w.batches(), "pending");
}

TEST(AutoRunDrain, TenStepsACallAndNothingOutsideALocalWorkspace) {
    DrainWorkspace w;
    // Grant batches without a grant are skipped one step each.
    for (int i = 0; i < 12; ++i) {
        // Starting at 10 keeps the ids at two digits, so they sort as text in the same order as
        // the creation times 1 to 12.
        const std::string n = std::to_string(10 + i);
        w.batch("arb_" + n, "grant", R"(["rec_gone_)" + n + R"("])", "pending", "", i + 1);
    }
    // Twelve batches against a limit of ten steps: the first call takes 10, the second the
    // remaining 2, and the third finds none.
    EXPECT_EQ(w.drain().value(), 10u);
    EXPECT_EQ(w.d.text("SELECT count(*) FROM table_auto_run_batches WHERE state = 'pending'"), "2");
    EXPECT_EQ(w.drain().value(), 2u);
    EXPECT_EQ(w.drain().value(), 0u) << "nothing left";

    DrainWorkspace cloud;
    cloud.grant();
    cloud.events();
    // An instance id makes the workspace a cloud one. The grant and the events are valid, so this
    // alone is what keeps the drain from acting: no batch is made and the events stay queued.
    cloud.exec("UPDATE workspaces SET instance_id = 'inst_1'");
    EXPECT_EQ(cloud.drain().value(), 0u);
    EXPECT_EQ(cloud.batches(), "");
    EXPECT_EQ(cloud.queued(), "3");

    DrainWorkspace bad;
    // A malformed table id is an error, unlike the cases above where there is merely nothing to do
    // and the call returns 0.
    EXPECT_EQ(drain_table_auto_runs(bad.engine, bad.d.store, "t-1").error(), StorageError::invalid_value("table"));
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
