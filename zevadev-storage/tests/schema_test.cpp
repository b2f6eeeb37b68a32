// Rules the version-62 schema enforces by itself: constraints, cascades and guard triggers.

#include <gtest/gtest.h>

#include <string>

#include "test_db.hpp"

namespace zevadev::storage {
namespace {

using testing::TestDb;

// Each test gets its own database, brought to version 62 and seeded by SetUp, so a test may delete
// or break rows without touching the others. The assertions lean on the seeded ids and counts, so
// changing the seed means checking every expected number below.
class Schema : public ::testing::Test {
protected:
    // Parents are inserted before the rows that name them: workspaces, tables, fields, records,
    // then record data, views and threads. Both tables belong to ws_1, while ws_2 owns none, which
    // gives the tests a wrong workspace to point at. Record data starts as '{}' because non-empty
    // cells are refused outside the search owner bracket.
    void SetUp() override {
        db.migrate_to(62);
        db.exec(R"sql(
            INSERT INTO workspaces VALUES ('ws_1', 'W', NULL, 1), ('ws_2', 'Other', NULL, 1);
            INSERT INTO local_tables VALUES ('t1', 'ws_1', 'T', 1, 1), ('t2', 'ws_1', 'U', 1, 1);
            INSERT INTO local_fields (id, table_id, key, label, field_type_json, position,
                created_at_utc_ms, updated_at_utc_ms)
            VALUES ('f1', 't1', 'a', 'A', '"Text"', 0, 1, 1),
                   ('f2', 't1', 'b', 'B', '"Text"', 1, 1, 1);
            INSERT INTO local_records VALUES ('r1', 't1', 0, 1, 1), ('r2', 't1', 1, 1, 1),
                                             ('u1', 't2', 0, 1, 1);
            INSERT INTO local_record_data VALUES ('r1', 't1', '{}', 1), ('r2', 't1', '{}', 1),
                                                 ('u1', 't2', '{}', 1);
            INSERT INTO local_table_views VALUES ('view_default_t1', 't1', 'Default', 1,
                '{"root":{"combinator":"and","items":[]}}', '{"keys":[]}', 1, 1);
            INSERT INTO local_view_columns VALUES ('t1', 'view_default_t1', 'f1', 100, 1, 0, 1),
                                                  ('t1', 'view_default_t1', 'f2', 100, 1, 1, 1);
            INSERT INTO agent_threads VALUES ('th', 'ws_1', 'codex', NULL, 'Title', 'active', '{}', 1, 1);
            INSERT INTO agent_events VALUES ('ev', 'th', 0, 'permission', NULL, '{}', NULL, 1);
        )sql");
    }

    // Writes cells the way the store's writers do: inside the search owner bracket, with the
    // index entries kept in step.
    void write_cells(const std::string& record, const std::string& fields) {
        // The owner row has to exist while the UPDATE runs, or the guard trigger refuses it. It is
        // deleted in the same script so that later statements are guarded again. Both arguments
        // are spliced into SQL literals, so neither may contain a single quote.
        db.exec(
            "INSERT INTO local_search_write_owner VALUES (1);"
            "UPDATE local_record_data SET fields = '" +
            fields + "' WHERE record_id = '" + record +
            "';"
            "DELETE FROM local_search_write_owner;");
    }

