/*
 * Checks that answers already paid for are recovered when the process that ran an enrichment has
 * ended. The fixture plans, starts and claims a run over five records, then gives up its hold on
 * it, so the run looks orphaned. Each case then writes settled provider answers straight into the
 * attempt and idempotency tables and calls either the full settlement or the salvage step alone.
 * The outcome is read back from the item statuses and the enriched cells. An answer is found
 * through its paid call key, so the fixture has to build the same name, config hash and salt as
 * the run.
 */
#include "zevadev/storage/integration/run_salvage.hpp"

#include <gtest/gtest.h>

#include "run_queue_fixture.hpp"
#include "zevadev/storage/credentials/run_credentials.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"
#include "zevadev/storage/integration/run_checkpoint.hpp"
#include "zevadev/storage/integration/run_settlement.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using testing::exec;
using testing::one;
using testing::RunStore;

// A run over rec_0..rec_4, all dispatched at time 5000 (their claim), of a process that ended;
// stored answers are added per case.
class Salvage {
public:
    // The order matters: cells are set before their fingerprints are computed, the run must be
    // planned and started before items can be claimed, and the hold is released last.
    explicit Salvage(bool force) : r(5) {
        for (int i = 0; i < 5; ++i)
            r.set_cells("rec_" + std::to_string(i), R"({"f_text":"name )" + std::to_string(i) + R"("})");
        auto plan = r.plan("run_1", 5);
        plan.force = force;
        fields_ = load_table_fields(r.db(), r.table_id()).value();
        // The fingerprints come from the actual cells and config, so that the planned items agree
        // with what is stored for these records.
        for (auto& item : plan.items) {
            item.input_fingerprint = compute_record_input_fingerprint(r.db(), r.table_id(), fields_, item.record_id,
                                                                      testing::run_config())
                                         .value()
                                         .value();
        }
        EXPECT_TRUE(plan_enrichment_run(r.store(), plan));
        EXPECT_TRUE(start_enrichment_run(r.store(), "run_1", "fp_request", "fp_snapshot", 1001));
        for (int i = 0; i < 5; ++i) r.claim("run_1", "rec_" + std::to_string(i));
        // One fixed claim time for all items lets a case place an answer before it (4000) or after
        // it (6000).
        exec(r.db(), "UPDATE run_job_queue_items SET updated_at_utc_ms = 5000");
        // The run was planned in this process, which therefore holds it as live. Without the
        // release, settlement would leave it alone.
        release_live_runs(r.store().live_runs());
    }
    // A settled paid call for the record, as the dispatch stores it, under the run's own key
    // (`salt` as a forced run salts it) or an unsalted one.
    void stored_answer(const std::string& record, std::int64_t created_at, int status, const std::string& response,
                       std::optional<std::string> salt = std::nullopt) {
        // Dropping the four characters of "rec_" turns "rec_2" into "name 2", the very text the
        // constructor put in that record's cell. Any difference would change the key and the
        // answer would not be found.
        const std::string name = "name " + record.substr(4);
        json::Value input = json::Value::object();
        input.append("name", json::Value::string(name));
        const std::string hash = credentials::column_config_hash(r.store(), testing::run_config(), std::nullopt).value();
        const std::string key =
            paid_call_key_text(prepare_paid_call_key("prov", record, input, hash, salt).value());
        // Record and creation time together keep the intent, and the attempt id derived from it,
        // distinct, as in intent_rec_0_6000.
        const std::string intent = "intent_" + record + "_" + std::to_string(created_at);
        exec(r.db(), "INSERT INTO integration_idempotency_records (workspace_id, provider_id, intent_id, fingerprint, "
                     "status, http_status, response_json, locked_at, finalized_at, expires_at) VALUES ('" + r.ws() +
                         "', 'prov', '" + intent + "', 'fp', 'succeeded', " + std::to_string(status) + ", '" +
                         response + "', 1, 2, 9999999999999)");
        // The key sits on the attempt and the response on the idempotency record; the shared
        // intent id joins the two.
        exec(r.db(), "INSERT INTO integration_attempts (id, workspace_id, provider_id, operation, intent_id, "
                     "paid_call_key, status, created_at, dispatched_at, finalized_at) VALUES ('att_" + intent + "', '" +
                         r.ws() + "', 'prov', 'find', '" + intent + "', '" + key + "', 'settled', " +
                         std::to_string(created_at) + ", 1, 2)");
    }
    std::string items() {
        // The inner query fixes the order by ordinal before the statuses are joined, so position n
        // in the text is rec_n.
        return one(r.db(), "SELECT group_concat(status, ' ') FROM (SELECT status FROM run_job_queue_items WHERE "
                           "run_id = 'run_1' ORDER BY ordinal)");
    }
    std::string cell(const std::string& rec) {
        return one(r.db(), "SELECT json_extract(fields, '$.f_enr') FROM local_record_data WHERE record_id = '" + rec +
                               "'");
    }
    RunStore r;
    std::vector<model::Field> fields_;
};

