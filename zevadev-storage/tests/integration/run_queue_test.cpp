/*
 * Follows an enrichment run through its queue: planning, starting, stopping, finishing single
 * items, and the count of live handles. Planning checks the whole plan before anything is stored
 * and accepts a repeat only if it is identical. Later steps depend on the state of the run and,
 * for items, on the attempt generation. One test goes past the store operations and tries the
 * status changes in SQL, so that the schema and the operations are held to the same transitions.
 */
#include "zevadev/storage/integration/run_queue.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <set>

#include "run_queue_fixture.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::exec;
using testing::one;
using testing::RunStore;

// Two overloads are needed because planning returns a bool and the other operations return
// nothing. Both print "ok" on success, so the bool is lost here, and tests that care about it
// compare the result itself.
std::string display(const RunQueueResult<bool>& r) { return r ? "ok" : r.error().display(); }
std::string display(const RunQueueResult<void>& r) { return r ? "ok" : r.error().display(); }

// Each case breaks one rule of an otherwise valid plan, and both queue tables must stay empty
// after the refusal.
TEST(RunQueue, PlanChecksRefuseAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(RunJobPlan&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"run id of 129 bytes", [](RunJobPlan& p) { p.run_id = std::string(129, 'r'); }, "invalid enrichment run"},
        {"empty run id", [](RunJobPlan& p) { p.run_id.clear(); }, "invalid enrichment run"},
        {"hyphen in run id", [](RunJobPlan& p) { p.run_id = "run-1"; }, "invalid enrichment run"},
        {"request fingerprint", [](RunJobPlan& p) { p.request_fingerprint = "a b"; }, "invalid request fingerprint"},
        {"table", [](RunJobPlan& p) { p.table_id = ""; }, "invalid table"},
        {"time", [](RunJobPlan& p) { p.created_at = 0; p.audit_event.created_at_utc_ms = 0; },
         "invalid utc timestamp millis"},
        {"record", [](RunJobPlan& p) { p.items[1].record_id = "rec 1"; }, "invalid record"},
        {"input fingerprint", [](RunJobPlan& p) { p.items[0].input_fingerprint = ""; }, "invalid input fingerprint"},
        {"ordinal gap", [](RunJobPlan& p) { p.items[1].ordinal = 2; }, "invalid enrichment run ordinal"},
        {"record mode, two items",
         [](RunJobPlan& p) { p.run_mode.mode = model::run_mode::Record{"rec_0"}; }, "invalid enrichment run records"},
        {"record mode, another record",
         [](RunJobPlan& p) {
             // Cutting the plan to one item satisfies the count, so what remains wrong is that the
             // item names rec_0 while the mode names rec_3.
             p.items.resize(1);
             p.run_mode.mode = model::run_mode::Record{"rec_3"};
         },
         "invalid enrichment run records"},
        {"audit of another field", [](RunJobPlan& p) { p.audit_event.object_ids = {"f_text"}; }, "invalid enrichment run audit"},
        {"audit at another time", [](RunJobPlan& p) { p.audit_event.created_at_utc_ms = 5; }, "invalid enrichment run audit"},
        {"audit denied", [](RunJobPlan& p) { p.audit_event.decision = AuditDecision::Denied; }, "invalid enrichment run audit"},
        {"audit of another workspace", [](RunJobPlan& p) { p.audit_event.workspace_id = "ws_other"; },
         "invalid enrichment run audit"},
        {"field not an enrichment column", [](RunJobPlan& p) {
             // The audit event has to move to the new field as well; otherwise the plan would also
             // break the rule that the event names the plan's own field, and the expected error
             // could not be told apart from that one.
             p.field_id = "f_text";
             p.audit_event.object_ids = {"f_text"};
         }, "invalid enrichment field"},
        {"unknown field", [](RunJobPlan& p) {
             // A field that does not exist gives the same error as a field of another type.
             p.field_id = "f_none";
             p.audit_event.object_ids = {"f_none"};
         }, "invalid enrichment field"},
    };
    RunStore r;
    for (const auto& c : cases) {
        // Every case changes a fresh plan. The store can be shared because a refused plan leaves
        // nothing behind, so "run_1" stays free for the next case.
        auto plan = r.plan("run_1", 2);
        c.change(plan);
        EXPECT_EQ(display(plan_enrichment_run(r.store(), plan)), c.error) << c.name;
        EXPECT_EQ(one(r.db(), "SELECT count(*) FROM run_job_queue"), "0") << c.name;
        EXPECT_EQ(one(r.db(), "SELECT count(*) FROM run_job_queue_items"), "0") << c.name;
    }
}