    TestDb db;
};

// Each case is one script that must fail with a message containing the given part. A case should
// break just one rule, since another failure with the same word, such as CHECK, would also pass.
TEST_F(Schema, ConstraintsRefuseBadRows) {
    struct Case {
        const char* name;
        const char* sql;
        // SQLite's own constraint errors are matched by a keyword, UNIQUE or CHECK, while guard
        // triggers are matched by the text they raise.
        const char* message;  // part of the failure message
    };
    // Values sit just past a limit or differ from the seed in one point. v3 passes 0 where v2
    // passes 1, so it does not clash with the seeded default view and only its filter '{' can
    // fail. 'mem_' plus 31 digits makes 35 characters, while the value case uses all 32 digits so
    // that its id is not the cause. hex(zeroblob(513)) gives 1026 characters, cut to 1025. The
    // fingerprint keeps its full length of 'fp_' plus 64 characters, and only the 'A' is wrong.
    const Case cases[] = {
        {"second default view",
         "INSERT INTO local_table_views VALUES ('v2', 't1', 'X', 1, '{}', '{}', 1, 1)", "UNIQUE"},
        {"invalid filter json",
         "INSERT INTO local_table_views VALUES ('v3', 't1', 'X', 0, '{', '{}', 1, 1)", "CHECK"},
        {"shared record position", "INSERT INTO local_records VALUES ('r9', 't1', 1, 1, 1)",
         "UNIQUE"},
        {"negative record position", "INSERT INTO local_records VALUES ('r9', 't1', -1, 1, 1)",
         "CHECK"},
        {"cells without the search owner",
         "INSERT INTO local_records VALUES ('r9', 't1', 5, 1, 1);"
         "INSERT INTO local_record_data VALUES ('r9', 't1', '{\"f1\":\"x\"}', 1)",
         "record fields are written only through the search index owner"},
        {"cell update without the search owner",
         "UPDATE local_record_data SET fields = '{\"f1\":\"y\"}' WHERE record_id = 'r1'",
         "record fields are written only through the search index owner"},
        {"unknown outbox state",
         "INSERT INTO sync_outbox (id, workspace_id, idempotency_key, payload_json, "
         "created_at_utc_ms, push_state) VALUES ('o', 'ws_1', 'k', '{}', 1, 'lost')",
         "CHECK"},
        {"outbox payload not json",
         "INSERT INTO sync_outbox (id, workspace_id, idempotency_key, payload_json, "
         "created_at_utc_ms, push_state) VALUES ('o', 'ws_1', 'k', 'nope', 1, 'pending')",
         "CHECK"},
        {"resume grant on a pending decision",
         "INSERT INTO agent_permission_records VALUES ('p', 'th', 'ev', 'ws_1', 'codex', 'c', "
         "'{}', 's', 'ask', 'pending', NULL, 1, NULL, 1)",
         "CHECK"},
        {"memory id of 35 characters",
         "INSERT INTO memories (id, instance_id, scope, subject_kind, key, value, source, "
         "confirmed, updated_at_utc_ms) VALUES ('mem_' || substr(hex(zeroblob(16)), 1, 31), 'i', "
         "'instance', 'general', 'k', 'v', 'user', 0, 1)",
         "CHECK"},
        {"memory value of 1025 bytes",
         "INSERT INTO memories (id, instance_id, scope, subject_kind, key, value, source, "
         "confirmed, updated_at_utc_ms) VALUES ('mem_' || hex(zeroblob(16)), 'i', 'instance', "
         "'general', 'k', substr(hex(zeroblob(513)), 1, 1025), 'user', 0, 1)",
         "CHECK"},
        {"upper-case fingerprint digit",
         "INSERT INTO cloud_list_import_mirrors (run_id, list_import_job_id, intent_id, "
         "subject_id, workspace_id, table_id, provider_id, operation, request_fingerprint, "
         "mappings_json, origin_field_id, job_json, after_page, created_at_utc_ms, "
         "updated_at_utc_ms) VALUES ('r', 'j', 'i', 's', 'ws_1', 't1', 'p', 'op', 'fp_A' || "
         "substr(lower(hex(zeroblob(32))), 2), '[]', 'f', '{}', 0, 1, 1)",
         "CHECK"},
        {"refused batch without a reason",
         "INSERT INTO table_auto_run_batches VALUES ('b', 't1', 'f1', 0, 'grant', '[\"r1\"]', "
         "'refused', NULL, NULL, 1, 1)",
         "CHECK"},
        {"run of a table of another workspace",
         "INSERT INTO run_job_queue VALUES ('run', 'ws_2', 't1', 'f1', 'rq', 'sn', 'all', NULL, "
         "NULL, NULL, 0, 0, 'planned', NULL, 1, 1, NULL)",
         "run table tenant mismatch"},
        {"grant on a view of another table",
         "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, "
         "view_id, field_ids_json, max_rows_per_batch, max_credits_per_batch, max_rows_per_day, "
         "max_credits_per_day, expires_at_utc_ms, state, view_filter_hash, "
         "field_config_hashes_json, enabled_by, enabled_at_utc_ms) VALUES ('t2', 'ws_1', 'g', "
         "1, 'view_default_t1', '[]', 1, 0, 1, 0, 1, 'active', hex(zeroblob(32)), '{}', 'u', 1)",
         "auto-run view or table outside its workspace"},
    };
    // The savepoint undoes what a script did before its failing statement. The case without the
    // search owner, for example, has already inserted record r9 when its second INSERT is refused,
    // and that row must not reach the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("SAVEPOINT s");
        // An accepted script yields a text without the message, so find returns npos and the case
        // fails. The streamed try_exec is evaluated only when the expectation fails, and it then
        // runs the script a second time inside the same savepoint.
        EXPECT_NE(db.try_exec(c.sql).find(c.message), std::string::npos) << db.try_exec(c.sql);
        db.exec("ROLLBACK TO s; RELEASE s");
    }
}

// The counterpart of the refused insert above: the owner guard looks at the content, so a new
// record can get its empty data row without opening the bracket. Position 9 is free in t1, which
// keeps the UNIQUE rule out of the way.
TEST_F(Schema, EmptyRecordDataNeedsNoOwner) {
    db.exec(
        "INSERT INTO local_records VALUES ('r9', 't1', 9, 1, 1);"
        "INSERT INTO local_record_data VALUES ('r9', 't1', '{}', 1)");
}

// Dependent rows of many kinds are added to t1, then only the local_tables row is deleted.
// Everything else has to go through the schema's own cascades and triggers.
TEST_F(Schema, DeletingATableRemovesEverythingThatBelongsToIt) {
    // r1 gets a real cell so that the delete also passes over a record with non-empty data, not
    // just over the seeded '{}' rows.
    write_cells("r1", R"({"f1":"hello"})");
    db.exec(R"sql(
        INSERT INTO local_table_stats VALUES ('t1', 2, 2, 1);
        INSERT INTO local_table_dedupe VALUES ('t1', '{}', 1, NULL);
        INSERT INTO local_dedupe_keys VALUES ('t1', 'k', 'r1');
        INSERT INTO local_match_fields VALUES ('t1', 'f1', NULL);
        INSERT INTO local_match_keys VALUES ('t1', 'f1', 'k', 'r1');
        INSERT INTO table_row_links VALUES ('ws_1', 't2', 'fx', 'u1', 'i', 't1', 'r1', 1);
        INSERT INTO kit_instances VALUES ('ki', 't1', 'kit', 1, '{}', 1, 1);
        INSERT INTO kit_instance_fields VALUES ('f1', 'ki', 'step');
        DELETE FROM local_tables WHERE id = 't1';
    )sql");
    // The two dirty tables are in the list although this test never inserts into them: record
    // triggers write there, and a table delete must not leave such marks behind. Table names
    // cannot be bound as SQL parameters, so they are joined into the query.
    for (const char* table :
         {"local_fields", "local_records", "local_record_data", "local_table_stats",
          "local_table_views", "local_view_columns", "local_table_dedupe", "local_dedupe_keys",
          "local_dedupe_dirty", "local_match_fields", "local_match_keys", "local_match_dirty",
          "kit_instances"}) {
        EXPECT_EQ(
            db.integer(std::string("SELECT count(*) FROM ") + table + " WHERE table_id = 't1'"), 0)
            << table;
    }
    // This table is counted whole, as its row is tied to t1 only through the kit instance 'ki' and
    // the field 'f1'. It checks a cascade of more than one step.
    EXPECT_EQ(db.integer("SELECT count(*) FROM kit_instance_fields"), 0);
    // The link runs from u1 in t2 to r1 in t1. Its t2 side still exists, so the row must go
    // because of its t1 side alone.
    EXPECT_EQ(db.integer("SELECT count(*) FROM table_row_links"), 0);
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_cells_vocab"), 0);
}

// The dedupe and match settings for t1 are inserted before the cell write, so that the write finds
// both features configured. One update of r1 must then leave exactly one mark in each dirty list.
TEST_F(Schema, RecordTriggersMarkDirtyRowsAndClearLinks) {
    db.exec(
        "INSERT INTO local_table_dedupe VALUES ('t1', '{}', 1, NULL);"
        "INSERT INTO local_match_fields VALUES ('t1', 'f1', NULL);");
    write_cells("r1", R"({"f1":"x"})");
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_dedupe_dirty WHERE record_id = 'r1'"), 1);
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_match_dirty WHERE record_id = 'r1'"), 1);
    // The link is added only now, with r1 as its target, so the delete has both a link and an
    // existing dedupe mark to clear.
    db.exec(
        "INSERT INTO table_row_links VALUES ('ws_1', 't2', 'fx', 'u1', 'i', 't1', 'r1', 1);"
        "DELETE FROM local_records WHERE id = 'r1'");
    EXPECT_EQ(db.integer("SELECT count(*) FROM table_row_links"), 0);
    // No filter on the record: the mark made by the cell write must be gone, and the delete itself
    // must not leave a new one for a record that no longer exists.
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_dedupe_dirty"), 0);
}

// The seed has two view columns, one for f1 and one for f2. Deleting f2 must take its own column
// and leave that of f1, hence 1.
TEST_F(Schema, DeletingAFieldRemovesItsViewColumns) {
    db.exec("DELETE FROM local_fields WHERE id = 'f2'");
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_view_columns"), 1);
}

// The delete trigger of record data withdraws each entry with exactly the text it was added
// with; a wrong text would leave a term behind in the contentless index.
TEST_F(Schema, RecordDeleteWithdrawsSearchEntriesUnderEveryRule) {
    // Both texts are long enough to fall under a special indexing rule: 3000 characters is above
    // the 2048 kept by the capped case, and the JSON text is 604 characters, 600 plus brackets and
    // quotes.
    const std::string long_text(3000, 'q');
    const std::string big_json = "[\"" + std::string(600, 'j') + "\"]";
    db.exec(
        "INSERT INTO local_search_field_slots (table_id, field_id, slot) VALUES "
        "('t1', 'f1', 0), ('t1', 'f2', 1)");
    // An index entry's rowid is the data rowid times 1024 plus the field's slot. With data rowid
    // 3, f1 in slot 0 gets 3072 and f2 in slot 1 gets 3073. Slots must stay below 1024, or they
    // would run into the ids of the next record.
    std::int64_t rowid = db.integer("SELECT rowid FROM local_record_data WHERE record_id = 'r1'");
    std::string id0 = std::to_string(rowid * 1024);
    std::string id1 = std::to_string(rowid * 1024 + 1);
    struct Case {
        const char* name;
        std::string f1_entry;  // text indexed for f1 ("" for none)
        // The mark records that the entry was made against the usual rule, whole instead of capped
        // or indexed instead of skipped. The trigger needs it to know which text to withdraw.
        const char* mark;      // mark table for f1's entry, or nullptr
    };
    // The four cases pair each long cell with both ways it can have been indexed. The stored cell
    // is the same within a pair, so only the mark tells the trigger which way was used.
    const Case cases[] = {
        {"whole text marked uncapped", long_text, "local_search_uncapped"},
        {"capped text", long_text.substr(0, 2048), nullptr},
        {"large json marked unskipped", big_json, "local_search_unskipped"},
        {"large json skipped", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("SAVEPOINT s");
        // The stored cell is derived from the entry: an empty entry or one starting with '[' means
        // the JSON text, all others the long text. The capped case therefore stores 3000
        // characters but indexes 2048. json_object stores the JSON text as a string value, not as
        // an array.
        std::string f1 = c.f1_entry.empty() || c.f1_entry[0] == '[' ? big_json : long_text;
        // Stored cells: f1 a text (long or JSON text), f2 a short text.
        db.exec(
            "INSERT INTO local_search_write_owner VALUES (1);"
            "UPDATE local_record_data SET fields = json_object('f1', '" +
            f1 +
            "', 'f2', 'short') WHERE record_id = 'r1';"
            "DELETE FROM local_search_write_owner;");
        // Entries are inserted by hand, as the cell update above does not add them here. For
        // skipped JSON nothing is added, and the trigger must not try to withdraw an entry that
        // was never there.
        if (!c.f1_entry.empty()) {
            db.exec("INSERT INTO local_search_cells_fts (rowid, v) VALUES (" + id0 + ", '" +
                    c.f1_entry + "' || char(31, 31))");
        }
        db.exec("INSERT INTO local_search_cells_fts (rowid, v) VALUES (" + id1 +
                ", 'short' || char(31, 31))");
        if (c.mark) db.exec(std::string("INSERT INTO ") + c.mark + " VALUES (" + id0 + ")");
        // Without terms in the index before the delete, the zero count after it would prove
        // nothing.
        ASSERT_GT(db.integer("SELECT count(*) FROM local_search_cells_vocab"), 0);
        db.exec("DELETE FROM local_records WHERE id = 'r1'");
        EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_cells_vocab"), 0);
        // The marks must go with their entries. Counts cannot be negative, so a sum of 0 means
        // both tables are empty.
        EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_uncapped") +
                      db.integer("SELECT count(*) FROM local_search_unskipped"),
                  0);
        // Brings r1 back with the same data rowid, which id0 and id1, computed once before the
        // loop, depend on.
        db.exec("ROLLBACK TO s; RELEASE s");
    }
}

// The steps build on each other: one run goes from planned through running to succeeded, with
// forbidden changes tried on the way. Refusals are compared with the whole trigger message, not
// with a part of it.
TEST_F(Schema, RunStateMachinesAreEnforced) {
    db.exec(
        "INSERT INTO run_job_queue VALUES ('run', 'ws_1', 't1', 'f1', 'rq', 'sn', 'first', 5, "
        "NULL, NULL, 1, 1, 'planned', NULL, 1, 1, NULL);"
        "INSERT INTO run_job_queue_items VALUES ('run', 0, 'r1', 'in', 0, 'queued', 1, 1);");
    // u1 is a record of t2 while the run is on t1, so the item is refused although the record
    // exists.
    EXPECT_EQ(db.try_exec("INSERT INTO run_job_queue_items VALUES ('run', 1, 'u1', 'in', 0, "
                          "'queued', 1, 1)"),
              "run item record table mismatch");
    // Items cannot be deleted on their own, yet deleting the run at the end removes them. The
    // guard has to tell a direct delete from a cascade.
    EXPECT_EQ(db.try_exec("DELETE FROM run_job_queue_items"), "run snapshot is immutable");
    EXPECT_EQ(db.try_exec("UPDATE run_job_queue SET total_items = 2"), "run identity is immutable");
    db.exec("UPDATE run_job_queue SET status = 'running'");
    // The first run is still running on the same table and field, so a second running one is
    // refused. Only the refusal is checked, not its wording.
    EXPECT_NE(db.try_exec("INSERT INTO run_job_queue VALUES ('run2', 'ws_1', 't1', 'f1', 'rq', "
                          "'sn', 'all', NULL, NULL, NULL, 0, 0, 'running', NULL, 1, 1, NULL)"),
              "");
    db.exec("UPDATE run_job_queue SET status = 'succeeded', finished_at_utc_ms = 2");
    // A finished run stays finished, even when the update also clears the finish time to look
    // consistent.
    EXPECT_EQ(db.try_exec("UPDATE run_job_queue SET status = 'running', finished_at_utc_ms = NULL"),
              "invalid run status transition");
    // The item is still 'queued', and it may not jump straight to 'succeeded'.
    EXPECT_EQ(db.try_exec("UPDATE run_job_queue_items SET status = 'succeeded', "
                          "attempt_generation = 1"),
              "invalid run item status transition");
    db.exec("DELETE FROM run_job_queue");
    EXPECT_EQ(db.integer("SELECT count(*) FROM run_job_queue_items"), 0);
}

// The recursive query yields i from 0 to 99, so c0 to c99 fill the limit of 100 exactly and the
// insert of c100 is the first one refused.
TEST_F(Schema, CredentialLimitCountsOnlyNewIds) {
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
        "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
        "secret_ciphertext, created_at_utc_ms, updated_at_utc_ms) "
        "SELECT 'c' || i, 'ws_1', 'prov', 'n' || i, zeroblob(12), zeroblob(16), 1, 1 FROM n");
    EXPECT_EQ(
        db.try_exec("INSERT INTO provider_credential (id, workspace_id, provider_id, name, "
                    "secret_nonce, secret_ciphertext, created_at_utc_ms, updated_at_utc_ms) "
                    "VALUES ('c100', 'ws_1', 'prov', 'n100', zeroblob(12), zeroblob(16), 1, 1)"),
        "provider credential limit");
    // The table is still full here. Replacing c5 keeps the number of credentials at 100, so the
    // limit must let an id through that is already stored.
    db.exec(
        "INSERT OR REPLACE INTO provider_credential (id, workspace_id, provider_id, name, "
        "secret_nonce, secret_ciphertext, created_at_utc_ms, updated_at_utc_ms) "
        "VALUES ('c5', 'ws_1', 'prov', 'n5', zeroblob(12), zeroblob(16), 1, 2)");
}

