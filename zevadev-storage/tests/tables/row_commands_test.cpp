/*
 * Runs add_row, delete_rows and insert_row_with_commit against an EncryptedStore and then reads
 * the tables with plain SQL, so stored state is checked along with the returned value. Tests seed
 * rows through add_records, which empties the sync outbox, so operations found there later come
 * from the command under test. Refused calls are told apart by the label of their error, and the
 * row counts read afterwards show that they changed nothing. Tests about sync set the workspace
 * mode before they create the table.
 */
#include "zevadev/storage/tables/row_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "table_store_fixture.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/tables/records.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using testing::EncryptedStore;
using testing::one;
using testing::rows;

// The mode is placed between the quotes as it stands, so pass a plain word without a quote
// character.
void set_mode(EncryptedStore& s, const char* mode) {
    testing::exec(s.db(), std::string("INSERT INTO sync_workspace_state (workspace_id, data_mode) "
                                      "VALUES ('cw1', '") +
                              mode + "')");
}

// Seeds n records at positions 0 to n-1 and returns their ids, so ids[i] is the record at position
// i. The zero-padded number keeps text order equal to position order: record_0002 sorts before
// record_0010.
std::vector<std::string> add_records(EncryptedStore& s, const TableDefinition& table, int n) {
    std::vector<std::string> ids;
    // One transaction around the loop spares a separate commit for each row.
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    for (int i = 0; i < n; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "record_%04d", i);
        EXPECT_TRUE(insert_record(s.db(), id, table.id, i, 1, true));
        ids.push_back(id);
    }
    testing::exec(s.db(), "COMMIT");
    // Also drops whatever was queued before this call, such as by creating the table.
    testing::exec(s.db(), "DELETE FROM sync_outbox");
    return ids;
}

// Reads records of all tables in the store, since the query has no table filter.
std::vector<std::vector<std::string>> positions(EncryptedStore& s) {
    return rows(s.db(), "SELECT id, position FROM local_records ORDER BY position");
}

TEST(AddRow, AppendsWithCellsAndSurvivesReopening) {
    EncryptedStore s;
    model::FormulaDefinition formula;
    formula.expression = "1";
    auto table = testing::make_table(s.store(), "Leads",
                                     {Field{"field_f", "f", "F", FieldType::formula(formula)}});
    // The test needs this to be a field that takes text; field_f, the formula field passed in
    // above, is refused further down.
    const std::string name = table.fields[0].id;
    add_records(s, table, 2);

    auto empty = add_row(s.store(), table.id, {});
    ASSERT_TRUE(empty) << empty.error();
    // rfind with start 0 can match at index 0 alone, which makes this a prefix check.
    EXPECT_EQ(empty->rfind("record_", 0), 0u);
    // The same field is given twice; the last value wins, so "later" is what gets stored.
    auto filled = add_row(s.store(), table.id,
                          {{name, CellValue::text("first")}, {name, CellValue::text("later")}});
    ASSERT_TRUE(filled) << filled.error();
    s.reopen();
    // The seeded rows hold positions 0 and 1, so the two added rows get 2 and 3.
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_records WHERE id = '" + *empty + "'"), "2");
    EXPECT_EQ(one(s.db(),
                  "SELECT position || json(d.fields) FROM local_records r JOIN "
                  "local_record_data d ON d.record_id = r.id WHERE r.id = '" +
                      *filled + "'"),
              "3{\"" + name + "\":\"later\"}");
    EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
              "4,4");
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());

    // Taken before the refused calls and compared after them, to show that a refusal leaves no
    // commit behind.
    const std::string commits = one(s.db(), "SELECT COUNT(*) FROM commits");
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::pair<std::string, CellValue>> cells;
        const char* label;
    };
    for (const auto& c :
         {Case{"formula cell", table.id, {{"field_f", CellValue::text("x")}}, "field"},
          Case{"unknown field", table.id, {{"field_x", CellValue::text("x")}}, "field"},
          Case{"bad table id", "table-1", {}, "table"}}) {
        SCOPED_TRACE(c.name);
        auto result = add_row(s.store(), c.table, c.cells);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().label(), c.label);
    }
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM commits"), commits);
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_records"), "4");
}

TEST(AddRow, ARowAddedSinceThePositionWasReadFailsTheInsert) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    add_records(s, table, 2);
    CommitScope scope;
    scope.table_ids = {table.id};
    auto commit = prepare_desktop_commit(s.store(), false, "Add row", CommitKind::manual_edit_batch,
                                         scope, {}, false)
                      .value();
    // Positions 0 and 1 are taken, so the 1 passed below stands for a next position read when the
    // table held one row. The insert must fail instead of giving two rows the same position.
    NewRecord record{"record_late", table.id, {}};
    auto stale = insert_row_with_commit(s.store(), s.store().workspace_id(), record, 1, commit, {});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().label(), "record position");
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_records"), "2");
}

TEST(AddRow, SyncedWorkspaceQueuesOneCellsOperation) {
    EncryptedStore s;
    set_mode(s, "cloud_primary");
    auto table = testing::make_table(s.store(), "Leads");
    // Clears what the setup queued, so the single operation expected below belongs to add_row.
    testing::exec(s.db(), "DELETE FROM sync_outbox");
    auto id = add_row(s.store(), table.id, {{table.fields[0].id, CellValue::text("Ada")}});
    ASSERT_TRUE(id);
    auto outbox = rows(s.db(),
                       "SELECT json_extract(payload_json, '$.payload.kind'), payload_json "
                       "FROM sync_outbox");
    // An ASSERT, because the lines after it index into the result.
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0][0], "upsert_cells");
    EXPECT_NE(outbox[0][1].find(*id), std::string::npos);
}

