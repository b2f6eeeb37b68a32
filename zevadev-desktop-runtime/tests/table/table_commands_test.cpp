/*
 * Creates, renames and deletes tables through the commands and checks what each hands back against
 * what the store recorded. A successful command answers with the refreshed table list, so tests
 * look there first and then at the newest commit for its message and actor. The actor is the
 * subject set in the fixture's AccessState. Refused creations are also checked for a change
 * callback that stayed silent.
 */
#include "zevadev/desktop_runtime/table/table_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <tuple>

#include "command/command_test_support.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime {
namespace {

// (message, actor_id, source_json) of the newest commit.
std::tuple<std::string, std::string, std::string> newest_commit(const storage::StoreHandle& s) {
    sqlite3_stmt* stmt = nullptr;
    // rowid settles the order of commits stamped in the same millisecond. Without it, a test that
    // runs two commands quickly could read the earlier one.
    EXPECT_EQ(sqlite3_prepare_v2(s.connection(),
                                 "SELECT message, actor_id, source_json FROM commits "
                                 "ORDER BY created_at_utc_ms DESC, rowid DESC LIMIT 1",
                                 -1, &stmt, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(s.connection());
    std::tuple<std::string, std::string, std::string> row;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        // Copies the column at once, since SQLite's pointer is gone after finalize. NULL becomes
        // "", and so does each part of the result when there is no commit.
        auto text = [&](int i) {
            const auto* t = sqlite3_column_text(stmt, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        row = {text(0), text(1), text(2)};
    }
    sqlite3_finalize(stmt);
    return row;
}

// The store is new for each test and has no tables, so a test can expect an empty list after a
// refusal.
class TableCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        workspace.on_change = [this] { ++changes; };
        access.fields.subject = "user_alice";
    }
    OpenWorkspace workspace;
    AccessState access;
    int changes = 0;
};

TEST_F(TableCommandsTest, CreateTableCommitsAsTheMemberAndRefreshesTheList) {
    auto created = create_table_command(workspace, access, std::string("Leads"));
    ASSERT_TRUE(created.has_value()) << created.error().display();
    // Looked up by the returned id, so the check doesn't depend on how the list is ordered.
    auto it = std::find_if(created->tables.begin(), created->tables.end(),
                           [&](const auto& t) { return t.id == created->table_id; });
    ASSERT_NE(it, created->tables.end());
    EXPECT_EQ(it->name, "Leads");
    EXPECT_EQ(changes, 1);
    const auto [message, actor, source] = newest_commit(workspace.writer->writer);
    EXPECT_EQ(message, "Create table");
    EXPECT_EQ(actor, "user_alice");
    // The column holds JSON, so the string keeps its quotes.
    EXPECT_EQ(source, "\"desktop\"");

    // Without a name the command still creates a table, so the list is one longer than the one
    // returned before.
    auto unnamed = create_table_command(workspace, access, std::nullopt);
    ASSERT_TRUE(unnamed.has_value()) << unnamed.error().display();
    EXPECT_EQ(unnamed->tables.size(), created->tables.size() + 1);
}

TEST_F(TableCommandsTest, RefusedNameChangesNothingAndRestoresTheAttribution) {
    // The command commits under the member's id, so it has to switch the current attribution while
    // it runs. Taking the value beforehand shows that an early exit puts it back too.
    const auto outer = model::current_attribution();
    auto refused = create_table_command(workspace, access, std::string(200, 'x'));
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().is_storage());
    EXPECT_EQ(storage_error_to_code(refused.error()), "ZEVADEV_INVALID_INPUT");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(model::current_attribution().actor_id, outer.actor_id);
    // A refused result carries no list, so the store is asked directly.
    auto tables =
        storage::list_tables(workspace.writer->writer, workspace.writer->writer.workspace_id());
    ASSERT_TRUE(tables.has_value());
    EXPECT_TRUE(tables->empty());
}

TEST_F(TableCommandsTest, UnauthorisedStoreCreatesNothing) {
    // A frame refusal: the store records the data mode of another workspace.
    testing::set_data_mode(workspace.writer->writer, "ws_other", "local_only");
    auto refused = create_table_command(workspace, access, std::string("Leads"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), CommandError(user_errors::kUnauthorized));
    EXPECT_EQ(changes, 0);
}

TEST_F(TableCommandsTest, RenameAndDeleteAnswerTheRefreshedList) {
    const std::string leads =
        create_table_command(workspace, access, std::string("Leads"))->table_id;
    // Created second so that one table is left when "Leads" goes, which gives the delete a next
    // table to point to.
    const std::string deals =
        create_table_command(workspace, access, std::string("Deals"))->table_id;

    // The spaces around the name are there to be trimmed, and the list must show "Prospects".
    auto renamed = rename_table_command(workspace, access, leads, "  Prospects ");
    ASSERT_TRUE(renamed.has_value()) << renamed.error().display();
    auto it = std::find_if(renamed->begin(), renamed->end(),
                           [&](const auto& t) { return t.id == leads; });
    ASSERT_NE(it, renamed->end());
    EXPECT_EQ(it->name, "Prospects");
    EXPECT_EQ(std::get<0>(newest_commit(workspace.writer->writer)), "Rename table");

    auto refused = rename_table_command(workspace, access, leads, std::string(81, 'x'));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(storage_error_to_code(refused.error()), "ZEVADEV_INVALID_INPUT");

    // The answer names the table to show next, which must be one that still exists; here only
    // "Deals" is left.
    auto deleted = delete_table_command(workspace, access, leads);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(deleted->next_table_id, deals);
    ASSERT_EQ(deleted->tables.size(), 1u);
    EXPECT_EQ(deleted->tables[0].id, deals);
    EXPECT_EQ(std::get<1>(newest_commit(workspace.writer->writer)), "user_alice");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
