/*
 * Checks how an enrichment run is brought to its end: which final status follows from its items,
 * what the summary commit counts, and what is queued for sync. The tests drive a run through plan,
 * start, claim and item results with a shared store fixture, then finish it and read the tables
 * back. Later tests cover recovery, where runs without a live holder are stopped on request and
 * provider calls left in flight are marked for review when the database is opened. Throughout, a
 * run gets at most one summary commit, however often settlement is repeated.
 */
#include "zevadev/storage/integration/run_settlement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "run_queue_fixture.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/integration/run_summary.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

using testing::exec;
using testing::one;
using testing::RunStore;

// A final status and an error message share one text form, so a single expected string can stand
// for either result.
std::string display(const RunQueueResult<FinishedRun>& r) {
    return r ? std::string(run_job_status_text(r->status)) : r.error().display();
}

// The items' statuses, from the run's status at the end, and what finish answers.
TEST(RunSettlement, FinishDerivesTheFinalStatusFromTheItems) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        bool stopping;
        std::string result;
        std::string items_after;
    };
    // A review item outranks both a failure and a stop request. A stop request in turn outranks
    // failed items and turns the queued ones into stopped. A dispatched item blocks finishing in
    // both modes, since its answer is still open, and a queued item blocks it unless the run is
    // stopping.
    const std::vector<Case> cases = {
        {"all succeeded", {"succeeded", "replayed", "succeeded"}, false, "succeeded", "succeeded replayed succeeded"},
        {"one failed", {"succeeded", "succeeded", "failed"}, false, "failed", "succeeded succeeded failed"},
        {"review wins over failed", {"succeeded", "needs_review", "failed"}, false, "needs_review",
         "succeeded needs_review failed"},
        {"skipped counts as done", {"skipped", "succeeded"}, false, "succeeded", "skipped succeeded"},
        {"stopping, all succeeded", {"succeeded", "succeeded"}, true, "stopped", "succeeded succeeded"},
        {"stopping, queued left", {"succeeded", "succeeded", "failed", "queued", "queued"}, true, "stopped",
         "succeeded succeeded failed stopped stopped"},
        {"stopping with review", {"needs_review", "queued"}, true, "needs_review", "needs_review stopped"},
        {"running with a queued item", {"succeeded", "queued"}, false, "invalid enrichment run state",
         "succeeded queued"},
        {"dispatched item", {"succeeded", "dispatched"}, false, "invalid enrichment run state", "succeeded dispatched"},
        {"stopping, dispatched item", {"dispatched"}, true, "invalid enrichment run state", "dispatched"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own store, so no run or commit of an earlier case can affect it.
        RunStore r;
        const std::string id = "run_" + std::to_string(n++);
        r.running(id, static_cast<int>(c.items.size()));
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const std::string rec = "rec_" + std::to_string(i);
            // Items begin as queued. A claim moves one to dispatched, and any further status is
            // then set on top, so "queued" needs neither step and "dispatched" just the first.
            if (c.items[i] != "queued") r.claim(id, rec);
            if (c.items[i] != "queued" && c.items[i] != "dispatched") r.set_item(id, rec, c.items[i]);
        }
        // The stop request comes after the items have their statuses, because a claim is part of
        // setting them up.
        if (c.stopping) {
            ASSERT_TRUE(stop_enrichment_run(r.store(), id, 1500));
        }
        EXPECT_EQ(display(finish_enrichment_run(r.store(), id, 2000)), c.result) << c.name;
        EXPECT_EQ(one(r.db(), "SELECT group_concat(status, ' ') FROM (SELECT status FROM run_job_queue_items "
                              "WHERE run_id = '" + id + "' ORDER BY ordinal)"),
                  c.items_after)
            << c.name;
        // Both refusal messages contain "invalid" and no status name does, so the word tells the
        // two outcomes apart. A refused finish must leave no trace: no finish time and no commit.
        const bool finished = c.result.find("invalid") == std::string::npos;
        EXPECT_EQ(r.run_column(id, "finished_at_utc_ms"), finished ? "2000" : "NULL") << c.name;
        EXPECT_EQ(one(r.db(), "SELECT count(*) FROM commits WHERE json_extract(scope_json, '$.job_id') = '" + id + "'"),
                  finished ? "1" : "0")
            << c.name;
    }
}