TEST(DeleteRows, ClosesGapsInOldOrder) {
    // Both lists hold indexes into the seeded ids, with kept in the old order. Deleting {1} leaves
    // record_0000 at 0 and moves record_0002 from 2 to 1. The case {2, 0} shows that the ids may
    // come in any order.
    struct Case {
        const char* name;
        std::vector<int> deleted;
        std::vector<int> kept;
    };
    for (const auto& c : {Case{"first", {0}, {1, 2}}, Case{"middle", {1}, {0, 2}},
                          Case{"last", {2}, {0, 1}}, Case{"first and last", {2, 0}, {1}}}) {
        SCOPED_TRACE(c.name);
        // A fresh store per case, since each delete changes the rows the next case would start
        // from.
        EncryptedStore s;
        auto table = testing::make_table(s.store(), "Leads");
        auto ids = add_records(s, table, 3);
        std::vector<std::string> gone;
        for (int i : c.deleted) gone.push_back(ids[i]);
        auto result = delete_rows(s.store(), table.id, gone);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->deleted, c.deleted.size());
        s.reopen();
        std::vector<std::vector<std::string>> expected;
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            expected.push_back({ids[c.kept[k]], std::to_string(k)});
        }
        EXPECT_EQ(positions(s), expected);
        // next_position shrinks with the count: one delete out of three rows gives "2,2".
        EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
                  std::to_string(c.kept.size()) + "," + std::to_string(c.kept.size()));
    }
}

TEST(DeleteRows, RefusesBadListsAndForeignRecords) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    auto ids = add_records(s, table, 2);
    auto other = testing::make_table(s.store(), "Other");
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert_record(s.db(), "record_other", other.id, 0, 1, true));
    testing::exec(s.db(), "COMMIT");
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        const char* label;
    };
    // The last three lists start with a valid id, so they also show that one bad entry refuses the
    // whole call and ids[0] stays.
    for (const auto& c : {Case{"empty", {}, "records"}, Case{"twice", {ids[0], ids[0]}, "record"},
                          Case{"unknown", {ids[0], "record_zz"}, "record"},
                          Case{"other table", {ids[0], "record_other"}, "record table"}}) {
        SCOPED_TRACE(c.name);
        auto result = delete_rows(s.store(), table.id, c.ids);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().label(), c.label);
    }
    // Two rows of the first table plus the one in the other table.
    EXPECT_EQ(positions(s).size(), 3u);
}

TEST(DeleteRows, SyncOperationsInGroupsOfOneHundredAndAnAuditOfTheRealSource) {
    EncryptedStore s;
    set_mode(s, "local_cache");
    auto table = testing::make_table(s.store(), "Leads");
    auto ids = add_records(s, table, 250);
    auto result = delete_rows(s.store(), table.id, ids);
    ASSERT_TRUE(result) << result.error();
    auto outbox = rows(s.db(),
                       "SELECT id, json_array_length(payload_json, '$.payload.record_ids'), "
                       "json_extract(payload_json, '$.parent_commit_id') FROM sync_outbox "
                       "ORDER BY rowid");
    // 250 ids split into 100, 100 and 50.
    ASSERT_EQ(outbox.size(), 3u);
    EXPECT_EQ(outbox[0][1], "100");
    EXPECT_EQ(outbox[2][1], "50");
    // Operation suffixes count from 0, so the third one ends in _op2.
    EXPECT_EQ(outbox[2][0], result->commit_id + "_op2");
    // Operations form a chain: each later one names the operation before it as its parent, here
    // the third naming the second.
    EXPECT_EQ(outbox[2][2], outbox[1][0]);
    EXPECT_EQ(one(s.db(), "SELECT record_count FROM local_table_stats"), "0");

    auto audit = rows(s.db(),
                      "SELECT json_extract(action_json, '$'), json_array_length(object_ids_json), "
                      "redacted_metadata_json, request_id FROM audit_events");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0][0], "CommitWritten");
    // The audit event lists just 64 of the 250 ids; the full number is in the metadata's count.
    EXPECT_EQ(audit[0][1], "64");
    // Compared as exact text, so the order of the keys matters too.
    EXPECT_EQ(audit[0][2],
              R"({"source":"ui","op":"delete_rows","table_id":")" + table.id + R"(","count":250})");
    EXPECT_EQ(audit[0][3].rfind("ui_delete_rows_", 0), 0u);

    // The same delete made by an agent is audited as the agent's tool call.
    EncryptedStore agent_store;
    auto agent_table = testing::make_table(agent_store.store(), "Leads");
    auto agent_ids = add_records(agent_store, agent_table, 1);
    model::AttributionSource agent;
    agent.kind = model::AttributionSource::Kind::Agent;
    // delete_rows takes no attribution argument and picks it up from this scope, which must
    // therefore still be alive during the call.
    model::AttributionScope scope(model::Attribution::make("user_1", agent));
    ASSERT_TRUE(delete_rows(agent_store.store(), agent_table.id, agent_ids));
    EXPECT_EQ(
        one(agent_store.db(),
            "SELECT json_extract(action_json, '$') || '|' || json_extract(redacted_metadata_json, "
            "'$.source') FROM audit_events"),
        "AgentToolExecuted|agent");
}

}  // namespace
}  // namespace zevadev::storage
