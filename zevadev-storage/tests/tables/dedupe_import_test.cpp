/*
 * Imports rows into a table with an e-mail column and checks which of them are kept under a dedupe
 * rule. Each test first stores the rule, or none, and then calls import, which prepares a commit
 * and hands the batch to import_rows. The results are compared three ways: the returned outcome,
 * the stored records with their positions, and the messages queued for sync. An import must also
 * leave the key index ready for the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_store_fixture.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/row_import.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::TableDedupe;
using testing::EncryptedStore;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

struct ImportTable {
    EncryptedStore s;
    TableDefinition table;

    ImportTable() {
        // make_table adds a name field of its own, which these tests leave empty; the e-mail field
        // is the one the rules refer to.
        table = testing::make_table(s.store(), "Leads",
                                    {Field{"email", "email", "Email", FieldType::email()}});
        testing::enable_sync(s.db());
    }
    sqlite3* db() { return s.db(); }

    // Imports one record per e-mail (an empty text leaves the cell out), ids prefix + index.
    std::expected<ImportOutcome, model::StorageError> import(
        const std::string& prefix, const std::vector<std::string>& emails) {
        ImportRequest request{table.id, {}, {}};
        for (std::size_t i = 0; i < emails.size(); ++i) {
            NewRecord r{prefix + std::to_string(i), table.id, {}};
            // An absent cell stands for a blank e-mail. Such a row has no key and can never be a
            // duplicate.
            if (!emails[i].empty()) r.cells.emplace("email", CellValue::text(emails[i]));
            request.records.push_back(std::move(r));
        }
        CommitScope scope;
        scope.table_ids = {table.id};
        scope.job_id = "job_1";
        CommitSummary summary;
        summary.rows_added = request.records.size();
        auto commit = prepare_desktop_commit(s.store(), false, "Import", CommitKind::import_applied,
                                             scope, summary, false);
        EXPECT_TRUE(commit) << commit.error();
        // Clears what earlier steps queued, so that outbox() shows only the messages of the import
        // that follows. It must run before import_rows.
        testing::exec(db(), "DELETE FROM sync_outbox");
        return import_rows(s.store(), s.store().workspace_id(), request, *commit, {}, {}, true);
    }
    Rows records() {
        return rows(db(),
                    "SELECT r.id, r.position, COALESCE(json_extract(d.fields, '$.email'), '') "
                    "FROM local_records r JOIN local_record_data d ON d.record_id = r.id "
                    "ORDER BY r.position");
    }
    // Ordered by rowid, thus in the order of queueing. An upsert has no record_ids, which COALESCE
    // turns into an empty text.
    Rows outbox() {
        return rows(db(),
                    "SELECT json_extract(payload_json, '$.payload.kind'), "
                    "COALESCE(json_extract(payload_json, '$.payload.record_ids'), '') "
                    "FROM sync_outbox ORDER BY rowid");
    }
};

TEST(ImportDedupe, DuplicatesInTheFileAndAgainstStoredRows) {
    struct Case {
        const char* name;
        bool keep_newest;
        std::vector<std::string> inserted;
        std::uint64_t skipped;
        std::uint64_t replaced;
        Rows records;
        Rows outbox;
    };
    // Stored: old0 a, old1 z. Imported: a, b, B, blank, blank.
    for (const auto& c : {
             // new0 matches the stored old0 and new2 matches new1 ("B" equals "b"), so two rows
             // are skipped and three inserted behind the stored ones.
             Case{"keep oldest",
                  false,
                  {"new1", "new3", "new4"},
                  2,
                  0,
                  {{"old0", "0", "a@x.io"},
                   {"old1", "1", "z@x.io"},
                   {"new1", "2", "b@x.io"},
                   {"new3", "3", ""},
                   {"new4", "4", ""}},
                  {{"upsert_cells", ""}}},
             Case{"keep newest",
                  true,
                  {"new0", "new2", "new3", "new4"},
                  1,
                  1,
                  {{"old1", "0", "z@x.io"},
                   {"new0", "1", "a@x.io"},
                   {"new2", "2", "B@x.io"},
                   {"new3", "3", ""},
                   {"new4", "4", ""}},
                  {{"delete_records", R"(["old0"])"}, {"upsert_cells", ""}}},
         }) {
        SCOPED_TRACE(c.name);
        ImportTable t;
        // Stored before any rule exists, so these rows have no keys yet; the second import has to
        // index them before it can find old0.
        ASSERT_TRUE(t.import("old", {"a@x.io", "z@x.io"}));
        ASSERT_TRUE(
            save_table_dedupe(t.db(), t.table.id, TableDedupe{true, {{"email"}}, c.keep_newest}));
        auto done = t.import("new", {"a@x.io", "b@x.io", "B@x.io", "", ""});
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->inserted_record_ids, c.inserted);
        EXPECT_EQ(done->duplicates_skipped, c.skipped);
        EXPECT_EQ(done->duplicates_replaced, c.replaced);
        t.s.reopen();
        EXPECT_EQ(t.records(), c.records);
        // Positions have no gaps after a replacement, so the next free position equals the number
        // of records.
        EXPECT_EQ(one(t.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
                  std::to_string(c.records.size()) + "," + std::to_string(c.records.size()));
        EXPECT_EQ(t.outbox(), c.outbox);
        // The inserted rows carry their keys already; the next import finds them.
        EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_dirty"), "0");
        auto again = t.import("next", {"b@x.io"});
        ASSERT_TRUE(again) << again.error();
        // The sum is used because the same match counts as skipped under keep oldest and as
        // replaced under keep newest.
        EXPECT_EQ(again->duplicates_skipped + again->duplicates_replaced, 1u);
    }
}

TEST(ImportDedupe, TablesWithoutARuleOnImportEverything) {
    // A stored rule that is switched off must act just like no rule.
    for (const bool stored_off : {false, true}) {
        SCOPED_TRACE(stored_off ? "rule off" : "no rule");
        ImportTable t;
        if (stored_off) {
            ASSERT_TRUE(
                save_table_dedupe(t.db(), t.table.id, TableDedupe{false, {{"email"}}, false}));
        }
        auto done = t.import("new", {"a@x.io", "a@x.io"});
        ASSERT_TRUE(done) << done.error();
        // Both equal rows go in, and the checks below show that no keys or marks are written for
        // them.
        EXPECT_EQ(done->inserted_record_ids, (std::vector<std::string>{"new0", "new1"}));
        EXPECT_EQ(done->duplicates_skipped + done->duplicates_replaced, 0u);
        EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_keys"), "0");
        EXPECT_EQ(one(t.db(), "SELECT COUNT(*) FROM local_dedupe_dirty"), "0");
    }
}

}  // namespace
}  // namespace zevadev::storage