// The bool of a successful call tells a new plan from a repeated one: false means stored now, true
// means it was already there.
TEST(RunQueue, PlanStoresRunItemsAndAuditAndRepeatsOnlyIdentically) {
    RunStore r;
    // A plan without items is valid and is stored with a total of 0.
    EXPECT_EQ(plan_enrichment_run(r.store(), r.plan("run_empty", 0)), false);
    EXPECT_EQ(r.run_column("run_empty", "total_items"), "0");

    auto plan = r.plan("run_1", 3);
    plan.run_mode.mode = model::run_mode::First{3};
    plan.force = true;
    EXPECT_EQ(plan_enrichment_run(r.store(), plan), false);
    // The values are read in one string: mode "first" with count 3, force as 1, status planned,
    // three items, and a final 1 because no finish time is set yet.
    EXPECT_EQ(one(r.db(), "SELECT run_mode || ',' || first_count || ',' || force || ',' || status || ',' || "
                          "total_items || ',' || (finished_at_utc_ms IS NULL) FROM run_job_queue WHERE run_id = 'run_1'"),
              "first,3,1,planned,3,1");
    EXPECT_EQ(one(r.db(), "SELECT group_concat(ordinal || ':' || record_id || ':' || status || ':' || "
                          "attempt_generation, ' ') FROM run_job_queue_items WHERE run_id = 'run_1'"),
              "0:rec_0:queued:0 1:rec_1:queued:0 2:rec_2:queued:0");
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM audit_events WHERE request_id = 'enrichment_plan_run_1'"), "1");

    // The repeat finds an equal run and writes nothing, so the audit trail still has a single
    // event for the request.
    EXPECT_EQ(plan_enrichment_run(r.store(), plan), true);
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM audit_events WHERE request_id = 'enrichment_plan_run_1'"), "1");

    // Each change keeps the plan valid in itself, so the refusal comes from the comparison with
    // the stored run. The added item, for example, has ordinal 3, which continues 0 to 2 without a
    // gap, and rec_4 exists in a store of five records.
    const std::vector<std::pair<const char*, std::function<void(RunJobPlan&)>>> changes = {
        {"force", [](RunJobPlan& p) { p.force = false; }},
        {"mode", [](RunJobPlan& p) { p.run_mode.mode = model::run_mode::All{}; }},
        {"count", [](RunJobPlan& p) { p.run_mode.mode = model::run_mode::First{4}; }},
        {"snapshot", [](RunJobPlan& p) { p.snapshot_fingerprint = "fp_other"; }},
        {"item fingerprint", [](RunJobPlan& p) { p.items[2].input_fingerprint = "fp_other"; }},
        {"item record", [](RunJobPlan& p) { p.items[1].record_id = "rec_4"; }},
        {"one item fewer", [](RunJobPlan& p) { p.items.pop_back(); }},
        {"one item more", [](RunJobPlan& p) { p.items.push_back({"rec_4", "fp_in_4", 3}); }},
    };
    for (const auto& [name, change] : changes) {
        auto changed = plan;
        change(changed);
        auto again = plan_enrichment_run(r.store(), changed);
        ASSERT_FALSE(again) << name;
        // A reused run id with other content is a mismatch, not an update; the item count below
        // shows that the stored run kept its three items.
        EXPECT_EQ(again.error(), StorageError::integration_parameter_mismatch()) << name;
    }
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM run_job_queue_items WHERE run_id = 'run_1'"), "3");

    auto record = r.plan("run_rec", 1);
    record.run_mode.mode = model::run_mode::Record{"rec_0"};
    EXPECT_EQ(plan_enrichment_run(r.store(), record), false);
    // The mode for a single record is stored as "all", so this column does not tell the two apart;
    // the record itself is found in the run's one item.
    EXPECT_EQ(r.run_column("run_rec", "run_mode"), "all");

    // A record of another table cannot be an item; the whole plan is rolled back.
    auto stranger = r.plan("run_x", 1);
    stranger.items[0].record_id = "rec_elsewhere";
    auto refused = plan_enrichment_run(r.store(), stranger);
    ASSERT_FALSE(refused);
    // The id is well formed and passes the checks on the plan. The failure comes only while
    // writing, which is why it is a storage failure and not an invalid value.
    EXPECT_EQ(refused.error().kind(), model::StorageErrorKind::StorageFailed);
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM run_job_queue WHERE run_id = 'run_x'"), "0");
}

