/*
 * Covers the operations that work on a run's items in batches: appending more, filtering records
 * that have left the table, claiming for dispatch, and closing what is left when a run fails.
 * Appending and claiming need a run that is still running, and a claim that fails for one item
 * changes none of them. Each test builds its own store, plans and starts a run over its first
 * records, then reads the item rows back through SQL.
 */
#include "zevadev/storage/integration/run_items.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "run_queue_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::one;
using testing::RunStore;

// Borrows the event of an empty plan for its actor, workspace, capability and decision, then makes
// the run its object in place of the column. The suffix "_13" is fixed, so calls for the same run
// share one request id.
AuditEvent extend_event(RunStore& r, const std::string& run_id) {
    AuditEvent e = r.plan(run_id, 0).audit_event;
    e.action = AuditAction::ProviderRunApproved;
    e.object_ids = {run_id};
    e.request_id = "enrichment_extend_" + run_id + "_13";
    return e;
}

// rec_i carries the fingerprint "fp_in_i" in the fixture's plan.
std::vector<RunItemInput> inputs(std::initializer_list<int> records) {
    std::vector<RunItemInput> out;
    for (int i : records) out.push_back({"rec_" + std::to_string(i), "fp_in_" + std::to_string(i)});
    return out;
}

TEST(RunItems, AppendedBatchesFollowTheRunsItemsOnlyWhileItRuns) {
    RunStore r(13);
    // The store has 13 records but the run takes 10, which leaves rec_10 to rec_12 free to be
    // appended with the ordinals 10 to 12.
    r.running("run_1", 10);
    const auto later = inputs({10, 11, 12});
    ASSERT_TRUE(append_run_job_items(r.store(), "run_1", later, 2000, extend_event(r, "run_1")));
    EXPECT_EQ(one(r.db(), "SELECT group_concat(ordinal || ':' || record_id || ':' || status, ',') FROM "
                          "(SELECT * FROM run_job_queue_items WHERE run_id = 'run_1' AND ordinal >= 10 "
                          "ORDER BY ordinal)"),
              "10:rec_10:queued,11:rec_11:queued,12:rec_12:queued");
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM audit_events WHERE request_id = 'enrichment_extend_run_1_13'"), "1");

    ASSERT_TRUE(stop_enrichment_run(r.store(), "run_1", 2001));
    EXPECT_EQ(append_run_job_items(r.store(), "run_1", inputs({0}), 2002, extend_event(r, "run_1")).error(),
              StorageError::invalid_value("enrichment run transition"));
    EXPECT_EQ(count_run_job_items(r.db(), "run_1").value(), 13);

    // The hyphen makes the id malformed. The run is already stopping here, yet the error names the
    // record, so ids are checked before the state of the run.
    const std::vector<RunItemInput> bad = {{"rec-1", "fp_x"}};
    EXPECT_EQ(append_run_job_items(r.store(), "run_1", bad, 2002, extend_event(r, "run_1")).error(),
              StorageError::invalid_value("record"));
}

