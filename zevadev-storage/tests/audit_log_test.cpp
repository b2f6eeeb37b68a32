/*
 * Exercises the audit log against a real in-memory SQLite store: which events are accepted, how
 * they are stored and decoded, and how they are listed. Tests start from one valid event made by
 * the fixture and change only the fields they are about. Some then go around the storage functions
 * with plain SQL, to count rows, to spoil a stored value or to turn the store into a cloud-bound
 * one. The event's workspace has to match the store it goes to, so the fixture takes the id from
 * the open store.
 */
#include "zevadev/storage/audit_log.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>

#include "registry_test_util.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {
namespace {

using model::StorageErrorKind;

class AuditLog : public ::testing::Test {
protected:
    // Each test gets its own empty store, so row counts start from zero.
    void SetUp() override { store = std::make_unique<StoreHandle>(open_in_memory_store().value()); }
    // This event passes validation as it stands, with no object ids, egress fields, approval id or
    // commit id set. A rule case that changes one field can therefore only fail because of that
    // field.
    AuditEvent event() {
        AuditEvent e;
        e.actor_id = "user_1";
        e.workspace_id = store->workspace_id();
        e.capability = AuditCapability::Import;
        e.action = AuditAction::ImportApplied;
        e.decision = AuditDecision::Approved;
        e.request_id = "req_1";
        e.created_at_utc_ms = 1000;
        e.redacted_metadata_json = R"({"note":"ok"})";
        return e;
    }
    std::int64_t rows() {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(store->connection(), "SELECT count(*) FROM audit_events", -1, &stmt,
                           nullptr);
        sqlite3_step(stmt);
        auto n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }
    std::unique_ptr<StoreHandle> store;
};

TEST_F(AuditLog, EventRulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(AuditEvent&)> change;
        const char* expected;  // "" for accepted
    };
    // The metadata sizes count the wrapping: {"n":" is 6 bytes and "} is 2, so 4088 letters make
    // exactly 4096 bytes, which is accepted, and 4089 make 4097, which is not. "Api_Key" is
    // refused for its name even though its value is just a number, while the string in the array
    // case is refused for its content, one level down.
    const Case cases[] = {
        {"64 object ids", [](AuditEvent& e) { e.object_ids.assign(64, "r"); }, ""},
        {"65 object ids", [](AuditEvent& e) { e.object_ids.assign(65, "r"); },
         "InvalidValue audit object"},
        {"bad egress field", [](AuditEvent& e) { e.egress_fields = {"a-b"}; },
         "InvalidValue audit egress field"},
        {"key that lowercases to a marker",
         [](AuditEvent& e) { e.redacted_metadata_json = R"({"Api_Key":1})"; },
         "InvalidValue audit metadata"},
        {"secret string in an array",
         [](AuditEvent& e) { e.redacted_metadata_json = R"({"a":["Bearer x"]})"; },
         "InvalidValue audit metadata"},
        {"number value", [](AuditEvent& e) { e.redacted_metadata_json = R"({"count":3})"; }, ""},
        {"array metadata", [](AuditEvent& e) { e.redacted_metadata_json = "[]"; },
         "InvalidValue audit metadata"},
        {"metadata of 4096 bytes",
         [](AuditEvent& e) {
             e.redacted_metadata_json = "{\"n\":\"" + std::string(4088, 'x') + "\"}";
         },
         ""},
        {"metadata of 4097 bytes",
         [](AuditEvent& e) {
             e.redacted_metadata_json = "{\"n\":\"" + std::string(4089, 'x') + "\"}";
         },
         "InvalidValue audit metadata"},
        {"empty approval id", [](AuditEvent& e) { e.approval_id = ""; },
         "InvalidValue audit reference"},
        {"time 0", [](AuditEvent& e) { e.created_at_utc_ms = 0; },
         "InvalidValue utc timestamp millis"},
        {"blank request", [](AuditEvent& e) { e.request_id = "  "; }, "EmptyValue request"},
        {"blank actor", [](AuditEvent& e) { e.actor_id = " "; }, "EmptyValue actor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = event();
        c.change(e);
        auto ok = validate_audit_event(e);
        // An accepted event gives an empty string, and a refused one gives the kind and the label
        // joined by a space, so one comparison covers both outcomes.
        std::string got =
            ok ? "" : std::string(ok.error().kind_name()) + " " + std::string(ok.error().label());
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(AuditLog, RecordedEventsReadBackAndCountImports) {
    auto e = event();
    e.object_ids = {"a", "b"};
    e.commit_id = "c1";
    ASSERT_TRUE(record_audit_event(*store, e).has_value());
    // The same event goes in a second time through the other entry point, and a repeated request
    // id is no reason to refuse it.
    ASSERT_TRUE(record_store_audit_event(*store, e).has_value());
    EXPECT_TRUE(import_already_applied(*store, "req_1", 2).value());
    EXPECT_FALSE(import_already_applied(*store, "req_1", 3).value());
    // A request that was never recorded does not count as applied, even when the number asked for
    // is 0.
    EXPECT_FALSE(import_already_applied(*store, "req_2", 0).value());

    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        store->connection(),
        "SELECT actor_id, workspace_id, capability_json, action_json, object_ids_json, "
        "egress_fields_json, approval_id, decision_json, request_id, commit_id, "
        "created_at_utc_ms, redacted_metadata_json FROM audit_events LIMIT 1",
        -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The statement must already stand on a row. Decoding happens before the finalize, and the
    // checks after it use the decoded event, not the statement.
    auto back = read_audit_event_row(stmt);
    sqlite3_finalize(stmt);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->object_ids, e.object_ids);
    EXPECT_EQ(back->commit_id, "c1");
    EXPECT_FALSE(back->approval_id.has_value());
    EXPECT_EQ(back->action, AuditAction::ImportApplied);

    // The stored spelling is exact: "approved" in lower case is not a known decision. Reading such
    // a row has to fail with StorageFailed and not fall back to some other decision.
    sqlite3_exec(store->connection(), "UPDATE audit_events SET decision_json = '\"approved\"'",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(
        store->connection(),
        "SELECT actor_id, workspace_id, capability_json, action_json, object_ids_json, "
        "egress_fields_json, approval_id, decision_json, request_id, commit_id, "
        "created_at_utc_ms, redacted_metadata_json FROM audit_events LIMIT 1",
        -1, &stmt, nullptr);
    sqlite3_step(stmt);
    EXPECT_EQ(read_audit_event_row(stmt).error().kind(), StorageErrorKind::StorageFailed);
    sqlite3_finalize(stmt);
}

TEST_F(AuditLog, EventsOfAnActionNewestFirst) {
    auto e = event();
    e.action = AuditAction::AgentToolExecuted;
    // The times go in as 5, 9, 7, so neither insertion order nor its reverse would pass as newest
    // first.
    for (auto [time, session] : {std::pair{5, "s1"}, std::pair{9, "s2"}, std::pair{7, "s1"}}) {
        e.created_at_utc_ms = time;
        e.redacted_metadata_json =
            std::string("{\"session\":\"") + session + "\",\"server\":\"x\"}";
        ASSERT_TRUE(record_audit_event(*store, e).has_value());
    }
    auto all =
        list_audit_events(*store, AuditAction::AgentToolExecuted, std::nullopt, std::nullopt, 10)
            .value();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].created_at_utc_ms, 9);
    // The session and server filters have to apply before the limit. The newest row is time 9 of
    // s2, so limiting to 1 first would leave nothing for s1; filtering first leaves 7 and 5, and
    // the limit keeps 7.
    auto s1 = list_audit_events(*store, AuditAction::AgentToolExecuted, "s1", "x", 1).value();
    ASSERT_EQ(s1.size(), 1u);
    EXPECT_EQ(s1[0].created_at_utc_ms, 7);
    EXPECT_TRUE(
        list_audit_events(*store, AuditAction::ImportApplied, std::nullopt, std::nullopt, 10)
            ->empty());
}

TEST_F(AuditLog, BatchIsAllOrNothing) {
    auto bad = event();
    bad.created_at_utc_ms = 0;
    // The invalid event stands between two valid ones, so a batch that stopped at the failure and
    // kept what came before would leave one row instead of none.
    EXPECT_FALSE(record_audit_events(*store, {event(), bad, event()}).has_value());
    EXPECT_EQ(rows(), 0);
    // Two identical events give two rows; the log does not merge duplicates.
    ASSERT_TRUE(record_audit_events(*store, {event(), event()}).has_value());
    EXPECT_EQ(rows(), 2);
    auto other = event();
    other.workspace_id = "ws_other";
    EXPECT_EQ(record_store_audit_event(*store, other).error().kind(),
              StorageErrorKind::AuthorizationRevoked);
}

TEST_F(AuditLog, CloudBoundStoreAcceptsEventsOnlyAsALocalCache) {
    sqlite3* db = store->connection();
    auto scope = storage::testing::sample_scope("cw1", "inst1");
    // These rows bind the store to cloud workspace cw1, first with the cloud as the primary copy.
    std::string sql =
        "INSERT INTO workspaces VALUES ('cw1', 'C', 'inst1', 1);"
        "INSERT INTO storage_metadata VALUES ('native_cloud_scope_v1', '" +
        native_cloud_scope_json(scope) +
        "');"
        "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('cw1', "
        "'cloud_primary');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    auto e = event();
    e.workspace_id = "cw1";
    EXPECT_EQ(append_audit_event(db, e).error().kind(), StorageErrorKind::AuthorizationRevoked);
    // Only the data mode changes between the two appends, so it alone decides that the second one
    // is accepted.
    sqlite3_exec(db, "UPDATE sync_workspace_state SET data_mode = 'local_cache'", nullptr, nullptr,
                 nullptr);
    EXPECT_TRUE(append_audit_event(db, e).has_value());
}

}  // namespace
}  // namespace zevadev::storage