// The steps build on one another: run_1 goes from planned through running and stopping to stopped,
// and run_2 can start only after that.
TEST(RunQueue, StartAndStopFollowTheStateMachine) {
    RunStore r;
    ASSERT_TRUE(plan_enrichment_run(r.store(), r.plan("run_1", 2)));
    // A planned run has not started, so there is nothing to stop yet.
    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_1", 2000)), "invalid enrichment run transition");
    // The snapshot and the request fingerprint are each changed alone, here and in the next call,
    // to show that a start compares both with the plan.
    EXPECT_EQ(display(start_enrichment_run(r.store(), "run_1", "fp_request", "fp_changed", 2000)),
              "invalid enrichment run transition");
    EXPECT_EQ(display(start_enrichment_run(r.store(), "run_1", "fp_changed", "fp_snapshot", 2000)),
              "invalid enrichment run transition");
    EXPECT_EQ(*read_enrichment_run_status(r.store(), "run_1"), RunJobStatus::planned);
    EXPECT_EQ(display(start_enrichment_run(r.store(), "run_1", "fp_request", "fp_snapshot", 2000)), "ok");
    EXPECT_EQ(*is_enrichment_run_running(r.db(), "run_1", r.ws()), true);
    // A start is not repeatable, even with the same fingerprints, because the run is no longer
    // planned.
    EXPECT_EQ(display(start_enrichment_run(r.store(), "run_1", "fp_request", "fp_snapshot", 2001)),
              "invalid enrichment run transition");

    // A second run of the same column cannot start while the first runs.
    ASSERT_TRUE(plan_enrichment_run(r.store(), r.plan("run_2", 1)));
    auto second = start_enrichment_run(r.store(), "run_2", "fp_request", "fp_snapshot", 2002);
    ASSERT_FALSE(second);
    // The refusal comes from the database as a storage failure, since the state of run_2 itself
    // would allow the start.
    EXPECT_EQ(second.error().kind(), model::StorageErrorKind::StorageFailed);

    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_1", 3000)), "ok");
    EXPECT_EQ(r.run_column("run_1", "status || ',' || stop_reason || ',' || updated_at_utc_ms"), "stopping,user,3000");
    // Stopping a run that is already stopping succeeds, so a repeated request does no harm to the
    // caller. Once the run has reached stopped, the same call is refused, as shown below.
    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_1", 3001)), "ok");
    // A stopping run no longer counts as running, although its dispatched items may still be
    // finished.
    EXPECT_EQ(*is_enrichment_run_running(r.db(), "run_1", r.ws()), false);
    auto missing = stop_enrichment_run(r.store(), "run_none", 3000);
    ASSERT_FALSE(missing);
    // An unknown run is reported differently from a run in the wrong state.
    EXPECT_EQ(missing.error().kind(), model::StorageErrorKind::StorageFailed);
    EXPECT_FALSE(read_enrichment_run_status(r.store(), "run_none"));

    // The final status is set directly, together with a finish time. This also frees the column,
    // so run_2 can start below.
    exec(r.db(), "UPDATE run_job_queue SET status = 'stopped', finished_at_utc_ms = 4000 WHERE run_id = 'run_1'");
    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_1", 4001)), "invalid enrichment run transition");

    // A run that stops itself keeps its own reason.
    EXPECT_EQ(display(start_enrichment_run(r.store(), "run_2", "fp_request", "fp_snapshot", 4002)), "ok");
    // The reason may be neither empty nor 65 characters long. Both refusals leave the run running,
    // which the successful stop after them relies on.
    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_2", 4003, "")), "invalid stop reason");
    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_2", 4003, std::string(65, 'x'))), "invalid stop reason");
    EXPECT_EQ(display(stop_enrichment_run(r.store(), "run_2", 4003, "credential_rejected")), "ok");
    EXPECT_EQ(r.run_column("run_2", "status || ',' || stop_reason"), "stopping,credential_rejected");

    // The touch does not depend on the state: it moves the time of a stopped run, and for an
    // unknown run it succeeds without a row to change.
    EXPECT_TRUE(touch_enrichment_run(r.db(), "run_1", r.ws(), 5000));
    EXPECT_EQ(r.run_column("run_1", "updated_at_utc_ms"), "5000");
    EXPECT_TRUE(touch_enrichment_run(r.db(), "run_none", r.ws(), 5000));
}

