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

class CloudEnrichment : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<StoreHandle>(open_in_memory_store().value());
        scope = sample_scope(store->workspace_id(), "inst1");
        exec("UPDATE workspaces SET instance_id = 'inst1'");
        put_intent("intent_1");
    }
    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(store->connection(), sql.c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sql;
    }
    void put_intent(const std::string& id, const NativeCloudScope* with = nullptr) {
        std::string body = R"({\"kind\":\"enrichment\",\"tableId\":\"t1\",\"field_id\":\"f1\"})";
        std::string value = "{\"intent_id\":\"" + id +
                            "\",\"scope\":" + native_cloud_scope_json(with ? *with : scope) +
                            ",\"table_id\":\"t1\",\"field_id\":\"f1\",\"label\":\"Enrich\","
                            "\"serialized_body\":\"" +
                            body + "\",\"approved_at_ms\":5}";
        ASSERT_TRUE(put_metadata(store->connection(), "prepared_cloud_enrichment:" + id, value)
                        .has_value());
    }
    ActiveCloudEnrichmentRun run(const std::string& commit = "pjc_1") {
        return ActiveCloudEnrichmentRun{"intent_1",   "job_1",  commit, "t1", "f1",
                                        std::nullopt, "Enrich", 0,      3,    10};
    }
    std::unique_ptr<StoreHandle> store;
    NativeCloudScope scope;
};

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
             r.completed = 1;
             r.pending_record_ids = std::vector<std::string>{"a", "b", "c"};
         },
         "active cloud enrichment scope"},
        {"pending twice",
         [](auto& r) {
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
        auto r = run();
        c.change(r);
        auto ok = validate_active_cloud_enrichment_run(r);
        ASSERT_FALSE(ok.has_value());
        EXPECT_EQ(ok.error().label(), c.label);
    }
    EXPECT_TRUE(validate_active_cloud_enrichment_run(run()).has_value());
    EXPECT_NE(active_cloud_enrichment_run_json(run()).find("\"pending_record_ids\":null"),
              std::string::npos);
}

TEST_F(CloudEnrichment, AtMost64ActiveRuns) {
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(
            put_active_cloud_enrichment_run(*store, run("pjc_" + std::to_string(i))).has_value());
    ASSERT_TRUE(put_active_cloud_enrichment_run(*store, run("pjc_63")).has_value());
    EXPECT_EQ(put_active_cloud_enrichment_run(*store, run("pjc_64")).error().label(),
              "active cloud enrichment runs");
    EXPECT_TRUE(put_active_cloud_enrichment_run(*store, run("pjc_5")).has_value()) << "replacing";
    EXPECT_EQ(list_active_cloud_enrichment_runs(*store)->size(), 64u);
}

TEST_F(CloudEnrichment, IntentsBelongToTheirScope) {
    auto loaded = load_prepared_cloud_enrichment(*store, scope, "intent_1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    ASSERT_TRUE(loaded->has_value());
    auto epoch = scope;
    epoch.route_epoch = 99;
    EXPECT_EQ(load_prepared_cloud_enrichment(*store, epoch, "intent_1").error().kind(),
              StorageErrorKind::AuthorizationRevoked);
    EXPECT_FALSE(load_prepared_cloud_enrichment(*store, scope, "intent_2")->has_value());
}

TEST_F(CloudEnrichment, ClearingByJobAndByResultCommit) {
    ASSERT_TRUE(put_active_cloud_enrichment_run(*store, run()).has_value());
    EXPECT_FALSE(clear_cloud_enrichment_run_for_job(*store, scope, "intent_1", "job_2").value());
    EXPECT_FALSE(discard_prepared_cloud_enrichment(*store, scope, "intent_1").value()) << "in use";

    const std::string commit_sql =
        "INSERT INTO commits (id, workspace_id, actor_id, message, changed_object_ids_json, "
        "created_at_utc_ms, schema_version, source_json, kind_json, scope_json, summary_json) "
        "VALUES ('%ID', 'w', 'sub1', 'm', '[]', 1, 62, '%SOURCE', '\"provider_results_applied\"', "
        "'{\"table_ids\":[\"t1\"],\"field_ids\":[\"f1\"],\"record_sample_ids\":[],\"job_id\":\"pjc_"
        "1\"}', "
        "'{\"rows_added\":0,\"rows_updated\":1,\"rows_deleted\":0,\"fields_added\":0,\"fields_"
        "updated\":0,"
        "\"cells_updated\":1,\"external_calls\":0,\"run_outcome\":\"%OUTCOME\",\"note\":null}')";
    auto commit = [&](const std::string& id, const std::string& source,
                      const std::string& outcome) {
        std::string sql = commit_sql;
        sql.replace(sql.find("%ID"), 3, id);
        sql.replace(sql.find("%SOURCE"), 7, source);
        sql.replace(sql.find("%OUTCOME"), 8, outcome);
        exec(sql);
    };
    commit("c_desktop", "\"desktop\"", "completed");
    commit("c_running", "\"cloud_worker\"", "running");
    commit("c_done", "\"cloud_worker\"", "completed");
    EXPECT_FALSE(
        clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_desktop").value());
    EXPECT_FALSE(
        clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_running").value());

    // Inside the caller's transaction the removal waits for the caller's commit.
    exec("BEGIN IMMEDIATE");
    EXPECT_TRUE(clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_done").value());
    exec("ROLLBACK");
    EXPECT_EQ(list_active_cloud_enrichment_runs(*store)->size(), 1u);
    EXPECT_TRUE(clear_cloud_enrichment_run_on_commit(*store, scope, "intent_1", "c_done").value());
    EXPECT_TRUE(list_active_cloud_enrichment_runs(*store)->empty());
    EXPECT_FALSE(load_prepared_cloud_enrichment(*store, scope, "intent_1")->has_value());
}

TEST_F(CloudEnrichment, UnusedIntentIsDiscardedAlone) {
    EXPECT_TRUE(discard_prepared_cloud_enrichment(*store, scope, "intent_1").value());
    EXPECT_FALSE(discard_prepared_cloud_enrichment(*store, scope, "intent_1").value());
}

}  // namespace
}  // namespace zevadev::storage
