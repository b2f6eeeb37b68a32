/*
 * Runs the commands that create, save, duplicate and delete dashboards, and checks the rule for
 * naming a copy. The fixture tests call a command on a fresh store, read the result back through
 * the storage layer and look at the newest row of the commits table. Saving needs the revision
 * that is current, so a test loads the dashboard first and passes that revision on. Several
 * refused calls are also checked for leaving rows or commits as they were.
 */
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "table/table_test_store.hpp"
#include "zevadev/query/interface_edit.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

class DashboardCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.create();
        // Set after db.create(), so making the store and its table does not count towards changes.
        db.workspace.on_change = [this] { ++changes; };
    }
    // The highest rowid is the row inserted last. Message and scope are joined with '|', so a test
    // can match the message as a prefix up to the bar and search the rest for a table id.
    std::string newest_commit() const {
        return testing::query_text(db.store(),
                                   "SELECT message || '|' || scope_json FROM commits "
                                   "ORDER BY rowid DESC LIMIT 1");
    }
    // Returns a value, so it cannot use ASSERT. A failed load is recorded and an empty
    // LoadedInterface comes back, which lets the test run on to its later checks.
    storage::LoadedInterface load(const std::string& id) {
        auto loaded = storage::load_interface_checked(db.store(), db.store().workspace_id(), id);
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().display());
        return loaded ? std::move(*loaded) : storage::LoadedInterface{};
    }
    std::string count(const char* table) {
        return testing::query_text(db.store(), std::string("SELECT count(*) FROM ") + table);
    }
    testing::TableTestStore db;
    int changes = 0;
};

TEST_F(DashboardCommandsTest, CreateGivesAnUntitledDashboardWithOneEmptyPage) {
    auto created = create_dashboard_command(db.workspace, db.access, std::nullopt);
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_TRUE(created->starts_with("iface_"));
    // The prefix iface_ takes 6 characters, which leaves 32 for the rest of the id.
    EXPECT_EQ(created->size(), 38u);
    const Interface stored = load(*created).interface;
    EXPECT_EQ(stored.name, "Untitled interface");
    EXPECT_EQ(stored.workspace_id, db.store().workspace_id());
    EXPECT_FALSE(stored.table_id.has_value());
    ASSERT_EQ(stored.pages.size(), 1u);
    EXPECT_EQ(stored.pages[0].name, "Overview");
    EXPECT_TRUE(stored.pages[0].blocks.empty());
    EXPECT_TRUE(newest_commit().starts_with("Create dashboard|")) << newest_commit();

    auto with_table = create_dashboard_command(db.workspace, db.access, db.table.id);
    ASSERT_TRUE(with_table.has_value());
    EXPECT_NE(newest_commit().find(db.table.id), std::string::npos) << newest_commit();

    // Counted before the refused call, so an equal count afterwards shows that it left no commit
    // behind.
    const std::string commits = testing::query_text(db.store(), "SELECT count(*) FROM commits");
    auto refused = create_dashboard_command(db.workspace, db.access, "tbl-dash");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("table"));
    EXPECT_EQ(testing::query_text(db.store(), "SELECT count(*) FROM commits"), commits);
}

// A cut at 59 characters plus the 5 of " copy" gives at most 64.
TEST(InterfaceCopyName, CutsAtFiftyNineCharacters) {
    struct Case {
        const char* name;
        std::string source;
        std::string copy;
    };
    const std::string sixty_four(64, 'n');
    // 58 letters and " tail" make 63 characters. The first 59 end in the space, which is dropped
    // before " copy" is added, so the result does not get two spaces in a row.
    const std::string space_at_59 = std::string(58, 'a') + " tail";
    // In the last case 58 letters and two é are 60 characters but 62 bytes in UTF-8. The cut keeps
    // 59 characters, which are 60 bytes; a cut at byte 59 would split the first é.
    const Case cases[] = {
        {"short", "Sales", "Sales copy"},
        {"long", sixty_four, std::string(59, 'n') + " copy"},
        {"space cut off", space_at_59, std::string(58, 'a') + " copy"},
        {"characters, not bytes", std::string(60, 'x') + "é", std::string(59, 'x') + " copy"},
        {"multi-byte kept whole", std::string(58, 'x') + "éé", std::string(58, 'x') + "é copy"},
    };
    for (const auto& c : cases) EXPECT_EQ(query::copy_name(c.source), c.copy) << c.name;
}