// An item can be finished once, by the attempt that holds it, while its run is running or
// stopping. The generation passed must equal the stored one.
TEST(RunQueue, FinishRunItemIsGuardedByGenerationStatusAndRun) {
    RunStore r;
    r.running("run_1", 3);
    r.claim("run_1", "rec_0");
    r.claim("run_1", "rec_1");
    // A second attempt of the same item.
    exec(r.db(), "UPDATE run_job_queue_items SET attempt_generation = 2 WHERE record_id = 'rec_1'");

    struct Case {
        const char* name;
        const char* record;
        std::int64_t generation;
        RunItemEnd end;
        std::string result;
        std::string status_after;
    };
    // The order counts for the last two cases: "current generation" ends rec_1 as skipped, and
    // "again" then finds it no longer dispatched. Generation 0 gets its own error because no
    // dispatched item can have it; the first claim already raises it to 1.
    const std::vector<Case> cases = {
        {"older generation", "rec_1", 1, RunItemEnd::failed, "invalid enrichment run checkpoint", "dispatched"},
        {"queued item", "rec_2", 1, RunItemEnd::failed, "invalid enrichment run checkpoint", "queued"},
        {"generation zero", "rec_0", 0, RunItemEnd::failed, "invalid enrichment run generation", "dispatched"},
        {"current generation", "rec_1", 2, RunItemEnd::skipped, "ok", "skipped"},
        {"again", "rec_1", 2, RunItemEnd::failed, "invalid enrichment run checkpoint", "skipped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display(finish_run_item(r.store(), "run_1", c.record, c.generation, c.end, 3000, std::nullopt)),
                  c.result)
            << c.name;
        EXPECT_EQ(r.item_status("run_1", c.record), c.status_after) << c.name;
    }
    EXPECT_EQ(r.run_column("run_1", "updated_at_utc_ms"), "3000");

    AuditEvent call;
    call.actor_id = "user_1";
    call.workspace_id = "ws_elsewhere";  // not tied to the store's workspace
    call.capability = AuditCapability::ProviderCall;
    call.action = AuditAction::ProviderCalled;
    call.request_id = "enrichment_call_run_1_0";
    call.created_at_utc_ms = 3100;
    // The items still in flight must be able to end while a run is stopping, so rec_0 is finished
    // in that state, with an audit event this time.
    exec(r.db(), "UPDATE run_job_queue SET status = 'stopping', stop_reason = 'user' WHERE run_id = 'run_1'");
    EXPECT_EQ(display(finish_run_item(r.store(), "run_1", "rec_0", 1, RunItemEnd::stopped, 3100, call)), "ok");
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM audit_events WHERE request_id = 'enrichment_call_run_1_0'"), "1");

    exec(r.db(), "UPDATE run_job_queue SET status = 'stopped', finished_at_utc_ms = 4000 WHERE run_id = 'run_1'");
    // Claiming by SQL gives rec_2 the right status and generation 1, which leaves the ended run as
    // the only reason for the refusal.
    r.claim("run_1", "rec_2");
    EXPECT_EQ(display(finish_run_item(r.store(), "run_1", "rec_2", 1, RunItemEnd::failed, 4100, std::nullopt)),
              "invalid enrichment run checkpoint");
}

