/*
 * Checks the commands that create, rename and remove whole tables, from the name rules to what
 * they leave in the database. Tests call a command, often reopen the store so that only persisted
 * state counts, and then read the result back by SQL or load_table. Failures are told apart by the
 * error's label: "table name" for a bad name, "table" for a table that can't be found. The last
 * test follows the commands into the sync outbox.
 */
#include "zevadev/storage/tables/table_commands.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;
using testing::one;
using testing::rows;

TEST(TableCommands, CreateNamesByCountAndChecksTheName) {
    EncryptedStore s;
    ASSERT_TRUE(create_table(s.store(), std::optional<std::string>{}));
    ASSERT_TRUE(create_table(s.store(), std::optional<std::string>{"Leads"}));
    // A name of spaces is treated like no name at all. The two tables already there are counted
    // whatever they are called, so this one becomes "Table 3". Renaming is stricter: there the
    // same input is refused.
    auto third = create_table(s.store(), std::optional<std::string>{"   "});
    ASSERT_TRUE(third) << third.error();
    s.reopen();
    auto table = load_table(s.store(), *third).value();
    // load_table reports a missing table as an empty optional inside a successful result, so
    // value() alone doesn't prove that the table exists.
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "Table 3");
    // A new table is never without a column: it starts with a single field labelled Name.
    ASSERT_EQ(table->fields.size(), 1u);
    EXPECT_EQ(table->fields[0].label, "Name");
    // The limit is inclusive: 80 characters pass and 81 fail.
    EXPECT_TRUE(create_table(s.store(), std::optional<std::string>{std::string(80, 'n')}));
    auto long_name = create_table(s.store(), std::optional<std::string>{std::string(81, 'n')});
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().label(), "table name");
}

TEST(TableCommands, RenameStoresTheTrimmedNameAndRefusesBadOnes) {
    EncryptedStore s;
    auto id = create_table(s.store(), std::optional<std::string>{"Leads"}).value();
    ASSERT_TRUE(rename_table(s.store(), id, "  Customers  "));
    s.reopen();
    EXPECT_EQ(one(s.db(), "SELECT name FROM local_tables WHERE id = '" + id + "'"), "Customers");
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits ORDER BY rowid DESC LIMIT 1"),
              "Rename table");
    // Counted after the successful rename, so that any later difference could come only from the
    // refused calls below.
    const std::string commits = one(s.db(), "SELECT COUNT(*) FROM commits");
    struct Case {
        const char* name;
        std::string table;
        std::string new_name;
        const char* label;
    };
    // The first three cases fail on the name and the last two on the table. A malformed id and a
    // well-formed but unknown one give the same label, so callers can't tell them apart by it.
    for (const auto& c : {Case{"81 bytes", id, std::string(81, 'x'), "table name"},
                          Case{"only spaces", id, "   ", "table name"},
                          Case{"control character", id, "a\x01", "table name"},
                          Case{"unknown table", "table_nothere", "X", "table"},
                          Case{"bad id", "table-1", "X", "table"}}) {
        SCOPED_TRACE(c.name);
        auto result = rename_table(s.store(), c.table, c.new_name);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().label(), c.label);
    }
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM commits"), commits);
    // The longest accepted name, one byte under the refused case above, also shows that the failed
    // attempts left the table usable.
    EXPECT_TRUE(rename_table(s.store(), id, std::string(80, 'x')));
}

TEST(TableCommands, RemoveDeletesEverythingOfTheTableAndNamesTheNextOne) {
    EncryptedStore s;
    auto first = create_table(s.store(), std::optional<std::string>{"A"}).value();
    auto second = create_table(s.store(), std::optional<std::string>{"B"}).value();
    auto third = create_table(s.store(), std::optional<std::string>{"C"}).value();
    // insert_record gets the bare connection, so the test opens and commits the transaction
    // itself. The record gives the removal something to delete besides the field and view data.
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert_record(s.db(), "record_a", first, 0, 1, true));
    testing::exec(s.db(), "COMMIT");

    // The result is the table to turn to next: removing A gives B, removing B gives C, and
    // removing C gives nothing because no table is left.
    EXPECT_EQ(remove_table(s.store(), first).value(), std::optional<std::string>{second});
    s.reopen();
    // Each query ends in an open quote that the id and a closing quote complete in the loop. A new
    // kind of row that belongs to a table should get its query here.
    for (const char* sql : {"SELECT COUNT(*) FROM local_fields WHERE table_id = '",
                            "SELECT COUNT(*) FROM local_records WHERE table_id = '",
                            "SELECT COUNT(*) FROM local_record_data WHERE table_id = '",
                            "SELECT COUNT(*) FROM local_table_views WHERE table_id = '",
                            "SELECT COUNT(*) FROM local_table_stats WHERE table_id = '"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(one(s.db(), sql + first + "'"), "0");
    }
    EXPECT_EQ(remove_table(s.store(), second).value(), std::optional<std::string>{third});
    EXPECT_EQ(remove_table(s.store(), third).value(), std::nullopt);
    // Removing a table twice is an error, not a silent success.
    auto again = remove_table(s.store(), third);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().label(), "table");
}

TEST(TableCommands, SyncedWorkspaceQueuesOneOperationPerCommand) {
    EncryptedStore s;
    // Marks the workspace as synced before any command runs, as the commands are expected to queue
    // operations for it.
    testing::exec(s.db(),
                  "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES "
                  "('cw1', 'cloud_primary')");
    auto id = create_table(s.store(), std::optional<std::string>{"Leads"}).value();
    // Drops what creating the table queued, so the rows counted below belong to the rename and the
    // removal alone.
    testing::exec(s.db(), "DELETE FROM sync_outbox");
    ASSERT_TRUE(rename_table(s.store(), id, " Renamed "));
    ASSERT_TRUE(remove_table(s.store(), id));
    auto outbox = rows(s.db(),
                       "SELECT id, json_extract(payload_json, '$.payload.kind'), "
                       "json_extract(payload_json, '$.payload.name'), "
                       "json_extract(payload_json, '$.parent_commit_id') FROM sync_outbox "
                       "ORDER BY rowid");
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0][1], "upsert_table");
    // The queued name is the trimmed one, so other devices receive the same name that is stored
    // locally.
    EXPECT_EQ(outbox[0][2], "Renamed");
    EXPECT_EQ(outbox[1][1], "delete_table");
    EXPECT_EQ(outbox[1][0].substr(outbox[1][0].size() - 4), "_op0");
    // The parent is the full outbox id of the previous operation, with its _op suffix, so the
    // rename and the removal form a chain in the order they ran.
    EXPECT_EQ(outbox[1][3], outbox[0][0]);
}

}  // namespace
}  // namespace zevadev::storage
