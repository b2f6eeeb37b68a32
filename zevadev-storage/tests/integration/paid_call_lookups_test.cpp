/*
 * Looks up answers that were already paid for, so that a row with the same key can find its
 * earlier attempt. The fixture writes an attempt and its idempotency record straight into the
 * tables. find_paid_attempt_for_row builds a key from the row and returns the id of the matching
 * attempt, read_attempt_answer turns such an id into the stored response, and row_paid_call_inputs
 * makes the row input from a record's cells. The last test runs input and lookup together to show
 * that their keys agree.
 */
#include "zevadev/storage/integration/paid_call_lookups.hpp"

#include <gtest/gtest.h>

#include "run_queue_fixture.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;
using testing::exec;
using testing::one;

class PaidCallLookups : public ::testing::Test {
protected:
    // Builds the key with the same functions the lookup is measured against, so a stored attempt
    // matches only if record id, input and hash agree. The value is taken unchecked, so pass parts
    // that can form a key.
    static std::string key_of(const RowInput& row, const std::string& hash) {
        return paid_call_key_text(prepare_paid_call_key("prov", row.record_id, row.input, hash, std::nullopt).value());
    }
    // One attempt with its idempotency record.
    void attempt(const std::string& id, const std::string& workspace, const std::string& provider,
                 const std::string& key, const std::string& attempt_status, const std::string& record_status,
                 std::int64_t finalized_at, const std::string& response = "'{\"a\":1}'",
                 const std::string& http_status = "200") {
        // The record holds the response and the attempt holds the key; workspace, provider and the
        // intent id "in_" plus id tie the two rows together. response and http_status go into the
        // SQL as they are, so a caller passes its own quotes or NULL.
        exec(r.db(), "INSERT INTO integration_idempotency_records (workspace_id, provider_id, intent_id, fingerprint, "
                     "status, http_status, response_json, locked_at, finalized_at, expires_at) VALUES ('" + workspace +
                         "', '" + provider + "', 'in_" + id + "', 'fp', '" + record_status + "', " + http_status +
                         ", " + response + ", 1, " + (record_status == "pending" ? "NULL" : "2") +
                         ", 9999999999999)");
        // The timestamps follow the status: dispatched_at is NULL only for "created", and
        // finalized_at is set only for "settled". For other statuses the finalized_at argument is
        // ignored, as with the 0 of att_unsettled.
        exec(r.db(), "INSERT INTO integration_attempts (id, workspace_id, provider_id, operation, intent_id, "
                     "paid_call_key, status, created_at, dispatched_at, finalized_at) VALUES ('" + id + "', '" +
                         workspace + "', '" + provider + "', 'find', 'in_" + id + "', '" + key + "', '" +
                         attempt_status + "', 1, " + (attempt_status == "created" ? "NULL" : "1") + ", " +
                         (attempt_status == "settled" ? std::to_string(finalized_at) : "NULL") + ")");
    }
    testing::RunStore r;
    RowInput row{"rec_0", json::parse(R"({"name":"Ada"})").value()};
};

TEST_F(PaidCallLookups, LatestSettledSucceededAttemptOfTheKey) {
    const auto key = key_of(row, "cfg");
    // Two attempts qualify, finalized at 10 and 20, and the later one must be returned.
    attempt("att_old", r.ws(), "prov", key, "settled", "succeeded", 10);
    attempt("att_new", r.ws(), "prov", key, "settled", "succeeded", 20);
    // None of these may answer, however late they settled.
    attempt("att_failed", r.ws(), "prov", key, "settled", "failed", 30);
    // The attempt is settled here too, so the status of its idempotency record has to rule it out.
    attempt("att_review", r.ws(), "prov", key, "settled", "needs_review", 31);
    attempt("att_unsettled", r.ws(), "prov", key, "dispatched", "pending", 0);
    // Its key text is the one built for "prov", so only the provider column tells this row apart.
    attempt("att_other_provider", r.ws(), "prov_b", key, "settled", "succeeded", 40);
    EXPECT_EQ(find_paid_attempt_for_row(r.db(), "prov", "cfg", r.ws(), row), "att_new");

    struct Case {
        const char* name;
        std::string provider;
        std::string hash;
        std::string workspace;
        RowInput row;
    };
    // Each row changes one argument of the call that has just found att_new. The blank hash cannot
    // form a key, and that too reads as no match rather than as an error.
    const Case misses[] = {
        {"another configuration", "prov", "cfg_2", r.ws(), row},
        {"another input", "prov", "cfg", r.ws(), {"rec_0", json::parse(R"({"name":"Bob"})").value()}},
        {"another record", "prov", "cfg", r.ws(), {"rec_1", row.input}},
        {"another workspace", "prov", "cfg", "ws_other", row},
        {"a key that cannot be built", "prov", " ", r.ws(), row},
    };
    for (const auto& c : misses)
        EXPECT_EQ(find_paid_attempt_for_row(r.db(), c.provider, c.hash, c.workspace, c.row), std::nullopt) << c.name;

    // A store error reads as no earlier answer.
    exec(r.db(), "ALTER TABLE integration_attempts RENAME TO attempts_away");
    // The same call succeeded before the rename, so the empty result comes from the failed query
    // alone.
    EXPECT_EQ(find_paid_attempt_for_row(r.db(), "prov", "cfg", r.ws(), row), std::nullopt);
}