// The schema's guards agree with the state machines the store operations follow.
TEST(RunQueue, SchemaRefusesTransitionsOutsideTheStateMachines) {
    // Every ordered pair of different statuses is tried, 7 times 6 or 42 for runs and 8 times 7 or
    // 56 for items, so a transition that the schema allows beyond the sets below fails the test
    // too.
    const std::vector<std::string> run_statuses = {"planned", "running", "stopping", "stopped",
                                                   "succeeded", "failed", "needs_review"};
    // No pair starts from stopped, succeeded, failed or needs_review, so these four are final. A
    // stopping run cannot succeed any more.
    const std::set<std::pair<std::string, std::string>> run_allowed = {
        {"planned", "running"},    {"planned", "stopped"},     {"running", "stopping"},
        {"running", "stopped"},    {"running", "succeeded"},   {"running", "failed"},
        {"running", "needs_review"}, {"stopping", "stopped"},  {"stopping", "failed"},
        {"stopping", "needs_review"},
    };
    const std::vector<std::string> item_statuses = {"queued", "dispatched", "succeeded", "replayed",
                                                    "failed", "stopped", "needs_review", "skipped"};
    // A queued item has to be dispatched before it can succeed or fail; without that it can only
    // be stopped or skipped.
    const std::set<std::pair<std::string, std::string>> item_allowed = {
        {"queued", "dispatched"},     {"queued", "stopped"},      {"queued", "skipped"},
        {"dispatched", "succeeded"},  {"dispatched", "replayed"}, {"dispatched", "failed"},
        {"dispatched", "stopped"},    {"dispatched", "needs_review"}, {"dispatched", "skipped"},
    };
    RunStore r;
    // Returns an empty string on success and the database's message otherwise. The message is
    // copied before it is released, because SQLite allocates it, and sqlite3_free accepts null
    // when there is none.
    auto try_exec = [&](const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(r.db(), sql.c_str(), nullptr, nullptr, &message);
        std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
        sqlite3_free(message);
        return out;
    };
    // These statuses go with a finish time and the others with NULL, both when a row is inserted
    // and when it is updated.
    auto final_of = [](const std::string& s) {
        return s == "stopped" || s == "succeeded" || s == "failed" || s == "needs_review";
    };
    // Puts a run straight into the wanted starting status, which the store operations could reach
    // only step by step, if at all.
    auto insert_run = [&](const std::string& id, const std::string& status) {
        exec(r.db(), "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, request_fingerprint, "
                     "snapshot_fingerprint, run_mode, force, total_items, status, stop_reason, created_at_utc_ms, "
                     "updated_at_utc_ms, finished_at_utc_ms) VALUES ('" + id + "', '" + r.ws() + "', '" +
                         r.table_id() + "', 'f_enr', 'rq', 'sn', 'all', 0, 1, '" + status + "', 'user', 1, 1, " +
                         (final_of(status) ? "1" : "NULL") + ")");
    };
    // Shared by both loops, so that run ids do not repeat in the one store.
    int n = 0;
    for (const auto& from : run_statuses) {
        for (const auto& to : run_statuses) {
            if (from == to) continue;
            const std::string id = "run_" + std::to_string(n++);
            insert_run(id, from);
            const std::string error = try_exec(
                "UPDATE run_job_queue SET status = '" + to + "', finished_at_utc_ms = " +
                (final_of(to) ? "2" : "NULL") + " WHERE run_id = '" + id + "'");
            // The update must succeed exactly when the pair is in the set; the message is added so
            // that a failure shows what the database said.
            EXPECT_EQ(error.empty(), run_allowed.contains({from, to})) << from << " -> " << to << ": " << error;
            if (!error.empty()) {
                // Checking the text makes sure that the transition guard refused the update and
                // not some other constraint, such as the one on running runs.
                EXPECT_EQ(error, "invalid run status transition") << from << " -> " << to;
            }
            // Out of the way of the next case's one-running-run index.
            exec(r.db(), "UPDATE run_job_queue SET status = 'failed', finished_at_utc_ms = 3 WHERE run_id = '" +
                             id + "' AND status IN ('running', 'stopping')");
        }
    }
    for (const auto& from : item_statuses) {
        for (const auto& to : item_statuses) {
            if (from == to) continue;
            const std::string id = "run_" + std::to_string(n++);
            insert_run(id, "planned");
            // The values are given by position, so they have to follow the column order of the
            // table. The run stays planned, since only the item's own transition is tested.
            exec(r.db(), "INSERT INTO run_job_queue_items VALUES ('" + id + "', 0, 'rec_0', 'in', 1, '" + from +
                             "', 1, 1)");
            const std::string error =
                try_exec("UPDATE run_job_queue_items SET status = '" + to + "' WHERE run_id = '" + id + "'");
            EXPECT_EQ(error.empty(), item_allowed.contains({from, to})) << from << " -> " << to << ": " << error;
            if (!error.empty()) {
                EXPECT_EQ(error, "invalid run item status transition") << from << " -> " << to;
            }
        }
    }
    // A run's force flag, an item's input fingerprint and the set of items are fixed once stored.
    // A repeated plan is compared with these rows, so they must still say what was planned.
    insert_run("run_identity", "planned");
    EXPECT_EQ(try_exec("UPDATE run_job_queue SET force = 1 WHERE run_id = 'run_identity'"), "run identity is immutable");
    exec(r.db(), "INSERT INTO run_job_queue_items VALUES ('run_identity', 0, 'rec_0', 'in', 0, 'queued', 1, 1)");
    EXPECT_EQ(try_exec("UPDATE run_job_queue_items SET input_fingerprint = 'x' WHERE run_id = 'run_identity'"),
              "run item identity is immutable");
    EXPECT_EQ(try_exec("DELETE FROM run_job_queue_items WHERE run_id = 'run_identity'"), "run snapshot is immutable");
}

