/*
 * Exercises checkpoint_run_item, which takes the answer for one dispatched run item and decides
 * whether it reaches the table. An answer can be accepted, be turned into a review without
 * touching the cell, or be refused with an error that changes nothing. The tests prepare a started
 * run whose items hold real input fingerprints, change something between dispatch and answer, and
 * then compare the returned result, the item status and the stored cell. The last test covers the
 * version that a store with a data key keeps before the first answer lands.
 */
#include "zevadev/storage/integration/run_checkpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "run_queue_fixture.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using testing::exec;
using testing::one;
using testing::RunStore;

// A running run over rec_0..rec_2 whose items carry the fingerprints of their present inputs;
// rec_0 is dispatched (generation 1).
class DispatchedRun {
public:
    // The order matters: cells are written first, because the fingerprints are computed from them,
    // and the run is planned with those fingerprints before it is started and rec_0 is claimed.
    explicit DispatchedRun(bool keyed = false) : r(3, keyed) {
        for (int i = 0; i < 3; ++i) {
            const std::string rec = "rec_" + std::to_string(i);
            // For i = 0 the cells become f_text "name 0" and f_enr "old". The tests read "old" as
            // the sign that an answer did not reach the cell.
            r.set_cells(rec, R"({"f_text":"name )" + std::to_string(i) + R"(","f_enr":"old"})");
        }
        auto plan = r.plan("run_1", 3);
        auto fields = load_table_fields(r.db(), r.table_id()).value();
        for (auto& item : plan.items) {
            // The fixture's plan carries placeholders such as "fp_in_0". They are replaced here,
            // since a checkpoint compares the item with the present input and would otherwise find
            // every input changed.
            item.input_fingerprint =
                compute_record_input_fingerprint(r.db(), r.table_id(), fields, item.record_id, testing::run_config())
                    .value()
                    .value();
        }
        EXPECT_TRUE(plan_enrichment_run(r.store(), plan));
        // Both fingerprints must repeat those in the plan, or the start is refused.
        EXPECT_TRUE(start_enrichment_run(r.store(), "run_1", "fp_request", "fp_snapshot", 1001));
        // The claim raises the generation from 0 to 1, which is the default that checkpoint
        // passes.
        r.claim("run_1", "rec_0");
    }
    // The configuration passed is the one the run was made with, not the one now stored on the
    // column, so a test can change the column and leave this argument alone.
    CheckpointResult<bool> checkpoint(const CheckpointOutcome& outcome, std::int64_t generation = 1,
                                      const model::EnrichmentConfig& config = testing::run_config()) {
        return checkpoint_run_item(r.store(), r.table_id(), "f_enr", "run_1", config, outcome, generation,
                                   std::nullopt);
    }
    // A cleared cell comes back as the text "NULL", which is what the case of the empty value
    // expects.
    std::string cell(const std::string& rec) {
        return one(r.db(), "SELECT json_extract(fields, '$.f_enr') FROM local_record_data WHERE record_id = '" + rec +
                               "'");
    }
    RunStore r;
};

// The error cell a failed row keeps, of the given class.
CellValue error_cell(ProblemClass problem) {
    return CellValue::json(platform::json::to_compact(
        write_error_envelope(platform::json::Value::object(), problem_for_class(problem, "acme"))));
}

// Folds the three possible results into one string: true is "accepted", false is "review", and an
// error gives its display text. Review is thus a successful call, not an error.
std::string shown(const CheckpointResult<bool>& result) {
    return result ? (*result ? "accepted" : "review") : result.error().display();
}

