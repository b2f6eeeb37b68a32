/*
 * Runs the deduplication commands on a table holding "Ada", "ada " and "Bob", where a key on the
 * name field finds one duplicate pair. Preview and removal work on the keys passed in, while the
 * count of existing duplicates goes by the rule stored for the table. That is why the count is 0
 * before the rule is set and 1 after it, with the same rows. Commands that write are checked for a
 * commit in the name of the member from AccessState.
 */
#include "zevadev/desktop_runtime/command/dedupe_commands.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::CellValue;
using model::StorageError;
using model::TableDedupe;

class DedupeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = storage::create_table(store(), std::string("Leads")).value();
        // The new table already has a field; its id serves both as the cell key and as the dedupe
        // key.
        name = storage::load_table(store(), table_id).value()->fields.at(0).id;
        // Inserted while the table has no rule, since "ada " would be refused after "Ada"
        // otherwise. The two match because case and the trailing space are ignored.
        for (const char* person : {"Ada", "ada ", "Bob"}) {
            ASSERT_TRUE(storage::add_row(store(), table_id, {{name, CellValue::text(person)}}));
        }
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    std::string newest_commit() {
        auto st = storage::Statement::prepare(
                      store().connection(),
                      "SELECT message || '|' || actor_id || '|' || source_json FROM "
                      "commits ORDER BY rowid DESC LIMIT 1")
                      .value();
        return st.step().value_or(false) ? st.text(0) : "<none>";
    }
    OpenWorkspace workspace;
    AccessState access;
    std::string table_id;
    std::string name;
};

TEST_F(DedupeCommands, DialogReadsWriteNoCommitAndRestoreTheAttribution) {
    // This outer scope lasts to the end of the test, so its actor must still be the current one
    // after the commands return, the failing one included.
    model::AttributionScope outer(model::Attribution::make(std::string_view("someone_else"),
                                                           model::AttributionSource::api()));
    const std::string before = newest_commit();
    auto none = load_dedupe_keys_command(workspace, access, table_id);
    ASSERT_TRUE(none.has_value()) << none.error().display();
    EXPECT_FALSE(*none);
    auto preview = preview_dedupe_command(workspace, access, table_id, {true, {{name}}, false});
    ASSERT_TRUE(preview.has_value()) << preview.error().display();
    // "Ada" and "ada " form one group of two, of which one row would go; "Bob" has no match and is
    // in no group.
    EXPECT_EQ(preview->groups, 1u);
    EXPECT_EQ(preview->rows_to_delete, 1u);
    auto count = count_existing_duplicates_command(workspace, access, table_id);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 0u);  // no stored rule yet
    EXPECT_EQ(newest_commit(), before);
    EXPECT_EQ(model::current_attribution().actor_id, "someone_else");

    auto bad = load_dedupe_keys_command(workspace, access, "a-b");
    ASSERT_FALSE(bad.has_value());
    ASSERT_TRUE(bad.error().is_storage());
    EXPECT_EQ(bad.error().storage(), StorageError::invalid_value("table"));
    EXPECT_EQ(model::current_attribution().actor_id, "someone_else");
}

TEST_F(DedupeCommands, SetDeduplicationCommitsAsTheMemberAndGuardsNewRows) {
    auto on = set_table_dedupe_command(workspace, access, table_id, {true, {{name}}, false});
    ASSERT_TRUE(on.has_value()) << on.error().display();
    ASSERT_TRUE(on->existing_duplicates);
    // Turning the rule on reports the existing pair but deletes nothing: the count further down
    // still finds it.
    EXPECT_EQ(on->existing_duplicates->rows_to_delete, 1u);
    EXPECT_EQ(newest_commit(), "Turn on deduplication|user_alice|\"desktop\"");

    auto loaded = load_dedupe_keys_command(workspace, access, table_id);
    ASSERT_TRUE(loaded.has_value() && *loaded);
    EXPECT_EQ(**loaded, (TableDedupe{true, {{name}}, false}));
    auto count = count_existing_duplicates_command(workspace, access, table_id);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 1u);

    // Matches the stored "Bob", since case is ignored, so the rule refuses it.
    auto duplicate = storage::add_row(store(), table_id, {{name, CellValue::text("BOB")}});
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), StorageError::invalid_value("duplicate row"));

    auto again = set_table_dedupe_command(workspace, access, table_id, {true, {{name}}, false});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().storage(), StorageError::invalid_value("dedupe unchanged"));
    auto off = set_table_dedupe_command(workspace, access, table_id, {false, {{name}}, false});
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->existing_duplicates);
    EXPECT_EQ(newest_commit(), "Turn off deduplication|user_alice|\"desktop\"");
    EXPECT_TRUE(storage::add_row(store(), table_id, {{name, CellValue::text("BOB")}}));
}

TEST_F(DedupeCommands, RemoveDuplicatesCommitsAsTheMemberAndRefreshesTheIndex) {
    // The keys are passed in, so this works with no rule stored. Of the three rows, two are left.
    auto removed = dedupe_rows_command(workspace, access, table_id, {true, {{name}}, false});
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_EQ(removed->rows_deleted, 1u);
    EXPECT_EQ(newest_commit(), "Remove duplicates|user_alice|\"desktop\"");
    // The pair is gone, and a run that finds nothing to delete is an error, not a success with
    // zero rows.
    auto none = dedupe_rows_command(workspace, access, table_id, {true, {{name}}, false});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().storage(), StorageError::invalid_value("no duplicates"));

    auto idle = refresh_table_dedupe_index_command(workspace, access, table_id);
    ASSERT_TRUE(idle.has_value()) << idle.error().display();
    EXPECT_EQ(*idle, 0u);
    // Accepted, although a rule equal to the stored one is refused, so the removal above did not
    // store the keys it was given.
    ASSERT_TRUE(set_table_dedupe_command(workspace, access, table_id, {true, {{name}}, false}));
    auto left = refresh_table_dedupe_index_command(workspace, access, table_id);
    ASSERT_TRUE(left.has_value()) << left.error().display();
    EXPECT_EQ(*left, 0u);
    auto found = find_stored_duplicates_command(
        workspace, access, table_id, {storage::CellMap{{name, CellValue::text("BOB")}}});
    ASSERT_TRUE(found.has_value()) << found.error().display();
    // dropped lists positions in the candidate list, not a number of rows: 0 is the sole
    // candidate, which matches the stored "Bob".
    EXPECT_EQ(found->dropped, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace zevadev::desktop_runtime