// The table holds one memory, so the updates need no WHERE. The change of pinned comes between
// insert and value change and must not disturb the index entry; after the value change the old
// word must be gone as well as the new one found.
TEST_F(Schema, MemoryIndexFollowsKeyAndValueOnly) {
    db.exec(
        "INSERT INTO memories (id, instance_id, scope, subject_kind, key, value, source, "
        "confirmed, updated_at_utc_ms) VALUES ('mem_' || lower(hex(zeroblob(16))), 'i', "
        "'instance', 'general', 'colour', 'teal', 'user', 1, 1)");
    EXPECT_EQ(db.integer("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'teal'"), 1);
    db.exec("UPDATE memories SET pinned = 1");
    db.exec("UPDATE memories SET value = 'amber'");
    EXPECT_EQ(db.integer("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'teal'"), 0);
    EXPECT_EQ(db.integer("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH 'amber'"), 1);
}

TEST_F(Schema, CommitHistoryRows) {
    db.exec(R"sql(
        INSERT INTO commits (id, workspace_id, parent_id, actor_id, message,
            changed_object_ids_json, created_at_utc_ms, schema_version, source_json)
        VALUES ('a', 'ws_1', NULL, 'u', 'm', '[]', 1, 62, '"desktop"'),
               ('b', 'ws_1', 'a', 'u', 'm', '[]', 2, 62, '"desktop"');
        INSERT INTO commit_list_metadata VALUES ('a', 'ws_1', 1, 'k', NULL, 'primary');
        INSERT INTO commit_table_scope VALUES ('ws_1', 'a', 't1');
    )sql");
    // Commit b names a as its parent, which blocks the delete. The metadata and scope rows of a
    // are not the obstacle, since a can be deleted below while they still exist.
    EXPECT_NE(db.try_exec("DELETE FROM commits WHERE id = 'a'"), "");
    // b is a valid commit without metadata, but the row repeats the values already stored for a in
    // the same workspace, so it is refused.
    EXPECT_NE(db.try_exec("INSERT INTO commit_list_metadata VALUES ('b', 'ws_1', 1, 'k', NULL, "
                          "'primary')"),
              "");
    // The child goes first to free its parent. The scope row of a must then disappear together
    // with a.
    db.exec("DELETE FROM commits WHERE id = 'b'; DELETE FROM commits WHERE id = 'a'");
    EXPECT_EQ(db.integer("SELECT count(*) FROM commit_table_scope"), 0);
}

}  // namespace
}  // namespace zevadev::storage