// The count is of store handles that hold the run, not of marks made. It follows a handle through
// moves and drops when that handle goes away.
TEST(RunQueue, LiveRunsAreCountedPerHandleOfTheProcess) {
    auto a = open_in_memory_store();
    auto b = open_in_memory_store();
    ASSERT_TRUE(a && b);
    mark_run_live(a->live_runs(), "run_live_test");
    mark_run_live(a->live_runs(), "run_live_test");  // a handle holds a run once
    EXPECT_EQ(live_run_holders("run_live_test"), 1u);
    mark_run_live(b->live_runs(), "run_live_test");
    EXPECT_EQ(live_run_holders("run_live_test"), 2u);
    {
        // Moving hands the mark to the new handle, and the emptied one no longer counts, so the
        // total stays at 2. At the end of the block the new handle is destroyed and the total
        // falls to 1.
        StoreHandle moved = std::move(*a);
        EXPECT_EQ(live_run_holders("run_live_test"), 2u);
    }
    EXPECT_EQ(live_run_holders("run_live_test"), 1u);
    *b = std::move(*open_in_memory_store());
    // Assigning another store over the last holder gives up the marks of the replaced one.
    EXPECT_EQ(live_run_holders("run_live_test"), 0u);

    RunStore r;
    r.running("run_planned_live", 1);
    // Nothing marks this run by hand: planning and starting it through the store is enough to make
    // that handle a holder.
    EXPECT_EQ(live_run_holders("run_planned_live"), 1u);
}

}  // namespace
}  // namespace zevadev::storage
