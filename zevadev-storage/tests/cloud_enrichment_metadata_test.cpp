/*
 * Checks how approvals for cloud enrichment and the runs that use them are validated, stored,
 * listed and cleared, working on an in-memory store. SetUp writes one approval, intent_1, straight
 * into the metadata table; the tests then add runs or further approvals through the storage
 * functions and read the result back through those functions or plain SQL. A run names its
 * approval by intent id, so an active run keeps the approval from being discarded, and clearing
 * the run on a finished commit takes the approval with it. The run group checks at the end need no
 * store.
 */
#include "zevadev/storage/cloud_enrichment_metadata.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>

#include "registry_test_util.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_metadata.hpp"

namespace zevadev::storage {
namespace {

using model::StorageErrorKind;
using storage::testing::sample_scope;

// GoogleTest builds a new fixture object for each test, so each one starts with a fresh store
// holding intent_1 and no run. The counts below, such as 2/1 and 64, include that seeded approval.
class CloudEnrichment : public ::testing::Test {
protected:
    // The order matters: the scope is built from the workspace id of the open store, and
    // put_intent copies the scope into the row it writes. The workspace row gets the same instance
    // id as the scope, because an approval for another instance is refused.
    void SetUp() override {
        store = std::make_unique<StoreHandle>(open_in_memory_store().value());
        scope = sample_scope(store->workspace_id(), "inst1");
        exec("UPDATE workspaces SET instance_id = 'inst1'");
        put_intent("intent_1");
    }
    // A failed ASSERT leaves just this helper, not the test that called it, so the SQL text is
    // printed to show which statement failed.
    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(store->connection(), sql.c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sql;
    }
    // Writes the metadata row directly instead of through record_prepared_cloud_enrichment_intent,
    // so no checks run and no audit event appears. With a null `with`, the row carries the
    // fixture's own scope.
    void put_intent(const std::string& id, const NativeCloudScope* with = nullptr) {
        // In a raw string the backslashes stay in the text. They become JSON escapes once the body
        // is pasted into the quoted serialized_body value below, so the reader gets a body with
        // plain quotes.
        std::string body = R"({\"kind\":\"enrichment\",\"tableId\":\"t1\",\"field_id\":\"f1\"})";
        std::string value = "{\"intent_id\":\"" + id +
                            "\",\"scope\":" + native_cloud_scope_json(with ? *with : scope) +
                            ",\"table_id\":\"t1\",\"field_id\":\"f1\",\"label\":\"Enrich\","
                            "\"serialized_body\":\"" +
                            body + "\",\"approved_at_ms\":5}";
        ASSERT_TRUE(put_metadata(store->connection(), "prepared_cloud_enrichment:" + id, value)
                        .has_value());
    }
    // A valid run with 0 of 3 rows completed and no list of pending records; tests change single
    // fields of it. The default commit id, pjc_1, is also the job_id that the commits in the
    // clearing test carry in their scope.
    ActiveCloudEnrichmentRun run(const std::string& commit = "pjc_1") {
        return ActiveCloudEnrichmentRun{"intent_1",   "job_1",  commit, "t1", "f1",
                                        std::nullopt, "Enrich", 0,      3,    10};
    }
    // Returns the first column of the first row. A missing row and a NULL both give an empty
    // string, and a statement that fails to prepare is reported with EXPECT, since ASSERT can't be
    // used in a function that returns a value. Finalizing a null statement does nothing.
    std::string one_text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(store->connection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (st != nullptr && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    std::unique_ptr<StoreHandle> store;
    NativeCloudScope scope;
};

// Each case spoils one aspect of a valid run and names the label of the error it must give, so a
// refusal for a different reason fails the test too.
TEST_F(CloudEnrichment, RunRules) {
    struct Case {
        const char* name;
        std::function<void(ActiveCloudEnrichmentRun&)> change;
        const char* label;
    };
    const Case cases[] = {
        {"without prefix", [](auto& r) { r.source_commit_id = "abc_1"; },
         "active cloud enrichment run"},
        {"pending beyond the rows left",
         [](auto& r) {
             // One of 3 rows is completed, which leaves 2, so three pending ids are one too many.
             r.completed = 1;
             r.pending_record_ids = std::vector<std::string>{"a", "b", "c"};
         },
         "active cloud enrichment scope"},
        {"pending twice",
         [](auto& r) {
             // Two ids fit within the 3 rows left, so the repeat alone is the reason for the
             // refusal.
             r.pending_record_ids = std::vector<std::string>{"a", "a"};
         },
         "active cloud enrichment scope"},
        {"bad pending id", [](auto& r) { r.pending_record_ids = std::vector<std::string>{"a-b"}; },
         "record"},
        {"bad job", [](auto& r) { r.cloud_job_id = ""; }, "job"},
        {"zero total", [](auto& r) { r.total = 0; }, "active cloud enrichment run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new valid run for each case keeps one change from leaking into the next.
        auto r = run();
        c.change(r);
        auto ok = validate_active_cloud_enrichment_run(r);
        ASSERT_FALSE(ok.has_value());
        EXPECT_EQ(ok.error().label(), c.label);
    }
    // The unchanged run must pass, or the refusals above would prove nothing about the changed
    // fields.
    EXPECT_TRUE(validate_active_cloud_enrichment_run(run()).has_value());
    // An absent pending list is written as an explicit null, and the key is not left out.
    EXPECT_NE(active_cloud_enrichment_run_json(run()).find("\"pending_record_ids\":null"),
              std::string::npos);
}

// The runs here share their intent and job ids and differ by source commit id alone, so that id is
// what makes them separate entries.
TEST_F(CloudEnrichment, AtMost64ActiveRuns) {
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(
            put_active_cloud_enrichment_run(*store, run("pjc_" + std::to_string(i))).has_value());
    // The loop stored 63 runs, pjc_0 to pjc_62. This is the 64th and still fits, while the next
    // one, pjc_64, is refused.
    ASSERT_TRUE(put_active_cloud_enrichment_run(*store, run("pjc_63")).has_value());
    EXPECT_EQ(put_active_cloud_enrichment_run(*store, run("pjc_64")).error().label(),
              "active cloud enrichment runs");
    // A full list still accepts a run whose commit id is already stored: it replaces that entry,
    // and the count stays at 64.
    EXPECT_TRUE(put_active_cloud_enrichment_run(*store, run("pjc_5")).has_value()) << "replacing";
    EXPECT_EQ(list_active_cloud_enrichment_runs(*store)->size(), 64u);
}

// An approval that exists under a different scope is an error, while an approval that does not
// exist is a success with an empty optional. Callers have to tell the two apart.
TEST_F(CloudEnrichment, IntentsBelongToTheirScope) {
    auto loaded = load_prepared_cloud_enrichment(*store, scope, "intent_1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    ASSERT_TRUE(loaded->has_value());
    auto epoch = scope;
    // A changed route epoch alone is enough to make the stored approval unusable.
    epoch.route_epoch = 99;
    EXPECT_EQ(load_prepared_cloud_enrichment(*store, epoch, "intent_1").error().kind(),
              StorageErrorKind::AuthorizationRevoked);
    EXPECT_FALSE(load_prepared_cloud_enrichment(*store, scope, "intent_2")->has_value());
}

// A run can be cleared by its job id or by the commit that holds its results. A request that does
// not match returns false without an error and leaves the run in place.
TEST_F(CloudEnrichment, ClearingByJobAndByResultCommit) {
    ASSERT_TRUE(put_active_cloud_enrichment_run(*store, run()).has_value());
    EXPECT_FALSE(clear_cloud_enrichment_run_for_job(*store, scope, "intent_1", "job_2").value());
    EXPECT_FALSE(discard_prepared_cloud_enrichment(*store, scope, "intent_1").value()) << "in use";

    // The scope's job_id is pjc_1, the source commit id of the stored run, and its table and field
    // are the run's own. The three commits therefore differ just in id, source and outcome.
    const std::string commit_sql =
        "INSERT INTO commits (id, workspace_id, actor_id, message, changed_object_ids_json, "
        "created_at_utc_ms, schema_version, source_json, kind_json, scope_json, summary_json) "
        "VALUES ('%ID', 'w', 'sub1', 'm', '[]', 1, 62, '%SOURCE', '\"provider_results_applied\"', "
        "'{\"table_ids\":[\"t1\"],\"field_ids\":[\"f1\"],\"record_sample_ids\":[],\"job_id\":\"pjc_"
        "1\"}', "
        "'{\"rows_added\":0,\"rows_updated\":1,\"rows_deleted\":0,\"fields_added\":0,\"fields_"
        "updated\":0,"
        "\"cells_updated\":1,\"external_calls\":0,\"run_outcome\":\"%OUTCOME\",\"note\":null}')";
    // Fills the three placeholders by their exact lengths, 3, 7 and 8 characters. The source is
    // passed with its JSON quotes, because source_json holds a JSON string.
    auto commit = [&](const std::string& id, const std::string& source,
                      const std::string& outcome) {
        std::string sql = commit_sql;
        sql.replace(sql.find("%ID"), 3, id);
        sql.replace(sql.find("%SOURCE"), 7, source);
        sql.replace(sql.find("%OUTCOME"), 8, outcome);
        exec(sql);
    };
    // The first two commits each miss one condition: c_desktop is completed but not from the cloud
    // worker, and c_running is from the worker but not completed. c_done meets both.
    commit("c_desktop", "\"desktop\"", "completed");
    commit("c_running", "\"cloud_worker\"", "running");
    commit("c_done", "\"cloud_worker\"", "completed");
    EXPECT_FALSE(
        clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_desktop").value());
    EXPECT_FALSE(
        clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_running").value());

    // Inside the caller's transaction the removal waits for the caller's commit.
    exec("BEGIN IMMEDIATE");
    // The call reports true inside the open transaction, yet the rollback brings the run back. If
    // the function committed on its own, the list after the rollback would be empty.
    EXPECT_TRUE(clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_done").value());
    exec("ROLLBACK");
    EXPECT_EQ(list_active_cloud_enrichment_runs(*store)->size(), 1u);
    EXPECT_TRUE(clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_done").value());
    EXPECT_TRUE(list_active_cloud_enrichment_runs(*store)->empty());
    // Clearing on the result commit removes the approval together with the run.
    EXPECT_FALSE(load_prepared_cloud_enrichment(*store, scope, "intent_1")->has_value());
}

// Without a run that names it, an approval can be discarded. A second discard finds nothing and
// returns false, not an error.
TEST_F(CloudEnrichment, UnusedIntentIsDiscardedAlone) {
    EXPECT_TRUE(discard_prepared_cloud_enrichment(*store, scope, "intent_1").value());
    EXPECT_FALSE(discard_prepared_cloud_enrichment(*store, scope, "intent_1").value());
}

// Builds an approval for table t1 with approval time 9, which is later expected as the time of the
// audit event. A test that needs a special body passes it in.
PreparedCloudEnrichmentIntent intent_for(const NativeCloudScope& scope, const std::string& id,
                                         const std::string& field, std::string body = "") {
    // The default body names the same table and field as the approval itself; a body that names
    // another field is refused in ApprovalChecks.
    if (body.empty()) body = R"({"kind":"enrichment","tableId":"t1","fieldId":")" + field + "\"}";
    return PreparedCloudEnrichmentIntent{id, scope, "t1", field, "Enrich", std::move(body), 9};
}

// Recording writes the approval and one audit event. Repeating the identical approval succeeds
// without adding either, and a conflicting one is refused and changes neither count.
TEST_F(CloudEnrichment, RecordingAnApprovalOnce) {
    // Gives "approvals/events". After one recording it is 2/1: intent_1 counts as a row, but the
    // fixture wrote it without an event.
    const auto rows_and_events = [&] {
        return one_text("SELECT (SELECT count(*) FROM storage_metadata WHERE key LIKE 'prepared_cloud_enrichment:%') "
                        "|| '/' || (SELECT count(*) FROM audit_events WHERE action_json = '\"ProviderRunApproved\"')");
    };
    const auto intent = intent_for(scope, "intent_2", "f2");
    ASSERT_TRUE(record_prepared_cloud_enrichment_intent(*store, intent));
    EXPECT_EQ(rows_and_events(), "2/1");
    // The intent id serves as both request id and approval id, and the event takes its time from
    // the approval, 9, not from the clock.
    EXPECT_EQ(one_text("SELECT request_id || ' ' || approval_id || ' ' || actor_id || ' ' || object_ids_json || ' ' "
                       "|| egress_fields_json || ' ' || created_at_utc_ms FROM audit_events"),
              "intent_2 intent_2 sub1 [\"t1\",\"f2\"] [\"f2\"] 9");
    // Stored with its body as bytes, and read back the same.
    EXPECT_EQ(one_text("SELECT json_extract(value, '$.serialized_body[0]') FROM storage_metadata WHERE key = "
                       "'prepared_cloud_enrichment:intent_2'"),
              "123");
    auto listed = list_prepared_cloud_enrichment_intents(*store);
    ASSERT_TRUE(listed) << listed.error();
    // The list holds intent_1, whose body was stored as a JSON string, and intent_2, whose body is
    // an array of bytes. The reader has to accept both forms.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[1].serialized_body, intent.serialized_body);
    EXPECT_TRUE(native_cloud_scope_eq((*listed)[1].scope, scope));

    ASSERT_TRUE(record_prepared_cloud_enrichment_intent(*store, intent)) << "the same approval again";
    EXPECT_EQ(rows_and_events(), "2/1");

    struct Case {
        const char* name;
        PreparedCloudEnrichmentIntent intent;
    };
    auto relabelled = intent;
    relabelled.label = "Other";
    // This body names the same table and field under other key spellings. It still counts as a
    // different approval, because the text differs.
    auto rebodied = intent_for(scope, "intent_2", "f2", R"({"kind":"enrichment","table_id":"t1","field_id":"f2"})");
    const Case refused[] = {
        {"the same id with another label", relabelled},
        {"the same id with another body", rebodied},
        {"another id for the same column", intent_for(scope, "intent_3", "f2")},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(record_prepared_cloud_enrichment_intent(*store, c.intent).error(),
                  model::StorageError::invalid_value("unresolved cloud enrichment intent"))
            << c.name;
    }
    // A column already run in the cloud takes no second approval.
    ASSERT_TRUE(put_active_cloud_enrichment_run(
        *store, ActiveCloudEnrichmentRun{"intent_x", "job_x", "pjc_x", "t1", "f9", std::nullopt, "Enrich", 0, 3, 10}));
    // The run on t1/f9 belongs to intent_x, which has no stored approval, so the active run alone
    // blocks the column.
    EXPECT_EQ(record_prepared_cloud_enrichment_intent(*store, intent_for(scope, "intent_9", "f9")).error(),
              model::StorageError::invalid_value("unresolved cloud enrichment intent"));
    EXPECT_EQ(rows_and_events(), "2/1");
}

// The approval is refused once 64 are unresolved: prepared intents and runs without one.
TEST_F(CloudEnrichment, At64UnresolvedApprovalsNoMore) {
    // Records intent_2 to intent_64, which is 63 approvals; with intent_1 from SetUp that makes
    // 64. Each takes its own field, since a second approval for the same column would be refused
    // for that reason instead.
    for (int i = 2; i <= 64; ++i) {
        const auto n = std::to_string(i);
        ASSERT_TRUE(record_prepared_cloud_enrichment_intent(*store, intent_for(scope, "intent_" + n, "f" + n))) << i;
    }
    EXPECT_EQ(record_prepared_cloud_enrichment_intent(*store, intent_for(scope, "intent_65", "f65")).error(),
              model::StorageError::invalid_value("unresolved cloud enrichment intent"));
    EXPECT_EQ(list_prepared_cloud_enrichment_intents(*store)->size(), 64u);
}

// Calls the validation without recording, so the cases can reuse intent_2 and f2 without
// colliding. A case with no error must be accepted.
TEST_F(CloudEnrichment, ApprovalChecks) {
    const std::string head = R"({"kind":"enrichment","tableId":"t1","fieldId":"f2")";
    // Makes a valid body of exactly `size` bytes: the head, then size - head - 1 spaces, then the
    // closing brace. The spaces are legal JSON whitespace, so just the length separates 16,384
    // from 16,385. The size must be larger than the head, or the subtraction wraps.
    const auto padded = [&](std::size_t size) { return head + std::string(size - head.size() - 1, ' ') + "}"; };
    auto other_scope = scope;
    other_scope.instance_id = "inst2";
    struct Case {
        const char* name;
        PreparedCloudEnrichmentIntent intent;
        std::optional<model::StorageError> error;
    };
    auto late = intent_for(scope, "intent_2", "f2");
    late.approved_at_ms = 0;
    auto blank = intent_for(scope, "intent_2", "f2");
    blank.label = "   ";
    const Case cases[] = {
        {"16,384 bytes of body", intent_for(scope, "intent_2", "f2", padded(16384)), std::nullopt},
        {"16,385 bytes of body", intent_for(scope, "intent_2", "f2", padded(16385)),
         model::StorageError::invalid_value("prepared cloud enrichment intent")},
        {"another kind", intent_for(scope, "intent_2", "f2", R"({"kind":"import","tableId":"t1","fieldId":"f2"})"),
         model::StorageError::invalid_value("prepared cloud enrichment body")},
        {"another field in the body", intent_for(scope, "intent_2", "f2", R"({"kind":"enrichment","tableId":"t1","fieldId":"f3"})"),
         model::StorageError::invalid_value("prepared cloud enrichment body")},
        {"not JSON", intent_for(scope, "intent_2", "f2", "{"), model::StorageError::invalid_value("prepared cloud enrichment body")},
        {"another instance", intent_for(other_scope, "intent_2", "f2"),
         model::StorageError::invalid_value("prepared cloud enrichment intent")},
        {"no approval time", late, model::StorageError::invalid_value("utc timestamp millis")},
        {"a blank label", blank, model::StorageError::invalid_value("prepared cloud enrichment intent")},
        {"a bad intent id", intent_for(scope, "intent-2", "f2"), model::StorageError::invalid_value("intent")},
    };
    for (const auto& c : cases) {
        auto got = validate_prepared_cloud_enrichment_intent(*store, c.intent);
        if (!c.error) {
            EXPECT_TRUE(got) << c.name << ": " << got.error();
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        // Compares the whole error, so a case refused by a different check than the one intended
        // fails.
        EXPECT_EQ(got.error(), *c.error) << c.name << ": " << got.error();
    }
}

// These checks look at the group value alone, so no store is opened.
TEST(CloudRunGroups, ChecksAndRows) {
    // Gives n different ids, such as r0, r1 and r2 for n = 3.
    const auto ids = [](const char* prefix, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    };
    struct Case {
        const char* name;
        ActiveCloudRunGroup group;
        std::optional<model::StorageError> error;
    };
    // The limit of 10,000 counts records over all fields of a group: 6000 + 4000 passes and 6000 +
    // 4001 does not. Both lists start at r0, so the passing case also shows that a record may
    // appear under two fields, though not twice under one.
    const Case cases[] = {
        {"an empty group", {"g1", "t1", "Run", {}}, std::nullopt},
        {"10,000 records", {"g1", "t1", "Run", {{"f1", ids("r", 6000)}, {"f2", ids("r", 4000)}}}, std::nullopt},
        {"10,001 records", {"g1", "t1", "Run", {{"f1", ids("r", 6000)}, {"f2", ids("r", 4001)}}},
         model::StorageError::invalid_value("active cloud run group rows")},
        {"a record twice in one field", {"g1", "t1", "Run", {{"f1", {"r1", "r1"}}}},
         model::StorageError::invalid_value("active cloud run group rows")},
        {"a bad group id", {"g-1", "t1", "Run", {}}, model::StorageError::invalid_value("group")},
        {"a blank label", {"g1", "t1", " ", {}}, model::StorageError::invalid_value("active cloud run group")},
        {"a bad field id", {"g1", "t1", "Run", {{"f 1", {"r1"}}}}, model::StorageError::invalid_value("field")},
        {"a bad record id", {"g1", "t1", "Run", {{"f1", {"r.1"}}}}, model::StorageError::invalid_value("record")},
    };
    for (const auto& c : cases) {
        auto got = validate_active_cloud_run_group(c.group);
        if (!c.error) {
            EXPECT_TRUE(got) << c.name;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), *c.error) << c.name;
    }

    // The key f1 is given twice on purpose. The later value wins, so r1 is gone and f1 holds r4
    // alone.
    auto doc = platform::json::parse_document(R"({"f1":["r1"],"f2":["r2","r3"],"f1":["r4"]})");
    ASSERT_TRUE(doc);
    auto rows = read_cloud_run_group_rows(platform::json::Reader(doc->value, platform::json::Source::Tree));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (CloudRunGroupRows{{"f1", {"r4"}}, {"f2", {"r2", "r3"}}}));
    // Record ids must be strings; a number in the list makes the whole read fail.
    auto bad = platform::json::parse(R"({"f1":[1]})").value();
    EXPECT_FALSE(read_cloud_run_group_rows(platform::json::Reader(bad, platform::json::Source::Tree)));
}

}  // namespace
}  // namespace zevadev::storage