TEST(RunItems, ALaterBatchKeepsOnlyTheRecordsStillInTheRunsTable) {
    RunStore r(13);
    r.running("run_1", 10);
    ASSERT_EQ(one(r.db(), "SELECT count(*) FROM local_records WHERE id = 'rec_11'"), "1");
    // The record lies outside the ten planned items, so no item of this run refers to it when it
    // is deleted.
    ASSERT_EQ(sqlite3_exec(r.db(), "DELETE FROM local_records WHERE id = 'rec_11'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const std::vector<std::string> ids = {"rec_12", "rec_11", "rec_10", "rec_missing"};
    auto kept = records_in_run_table(r.store(), "run_1", ids);
    ASSERT_TRUE(kept) << kept.error().debug();
    // The order of the request is kept, with rec_12 before rec_10. The deleted record and the
    // unknown id drop out without an error.
    EXPECT_EQ(*kept, (std::vector<std::string>{"rec_12", "rec_10"}));
    // An unknown run has no table to match against and gives an empty list, not an error.
    EXPECT_EQ(records_in_run_table(r.store(), "run_other", ids).value(), std::vector<std::string>{});
    // What is left can be queued; the deleted record could not.
    EXPECT_TRUE(append_run_job_items(r.store(), "run_1", inputs({12, 10}), 2000, extend_event(r, "run_1")));
    EXPECT_FALSE(append_run_job_items(r.store(), "run_1", inputs({11}), 2001, extend_event(r, "run_1")));
}

TEST(RunItems, AClaimTakesTheWholeBatchOrNothing) {
    RunStore r(4);
    r.running("run_1", 4);
    auto first = claim_run_job_items(r.store(), "run_1", inputs({0, 1}), 2000);
    ASSERT_TRUE(first) << first.error().debug();
    // The result holds one generation per requested item, in request order; both went from 0 to 1.
    EXPECT_EQ(*first, (std::vector<std::int64_t>{1, 1}));

    // rec_1 is already dispatched: the batch fails and rec_2 stays queued at generation 0.
    EXPECT_EQ(claim_run_job_items(r.store(), "run_1", inputs({2, 1}), 2001).error(),
              StorageError::invalid_value("enrichment run claim"));
    EXPECT_EQ(r.item_status("run_1", "rec_2"), "queued");
    EXPECT_EQ(one(r.db(), "SELECT attempt_generation FROM run_job_queue_items WHERE record_id = 'rec_2'"), "0");

    // A changed input is not the item that was planned.
    const std::vector<RunItemInput> changed = {{"rec_2", "fp_other"}};
    EXPECT_EQ(claim_run_job_items(r.store(), "run_1", changed, 2002).error(),
              StorageError::invalid_value("enrichment run claim"));

    ASSERT_TRUE(stop_enrichment_run(r.store(), "run_1", 2004));
    // The item of rec_3 is queued and its fingerprint matches, so the stopping run is the only
    // reason for this refusal.
    EXPECT_EQ(claim_run_job_items(r.store(), "run_1", inputs({3}), 2005).error(),
              StorageError::invalid_value("enrichment run claim"));
    EXPECT_EQ(r.item_status("run_1", "rec_3"), "queued");
}

// A planned run may not turn into a failed one under the schema's transitions, so it is closed as
// stopped, with the same stop reason.
TEST(RunItems, AFailedRunClosesItsItemsOnceAndAPlannedOneStops) {
    struct Case {
        const char* name;
        bool start;
        std::string run_status;
    };
    for (const Case& c : {Case{"running", true, "failed"}, Case{"still planned", false, "stopped"}}) {
        RunStore r(3);
        if (c.start) {
            r.running("run_1", 3);
            // With one item dispatched, the settling has to treat the items differently: rec_0
            // becomes failed, while rec_2, still queued, becomes stopped.
            r.claim("run_1", "rec_0");
        } else {
            ASSERT_TRUE(plan_enrichment_run(r.store(), r.plan("run_1", 3)));
        }
        ASSERT_TRUE(settle_failed_run_job(r.store(), "run_1", 3000)) << c.name;
        EXPECT_EQ(r.run_column("run_1", "status"), c.run_status) << c.name;
        EXPECT_EQ(r.run_column("run_1", "stop_reason"), "runtime_error") << c.name;
        EXPECT_EQ(r.item_status("run_1", "rec_0"), c.start ? "failed" : "stopped") << c.name;
        EXPECT_EQ(r.item_status("run_1", "rec_2"), "stopped") << c.name;
        // The refused second call carries the time 3001; the update time read below stays 3000, so
        // it wrote nothing.
        EXPECT_EQ(settle_failed_run_job(r.store(), "run_1", 3001).error(),
                  StorageError::invalid_value("enrichment run transition"))
            << c.name << ": a settled run does not change";
        EXPECT_EQ(r.run_column("run_1", "updated_at_utc_ms"), "3000") << c.name;
    }
}

}  // namespace
}  // namespace zevadev::storage