TEST(RunSettlement, FinishingTwiceWritesOnceAndAPlannedRunCannotFinish) {
    RunStore r;
    ASSERT_TRUE(plan_enrichment_run(r.store(), r.plan("run_p", 1)));
    // Three separate refusals: a run that was planned but not started, an id with a hyphen, and a
    // time of zero.
    EXPECT_EQ(display(finish_enrichment_run(r.store(), "run_p", 2000)), "invalid enrichment run transition");
    EXPECT_EQ(display(finish_enrichment_run(r.store(), "run-p", 2000)), "invalid enrichment run");
    EXPECT_EQ(display(finish_enrichment_run(r.store(), "run_p", 0)), "invalid utc timestamp millis");

    r.running("run_1", 1, 3000);
    r.claim("run_1", "rec_0");
    r.set_item("run_1", "rec_0", "failed");
    auto first = finish_enrichment_run(r.store(), "run_1", 4000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, RunJobStatus::failed);
    ASSERT_TRUE(first->commit);
    EXPECT_EQ(first->commit->scope.job_id, std::optional<std::string>("run_1"));
    // The second call still answers with the stored status, but it carries no commit, and the
    // finish time stays at 4000 instead of moving to 5000.
    auto second = finish_enrichment_run(r.store(), "run_1", 5000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, RunJobStatus::failed);
    EXPECT_FALSE(second->commit);
    EXPECT_EQ(r.run_column("run_1", "finished_at_utc_ms"), "4000");
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM commits WHERE json_extract(scope_json, '$.job_id') = 'run_1'"), "1");
}

TEST(RunSettlement, SummaryCountsTheRunsItemsAndCells) {
    RunStore r(10);
    // Answered cells: rec_0..rec_2 found, rec_3 blank, rec_4 replayed with a value.
    const std::map<std::string, std::string> cells = {
        {"rec_0", R"({"f_enr":"a"})"}, {"rec_1", R"({"f_enr":"b"})"}, {"rec_2", R"({"f_enr":"c"})"},
        {"rec_3", R"({"f_enr":"  "})"}, {"rec_4", R"({"f_enr":"d"})"},
    };
    for (const auto& [rec, json] : cells) {
        r.set_cells(rec, json);
    }
    // Ten items, one for each record, match the ten statuses below by position.
    r.running("run_1", 10);
    const std::vector<std::string> statuses = {"succeeded", "succeeded", "succeeded", "succeeded", "replayed",
                                               "failed", "failed", "needs_review", "stopped", "stopped"};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const std::string rec = "rec_" + std::to_string(i);
        // These two are never claimed, as a run stopped early leaves them, and get their status
        // directly after the loop.
        if (statuses[i] == "stopped") continue;
        r.claim("run_1", rec);
        r.set_item("run_1", rec, statuses[i]);
    }
    r.set_item("run_1", "rec_8", "stopped");
    r.set_item("run_1", "rec_9", "stopped");
    auto summary = prepare_run_summary_commit(r.store(), "run_1");
    ASSERT_TRUE(summary && *summary);
    // Five cells were updated: four succeeded and one replayed. Calls come to seven, 4 succeeded +
    // 2 failed + 1 needs_review, because a replay makes no new call. The outcomes add up to the
    // ten items: four found, three failed (the review item is counted here, hence zero under
    // needs_review), and three empty, namely blank rec_3 and the two stopped ones.
    const CommitSummary& s = (*summary)->commit.summary;
    EXPECT_EQ(s.cells_updated, 5u);
    EXPECT_EQ(s.external_calls, 7u);
    EXPECT_EQ(s.outcomes_found, 4u);
    EXPECT_EQ(s.outcomes_failed, 3u);
    EXPECT_EQ(s.outcomes_empty, 3u);
    EXPECT_EQ(s.outcomes_needs_review, 0u);
    EXPECT_EQ(s.note, std::optional<std::string>("col f_enr"));
    EXPECT_EQ((*summary)->commit.kind, CommitKind::provider_results_applied);
    EXPECT_EQ((*summary)->commit.message, "Run prov find");
    EXPECT_EQ((*summary)->commit.scope.provider_id, std::optional<std::string>("prov"));
    EXPECT_EQ((*summary)->commit.snapshot_ref, std::nullopt);

    // An unknown but well-formed id gives an empty result, whereas an id with a space is an error.
    EXPECT_FALSE(*prepare_run_summary_commit(r.store(), "run_none"));
    EXPECT_EQ(prepare_run_summary_commit(r.store(), "run 1").error().display(), "invalid enrichment run");
}