TEST(RunSalvage, StoredAnswersAreCheckpointedWhenTheStoreSettlesTheRun) {
    Salvage s(false);
    s.stored_answer("rec_0", 6000, 200, R"({"email":"a@x.test"})");  // after the claim: succeeded
    s.stored_answer("rec_1", 4000, 200, R"({"email":"b@x.test"})");  // before it: replayed
    s.stored_answer("rec_2", 6000, 500, R"({"message":"down"})");    // a failed answer: not replayed
    // A 404 whose body carries the not_found outcome is a valid answer, so its item succeeds,
    // unlike the 500 above.
    s.stored_answer("rec_3", 6000, 404, R"({"_zevadev_outcome":"not_found"})");
    s.stored_answer("rec_4", 6000, 200, "{not json");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(settle_orphaned_runs(s.r.store()));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // rec_2 and rec_4 had no usable answer and were still dispatched, so settling the run marks
    // them failed.
    EXPECT_EQ(s.items(), "succeeded replayed failed succeeded failed");
    EXPECT_NE(s.cell("rec_0").find("a@x.test"), std::string::npos) << s.cell("rec_0");
    EXPECT_NE(s.cell("rec_1").find("b@x.test"), std::string::npos);
    EXPECT_EQ(s.cell("rec_2"), "NULL");
    EXPECT_EQ(printed, "enrichment run run_1: a settled answer stays lost: invalid idempotency response\n");
    EXPECT_EQ(s.r.run_column("run_1", "status || ',' || stop_reason"), "stopped,app_exit");
}

TEST(RunSalvage, AForcedRunReplaysOnlyItsOwnAnswers) {
    Salvage s(true);
    s.stored_answer("rec_0", 6000, 200, R"({"email":"earlier@x.test"})");  // an unforced run's
    // The forced run's key is salted with its own run id. The answer for rec_0 has no salt, so its
    // key differs and it is ignored although it belongs to the same record and input.
    s.stored_answer("rec_1", 6000, 200, R"({"email":"own@x.test"})", "run_1");
    salvage_settled_answers(s.r.store(), "run_1");
    // Salvage alone does not close the run: items without an answer stay dispatched, where full
    // settlement would have failed them.
    EXPECT_EQ(s.items(), "dispatched succeeded dispatched dispatched dispatched");
    EXPECT_EQ(s.cell("rec_0"), "NULL");
}

TEST(RunSalvage, NothingForARunThatIsNotRunning) {
    Salvage s(false);
    s.stored_answer("rec_0", 6000, 200, R"({"email":"a@x.test"})");
    // The stored answer would match, so the run's status is all that holds salvage back here.
    exec(s.r.db(), "UPDATE run_job_queue SET status = 'failed', finished_at_utc_ms = 7000");
    ::testing::internal::CaptureStderr();
    salvage_settled_answers(s.r.store(), "run_1");
    // An unknown run id is passed over silently, just like a run that has already finished.
    salvage_settled_answers(s.r.store(), "run_none");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.cell("rec_0"), "NULL");
}

}  // namespace
}  // namespace zevadev::storage