// The item status and the cell are checked apart from the result because they can differ: a lost
// answer is accepted and its error cell written, yet the item ends as needs_review.
TEST(Checkpoint, AnswerAppliesOnlyWhileRecordConfigurationAndInputStand) {
    struct Case {
        const char* name;
        // Runs between dispatch and answer; an empty function means that nothing changed in the
        // meantime.
        std::function<void(RunStore&)> meanwhile;
        CheckpointOutcome outcome;
        std::string result;
        std::string item_after;
        std::string cell_after;
    };
    const std::vector<Case> cases = {
        {"succeeded with a value", {}, {"rec_0", "succeeded", CellValue::text("new")}, "accepted", "succeeded", "new"},
        {"replayed without a value", {}, {"rec_0", "replayed", std::nullopt}, "accepted", "replayed", "old"},
        {"failed with a value", {}, {"rec_0", "failed", CellValue::text("{error}")}, "accepted", "failed", "{error}"},
        // The provider may have done the work of a lost answer: its error cell is kept and the
        // row waits for review; any other failure is a plain one.
        {"a lost answer", {}, {"rec_0", "failed", error_cell(ProblemClass::provider_response_lost)}, "accepted",
         "needs_review", "provider_response_lost"},
        {"an unavailable provider", {}, {"rec_0", "failed", error_cell(ProblemClass::provider_unavailable)},
         "accepted", "failed", "provider_unavailable"},
        {"a lost answer whose input changed",
         [](RunStore& s) { s.set_cells("rec_0", R"({"f_text":"renamed","f_enr":"old"})"); },
         {"rec_0", "failed", error_cell(ProblemClass::provider_response_lost)}, "review", "needs_review", "old"},
        {"an empty value clears", {}, {"rec_0", "succeeded", CellValue::null()}, "accepted", "succeeded", "NULL"},
        {"an unrelated cell changed",
         [](RunStore& s) { s.set_cells("rec_0", R"({"f_note":"changed"})"); },
         {"rec_0", "succeeded", CellValue::text("new")}, "accepted", "succeeded", "new"},
        {"the input cell changed",
         [](RunStore& s) { s.set_cells("rec_0", R"({"f_text":"renamed","f_enr":"old"})"); },
         {"rec_0", "succeeded", CellValue::text("new")}, "review", "needs_review", "old"},
        {"the column changed",
         [](RunStore& s) {
             // Only output_path differs from the run's configuration. The inputs stay the same, so
             // this case shows that a changed column alone is enough to send the answer to review.
             auto changed = testing::run_config();
             changed.output_path = "/email";
             exec(s.db(), "UPDATE local_fields SET field_type_json = '" +
                              model::FieldType::enrichment(changed).to_json_text() + "' WHERE id = 'f_enr'");
         },
         {"rec_0", "succeeded", CellValue::text("new")}, "review", "needs_review", "old"},
        {"the run was stopped", [](RunStore& s) { ASSERT_TRUE(stop_enrichment_run(s.store(), "run_1", 1500)); },
         {"rec_0", "succeeded", CellValue::text("new")}, "accepted", "succeeded", "new"},
    };
    for (const auto& c : cases) {
        DispatchedRun fresh;  // each case starts from the dispatched item
        if (c.meanwhile) c.meanwhile(fresh.r);
        EXPECT_EQ(shown(fresh.checkpoint(c.outcome)), c.result) << c.name;
        EXPECT_EQ(fresh.r.item_status("run_1", "rec_0"), c.item_after) << c.name;
        const std::string cell = fresh.cell("rec_0");
        // An error cell holds a whole JSON envelope, so only its class is looked for. When the
        // cell is still "old", as after a lost answer whose input changed, nothing was written and
        // the plain comparison applies. The text "{error}" is not a JSON value and is compared
        // whole too.
        if (cell != "old" && c.outcome.value && c.outcome.value->is_json()) {
            EXPECT_NE(cell.find("\"class\":\"" + c.cell_after + "\""), std::string::npos) << c.name << ": " << cell;
        } else {
            EXPECT_EQ(cell, c.cell_after) << c.name;
        }
    }
}

TEST(Checkpoint, ARecordDeletedMeanwhileGoesToReview) {
    DispatchedRun d;
    auto& r = d.r;
    exec(r.db(), "PRAGMA foreign_keys = OFF");
    exec(r.db(), "INSERT OR IGNORE INTO local_search_write_owner (id) VALUES (1); "
                 "DELETE FROM local_record_data WHERE record_id = 'rec_0'; "
                 "DELETE FROM local_records WHERE id = 'rec_0'; DELETE FROM local_search_write_owner");
    exec(r.db(), "PRAGMA foreign_keys = ON");
    // With the record gone there is no cell to write, but the call still succeeds and leaves the
    // item for review instead of reporting an error.
    EXPECT_EQ(shown(d.checkpoint({"rec_0", "succeeded", CellValue::text("new")})), "review");
    EXPECT_EQ(r.item_status("run_1", "rec_0"), "needs_review");
}