TEST_F(DashboardCommandsTest, DuplicateRenumbersPagesAndBlocks) {
    const std::string id =
        create_dashboard_command(db.workspace, db.access, db.table.id).value();
    storage::LoadedInterface loaded = load(id);
    Interface source = loaded.interface;
    source.name = "Sales";
    InterfaceBlock block;
    block.id = "block_1";
    block.title = "Notes";
    block.content.v = query::InterfaceBlockContent::Text{"Quarterly"};
    source.pages[0].blocks.push_back(block);
    // The save has to come first: the copy is made from the stored dashboard, found by id, and not
    // from this local source.
    ASSERT_TRUE(save_dashboard_command(db.workspace, db.access, source, loaded.revision));

    auto copied = duplicate_dashboard_command(db.workspace, db.access, id);
    ASSERT_TRUE(copied.has_value()) << copied.error().display();
    EXPECT_NE(*copied, id);
    const Interface copy = load(*copied).interface;
    EXPECT_EQ(copy.name, "Sales copy");
    EXPECT_EQ(copy.table_id, db.table.id);
    ASSERT_EQ(copy.pages.size(), 1u);
    // source still holds the ids that were saved, so a difference here means the copy got its own.
    EXPECT_NE(copy.pages[0].id, source.pages[0].id);
    ASSERT_EQ(copy.pages[0].blocks.size(), 1u);
    EXPECT_NE(copy.pages[0].blocks[0].id, "block_1");
    EXPECT_TRUE(copy.pages[0].blocks[0].id.starts_with("block_"));
    EXPECT_EQ(std::get<query::InterfaceBlockContent::Text>(copy.pages[0].blocks[0].content.v).text,
              "Quarterly");
    EXPECT_TRUE(newest_commit().starts_with("Duplicate dashboard|"));

    auto missing = duplicate_dashboard_command(db.workspace, db.access, "iface_nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().storage(), StorageError::invalid_value("interface"));
}

TEST_F(DashboardCommandsTest, SaveAndDeleteCarryTheRevision) {
    const std::string id =
        create_dashboard_command(db.workspace, db.access, std::nullopt).value();
    const storage::LoadedInterface created = load(id);
    Interface edited = created.interface;
    edited.name = "Pipeline";

    auto saved = save_dashboard_command(db.workspace, db.access, edited, created.revision);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The save returns the revision a fresh load would give, so a caller can go on editing without
    // reloading.
    EXPECT_EQ(*saved, load(id).revision);
    EXPECT_NE(*saved, created.revision);
    // The count covers the create as well as the save: together they fire on_change once.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(newest_commit().starts_with("Save dashboard|"));

    // created.revision stopped being current with the save above, so the same edit is now refused.
    auto stale = save_dashboard_command(db.workspace, db.access, edited, created.revision);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().storage(), StorageError::invalid_value("interface revision"));
    EXPECT_EQ(changes, 1);  // no notification for a refused save

    auto stale_delete = delete_dashboard_command(db.workspace, db.access, id, created.revision);
    ASSERT_FALSE(stale_delete.has_value());
    EXPECT_EQ(count("local_interfaces"), "1");
    ASSERT_TRUE(delete_dashboard_command(db.workspace, db.access, id, *saved).has_value());
    EXPECT_EQ(count("local_interfaces"), "0");
    EXPECT_TRUE(newest_commit().starts_with("Delete dashboard|"));

    // A dashboard that is gone fails at the first read, before any commit is prepared.
    const std::string commits = count("commits");
    auto gone = delete_dashboard_command(db.workspace, db.access, id, *saved);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().storage(), StorageError::invalid_value("interface"));
    EXPECT_EQ(count("commits"), commits);
}

TEST_F(DashboardCommandsTest, DeleteNeedsNoReadableDefinition) {
    // A definition a newer version wrote fails every load, yet the command deletes it, with the
    // commit scoped to its table.
    const std::string id = create_dashboard_command(db.workspace, db.access, db.table.id).value();
    testing::exec_sql(db.store(), "UPDATE local_interfaces SET definition_json = "
                         "'{\"id\":\"" + id + "\",\"layout_version\":9}'");
    ASSERT_FALSE(storage::load_interface_checked(db.store(), db.store().workspace_id(), id));
    // No load can supply a revision here, so the test passes one it did not read from the store.
    ASSERT_TRUE(delete_dashboard_command(db.workspace, db.access, id, "\"i_any\"").has_value());
    EXPECT_EQ(count("local_interfaces"), "0");
    // The rewritten JSON has just an id and a layout version, so the table id in the scope cannot
    // have come from the definition.
    const std::string commit = newest_commit();
    EXPECT_TRUE(commit.starts_with("Delete dashboard|")) << commit;
    EXPECT_NE(commit.find(db.table.id), std::string::npos) << commit;
}

}  // namespace
}  // namespace zevadev::desktop_runtime