TEST(RunSettlement, EmptyAnswerValues) {
    // The rule is not plain falsiness: false counts as empty but the number 0 does not, and an
    // empty JSON object counts as empty but an empty array does not. Surrounding blanks in text
    // and JSON are ignored.
    const std::vector<std::pair<std::optional<model::CellValue>, bool>> cases = {
        {std::nullopt, true},
        {model::CellValue::null(), true},
        {model::CellValue::text(" \t"), true},
        {model::CellValue::text("x"), false},
        {model::CellValue::boolean(false), true},
        {model::CellValue::boolean(true), false},
        {model::CellValue::json(" {} "), true},
        {model::CellValue::json("null"), true},
        {model::CellValue::json("[]"), false},
        {model::CellValue::number(0), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(is_empty_answer_value(cases[i].first), cases[i].second) << i;
    }
}

TEST(RunSettlement, SummaryOfASyncingWorkspaceQueuesTheAnsweredCells) {
    RunStore r(3);
    testing::enable_sync(r.db(), "cloud_primary");
    r.set_cells("", R"({"f_enr":"x"})");
    // Counted after the setup, so that just the rows added by the run and its summary enter the
    // difference.
    const std::string before = one(r.db(), "SELECT count(*) FROM sync_outbox");
    r.running("run_1", 3);
    for (const char* rec : {"rec_0", "rec_1", "rec_2"}) {
        r.claim("run_1", rec);
        // The std::string makes this compare the characters; two plain char pointers would be
        // compared by address.
        r.set_item("run_1", rec, rec == std::string("rec_1") ? "failed" : "succeeded");
    }
    auto done = finish_enrichment_run(r.store(), "run_1", 5000);
    ASSERT_TRUE(done && done->commit) << (done ? "" : done.error().display());
    // rec_0 and rec_2 succeeded and queue one operation each, while the failed rec_1 queues none.
    // Their ids are the commit id with a suffix counting from zero.
    EXPECT_EQ(std::stoi(one(r.db(), "SELECT count(*) FROM sync_outbox")) - std::stoi(before), 2);
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM sync_outbox WHERE id = '" + done->commit->id + "_op0'"), "1");
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM sync_outbox WHERE id = '" + done->commit->id + "_op1'"), "1");
}

TEST(RunSettlement, OrphanedRunsAreSettledOldestFirstAndLiveOnesLeftAlone) {
    RunStore r;
    r.set_cells("", R"({"f_enr":"kept"})");
    r.running("run_old", 3, 1000);
    r.claim("run_old", "rec_0");
    r.set_item("run_old", "rec_0", "succeeded");
    r.claim("run_old", "rec_1");  // out at the provider when the process ended
    // Two older runs an earlier process planned; one had an item out already.
    for (const auto& [id, created] : {std::pair{"run_b", 900}, std::pair{"run_a", 800}}) {
        exec(r.db(), std::string("INSERT INTO run_job_queue SELECT '") + id + "', workspace_id, table_id, field_id, "
                     "request_fingerprint, snapshot_fingerprint, run_mode, first_count, range_start, range_end, "
                     "force, 0, 'planned', NULL, " + std::to_string(created) + ", " + std::to_string(created) +
                     ", NULL FROM run_job_queue WHERE run_id = 'run_old'");
    }
    exec(r.db(), "INSERT INTO run_job_queue_items VALUES ('run_a', 0, 'rec_3', 'in', 1, 'dispatched', 800, 800)");
    // Everything created so far loses its holder here. run_live is planned afterwards, so it is
    // the one run this process still holds.
    release_live_runs(r.store().live_runs());  // as a new process finds them
    ASSERT_TRUE(plan_enrichment_run(r.store(), r.plan("run_live", 1, 2000)));
    ASSERT_EQ(live_run_holders("run_live"), 1u);

    ASSERT_TRUE(settle_orphaned_runs(r.store()));
    // Planned and running orphans alike end as stopped with the reason app_exit; run_live keeps
    // its planned status and has no reason.
    EXPECT_EQ(one(r.db(), "SELECT group_concat(run_id || ':' || status || ':' || COALESCE(stop_reason, '-'), ' ') FROM "
                          "(SELECT * FROM run_job_queue ORDER BY created_at_utc_ms)"),
              "run_a:stopped:app_exit run_b:stopped:app_exit run_old:stopped:app_exit run_live:planned:-");
    // rec_0 keeps its result, rec_1 was out at the provider and becomes failed, and rec_2 was
    // still queued and becomes stopped.
    EXPECT_EQ(one(r.db(), "SELECT group_concat(status, ' ') FROM (SELECT status FROM run_job_queue_items WHERE "
                          "run_id = 'run_old' ORDER BY ordinal)"),
              "succeeded failed stopped");
    EXPECT_EQ(one(r.db(), "SELECT status FROM run_job_queue_items WHERE run_id = 'run_a'"), "failed");
    EXPECT_NE(r.run_column("run_old", "finished_at_utc_ms"), "NULL");
    // Settled in creation order: each summary commit's parent is the one before.
    EXPECT_EQ(one(r.db(), "SELECT group_concat(j, ' ') FROM (SELECT json_extract(scope_json, '$.job_id') AS j FROM "
                          "commits WHERE j IS NOT NULL ORDER BY created_at_utc_ms, rowid)"),
              "run_a run_b run_old");
    // A repeat finds no orphans left, so the commit count stays at three.
    ASSERT_TRUE(settle_orphaned_runs(r.store()));
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM commits WHERE json_extract(scope_json, '$.job_id') IS NOT NULL"), "3");
}

// Calls out at a provider when the process died are settled needs-review once, at the first
// writer open of the database in a process; a second writer leaves the calls of the first alone.
TEST(RunSettlement, LostProviderCallsNeedReviewAfterTheFirstOpen) {
    zevadev::testing::TempDir dir;
    platform::SecretBytes key(32);
    const auto path = dir.path() / "projects" / "ws_lost.sqlite3";
    std::string ws;
    {
        auto store = open_workspace_database(path, key.view());
        ASSERT_TRUE(store);
        ws = store->workspace_id();
        sqlite3* db = store->connection();
        // This key text is used again after the reopen to ask whether the same paid call is still
        // guarded.
        const std::string paid = "{\"k\":1}";
        // These three steps leave the state of a call in flight: a pending idempotency record, an
        // attempt tied to it by the intent, and that attempt marked dispatched.
        ASSERT_TRUE(claim_idempotency_record(db, ws, "prov", "intent_lost", "fp", 1000));
        auto attempt = insert_integration_attempt(db, ws, "prov", "intent_lost", "op", paid);
        ASSERT_TRUE(attempt);
        ASSERT_TRUE(mark_attempt_dispatched(db, *attempt));

        // A second writer while this one has a call in flight changes nothing.
        auto second = open_store(*store);
        ASSERT_TRUE(second);
        EXPECT_EQ(one(db, "SELECT status FROM integration_attempts"), "dispatched");
        EXPECT_EQ(one(db, "SELECT status FROM integration_idempotency_records"), "pending");
    }
    // The file as a killed process left it, opened by a process that never had it open.
    const auto copied = dir.path() / "projects" / "ws_lost_copy.sqlite3";
    // Both stores are closed by the end of the block above, and the new path makes the next open
    // the first one for that file in this process.
    std::filesystem::copy_file(path, copied);
    auto reopened = open_workspace_database(copied, key.view());
    ASSERT_TRUE(reopened) << reopened.error().display();
    sqlite3* db = reopened->connection();
    // The open itself did the settling: the attempt and its idempotency record both moved to
    // needs_review with the same error class.
    EXPECT_EQ(one(db, "SELECT status || ',' || error_class FROM integration_attempts"),
              "needs_review,provider_response_lost");
    EXPECT_EQ(one(db, "SELECT status || ',' || response_json FROM integration_idempotency_records"),
              "needs_review,{\"error\":\"provider_response_lost\"}");
    EXPECT_EQ(*stored_review_class(db, ws, "prov", "intent_lost"), std::optional<std::string>("provider_response_lost"));
    // The call may have been charged, so it still counts as in flight after the move to review,
    // and an identical one stays blocked.
    auto guarded = paid_call_in_flight(db, ws, "prov", "{\"k\":1}");
    ASSERT_TRUE(guarded);
    EXPECT_TRUE(*guarded);
    // Zero shows that the open left nothing behind for an explicit second pass.
    EXPECT_EQ(*settle_lost_provider_calls(*reopened, 3000), 0);
}

}  // namespace
}  // namespace zevadev::storage