TEST(Checkpoint, RefusalsChangeNothing) {
    DispatchedRun d;
    auto& r = d.r;
    struct Case {
        const char* name;
        CheckpointOutcome outcome;
        std::int64_t generation;
        std::string result;
    };
    // The item of rec_0 stands at generation 1, so passing 2 is refused just like any other
    // mismatch. A status of "failed" needs a value, and "skipped" is not accepted here at all.
    const std::vector<Case> cases = {
        {"failed without a value", {"rec_0", "failed", std::nullopt}, 1, "invalid enrichment checkpoint status"},
        {"skipped", {"rec_0", "skipped", std::nullopt}, 1, "invalid enrichment checkpoint status"},
        {"text over the limit", {"rec_0", "succeeded", CellValue::text(std::string(100'001, 'x'))}, 1,
         "invalid cell value"},
        {"not a finite number", {"rec_0", "succeeded", CellValue::number(std::nan(""))}, 1, "invalid number"},
        {"negative generation", {"rec_0", "succeeded", std::nullopt}, -1, "invalid enrichment run generation"},
        {"older generation", {"rec_0", "succeeded", std::nullopt}, 2, "invalid enrichment run checkpoint"},
        {"a queued item", {"rec_1", "succeeded", std::nullopt}, 1, "invalid enrichment run checkpoint"},
        {"record id", {"rec 0", "succeeded", std::nullopt}, 1, "invalid record"},
    };
    // The cases share one run because a refusal leaves rec_0 dispatched at generation 1 with its
    // cell "old", so each case starts from the same state.
    for (const auto& c : cases) {
        EXPECT_EQ(shown(d.checkpoint(c.outcome, c.generation)), c.result) << c.name;
        EXPECT_EQ(r.item_status("run_1", "rec_0"), "dispatched") << c.name;
        EXPECT_EQ(d.cell("rec_0"), "old") << c.name;
    }
    // Exactly 100,000 characters pass, while the case above with 100,001 was refused, which fixes
    // the limit as inclusive.
    EXPECT_EQ(shown(d.checkpoint({"rec_0", "succeeded", CellValue::text(std::string(100'000, 'x'))})), "accepted");
    // The item has now succeeded and is no longer dispatched, so a second answer of the same
    // generation cannot overwrite the first.
    EXPECT_EQ(shown(d.checkpoint({"rec_0", "succeeded", CellValue::text("again")})), "invalid enrichment run checkpoint");

    r.claim("run_1", "rec_1");
    // The item of rec_1 remains dispatched while its run ends. A late answer is then refused,
    // unlike one for a run that was merely asked to stop, which is still applied.
    exec(r.db(), "UPDATE run_job_queue SET status = 'failed', finished_at_utc_ms = 5000 WHERE run_id = 'run_1'");
    EXPECT_EQ(shown(d.checkpoint({"rec_1", "succeeded", CellValue::text("late")})), "invalid enrichment run checkpoint");
    EXPECT_EQ(d.cell("rec_1"), "old");
}

// On a store holding the data key, the first kept answer of a run keeps the table as it was
// before the run ("snap_" + run id, under the run's id), once; later answers and another
// transaction's checkpoints do not take it again.
TEST(Checkpoint, PreRunSnapshotOnAKeyedStore) {
    const auto manifests = [](RunStore& r) {
        return one(r.db(), "SELECT count(*) FROM vc_snapshot_manifests WHERE manifest_id = 'snap_run_1'");
    };
    DispatchedRun run(true);
    ASSERT_TRUE(run.r.store().key());
    EXPECT_EQ(manifests(run.r), "0");
    EXPECT_EQ(shown(run.checkpoint({"rec_0", "succeeded", CellValue::text("new")})), "accepted");
    EXPECT_EQ(run.cell("rec_0"), "new");
    EXPECT_EQ(manifests(run.r), "1");

    // Two levels are checked: the outer result says whether the read worked, the inner optional
    // whether a version was kept under this run and table.
    auto kept = read_kept_version(run.r.store(), "run_1", run.r.table_id());
    ASSERT_TRUE(kept) << kept.error().display();
    ASSERT_TRUE(*kept);
    // The version covers the whole table, including rec_1 and rec_2, for which no answer had
    // arrived.
    EXPECT_EQ((*kept)->record_ids, (std::vector<std::string>{"rec_0", "rec_1", "rec_2"}));
    const auto& cells = (*kept)->records.at("rec_0").cells;
    const auto enr = std::ranges::find(cells, std::string("f_enr"), &std::pair<std::string, platform::json::Value>::first);
    ASSERT_NE(enr, cells.end());
    EXPECT_EQ(platform::json::to_compact(enr->second), R"("old")") << "the state before the run's first answer";

    // The constructor claims rec_0 only, so rec_1 must be claimed before its answer can be
    // accepted.
    run.r.claim("run_1", "rec_1");
    EXPECT_EQ(shown(run.checkpoint({"rec_1", "succeeded", CellValue::text("newer")})), "accepted");
    EXPECT_EQ(manifests(run.r), "1");
    kept = read_kept_version(run.r.store(), "run_1", run.r.table_id());
    ASSERT_TRUE(kept && *kept);
    // Not taken again: rec_0 still shows its value before the run.
    const auto& later = (*kept)->records.at("rec_0").cells;
    const auto again = std::ranges::find(later, std::string("f_enr"), &std::pair<std::string, platform::json::Value>::first);
    ASSERT_NE(again, later.end());
    EXPECT_EQ(platform::json::to_compact(again->second), R"("old")");

    // Without the key no snapshot is kept, and the answer still lands.
    DispatchedRun plain;
    ASSERT_FALSE(plain.r.store().key());
    EXPECT_EQ(shown(plain.checkpoint({"rec_0", "succeeded", CellValue::text("new")})), "accepted");
    EXPECT_EQ(manifests(plain.r), "0");
}

}  // namespace
}  // namespace zevadev::storage