TEST_F(PaidCallLookups, StoredAnswerOfAnAttempt) {
    attempt("att_ok", r.ws(), "prov", "k1", "settled", "succeeded", 1);
    attempt("att_no_status", r.ws(), "prov", "k2", "settled", "succeeded", 1, "'[1,2]'", "NULL");
    // A status of 70000 is refused, whereas the NULL above is accepted and reads as no status.
    attempt("att_big_status", r.ws(), "prov", "k3", "settled", "succeeded", 1, "'{}'", "70000");
    attempt("att_not_json", r.ws(), "prov", "k4", "settled", "succeeded", 1, "'{oops'");
    attempt("att_null", r.ws(), "prov", "k5", "settled", "failed", 1, "NULL");

    auto ok = read_attempt_answer(r.db(), "att_ok");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->provider_id, "prov");
    EXPECT_EQ(json::to_compact(ok->response), R"({"a":1})");
    EXPECT_EQ(ok->http_status, 200);
    auto no_status = read_attempt_answer(r.db(), "att_no_status");
    ASSERT_TRUE(no_status);
    EXPECT_EQ(no_status->http_status, std::nullopt);
    EXPECT_EQ(json::to_compact(no_status->response), "[1,2]");

    // A blank id is an empty value, but an unknown one is an invalid value. A NULL response gives
    // the same error as text that does not parse.
    struct Case {
        std::string id;
        StorageError error;
    };
    const Case refusals[] = {
        {"  ", StorageError::empty_value("attempt id")},
        {"att_none", StorageError::invalid_value("attempt id")},
        {"att_big_status", StorageError::invalid_value("http status")},
        {"att_not_json", StorageError::invalid_value("attempt response")},
        {"att_null", StorageError::invalid_value("attempt response")},
    };
    for (const auto& c : refusals) EXPECT_EQ(read_attempt_answer(r.db(), c.id).error(), c.error) << c.id;
}

TEST_F(PaidCallLookups, RowInputOfOneRecord) {
    const auto fields = load_table_fields(r.db(), r.table_id()).value();
    // The record is built by hand and never stored; the fields and the run configuration turn its
    // f_text cell into the input member "name".
    StoredRecord record{"rec_0", r.table_id(), 1, {{"f_text", model::CellValue::text("Ada")}}};
    auto inputs = row_paid_call_inputs(fields, record, testing::run_config());
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.front().record_id, "rec_0");
    EXPECT_EQ(json::to_compact(inputs.front().input), R"({"name":"Ada"})");
    // The key the lookup builds from it is the one a run stored.
    attempt("att_1", r.ws(), "prov", key_of(inputs.front(), "cfg"), "settled", "succeeded", 5);
    EXPECT_EQ(find_paid_attempt_for_row(r.db(), "prov", "cfg", r.ws(), inputs.front()), "att_1");

    // Without the cell there is no input at all, not one with an empty name.
    record.cells.clear();
    EXPECT_TRUE(row_paid_call_inputs(fields, record, testing::run_config()).empty());
}

}  // namespace
}  // namespace zevadev::storage
