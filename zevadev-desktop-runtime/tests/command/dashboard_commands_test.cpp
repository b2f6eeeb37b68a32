#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "table/table_test_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// Definitions in memory with a counter as revision; commits go to the real store inside the
// caller's transaction, as the interface store writes them.
class StandInInterfaces : public InterfaceStore {
public:
    std::expected<CheckedInterface, StorageError> load_interface_checked(
        const storage::StoreHandle&, std::string_view, std::string_view id) override {
        auto it = stored.find(std::string(id));
        if (it == stored.end()) return std::unexpected(StorageError::invalid_value("interface"));
        return CheckedInterface{it->second.first, std::to_string(it->second.second), {}};
    }
    std::expected<void, StorageError> upsert_interface(const storage::StoreHandle& store,
                                                       std::string_view workspace_id,
                                                       const Interface& interface,
                                                       const storage::CommitRow& commit) override {
        if (auto ok = storage::write_commit(store.connection(), workspace_id, commit); !ok)
            return ok;
        auto& entry = stored[interface.id];
        entry.first = interface;
        ++entry.second;
        return {};
    }
    std::expected<CheckedInterface, StorageError> save_interface(
        const storage::StoreHandle& store, std::string_view workspace_id,
        const Interface& interface, const std::optional<std::string>& expected,
        const storage::CommitRow& commit) override {
        auto it = stored.find(interface.id);
        const bool matches =
            it == stored.end() ? !expected : expected == std::to_string(it->second.second);
        if (!matches) return std::unexpected(StorageError::invalid_value("interface revision"));
        if (auto ok = upsert_interface(store, workspace_id, interface, commit); !ok) {
            return std::unexpected(ok.error());
        }
        return load_interface_checked(store, workspace_id, interface.id);
    }
    std::expected<void, StorageError> delete_interface(const storage::StoreHandle& store,
                                                       std::string_view workspace_id,
                                                       std::string_view id,
                                                       std::string_view expected,
                                                       const storage::CommitRow& commit) override {
        ++deletes;
        auto it = stored.find(std::string(id));
        if (it == stored.end() || std::to_string(it->second.second) != expected) {
            return std::unexpected(StorageError::invalid_value("interface revision"));
        }
        if (auto ok = storage::write_commit(store.connection(), workspace_id, commit); !ok)
            return ok;
        stored.erase(it);
        return {};
    }

    std::map<std::string, std::pair<Interface, int>> stored;
    int deletes = 0;
};

class DashboardCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.create();
        db.workspace.on_change = [this] { ++changes; };
    }
    std::string newest_commit() const {
        return testing::query_text(db.store(),
                                   "SELECT message || '|' || scope_json FROM commits "
                                   "ORDER BY rowid DESC LIMIT 1");
    }
    testing::TableTestStore db;
    StandInInterfaces interfaces;
    int changes = 0;
};

TEST_F(DashboardCommandsTest, CreateGivesAnUntitledDashboardWithOneEmptyPage) {
    auto created = create_dashboard_command(db.workspace, db.access, interfaces, std::nullopt);
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_TRUE(created->starts_with("iface_"));
    EXPECT_EQ(created->size(), 38u);
    const Interface& stored = interfaces.stored.at(*created).first;
    EXPECT_EQ(stored.name, "Untitled interface");
    EXPECT_EQ(stored.workspace_id, db.store().workspace_id());
    EXPECT_FALSE(stored.table_id.has_value());
    ASSERT_EQ(stored.pages.size(), 1u);
    EXPECT_EQ(stored.pages[0].name, "Overview");
    EXPECT_TRUE(stored.pages[0].blocks.empty());
    EXPECT_TRUE(newest_commit().starts_with("Create dashboard|")) << newest_commit();

    auto with_table = create_dashboard_command(db.workspace, db.access, interfaces, db.table.id);
    ASSERT_TRUE(with_table.has_value());
    EXPECT_NE(newest_commit().find(db.table.id), std::string::npos) << newest_commit();

    const std::string commits = testing::query_text(db.store(), "SELECT count(*) FROM commits");
    auto refused = create_dashboard_command(db.workspace, db.access, interfaces, "tbl-dash");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("table"));
    EXPECT_EQ(testing::query_text(db.store(), "SELECT count(*) FROM commits"), commits);
}

TEST(InterfaceCopyName, CutsAtFiftyNineCharacters) {
    struct Case {
        const char* name;
        std::string source;
        std::string copy;
    };
    const std::string sixty_four(64, 'n');
    const std::string space_at_59 = std::string(58, 'a') + " tail";
    const Case cases[] = {
        {"short", "Sales", "Sales copy"},
        {"long", sixty_four, std::string(59, 'n') + " copy"},
        {"space cut off", space_at_59, std::string(58, 'a') + " copy"},
        {"characters, not bytes", std::string(60, 'x') + "é", std::string(59, 'x') + " copy"},
        {"multi-byte kept whole", std::string(58, 'x') + "éé", std::string(58, 'x') + "é copy"},
    };
    for (const auto& c : cases) EXPECT_EQ(interface_copy_name(c.source), c.copy) << c.name;
}

TEST_F(DashboardCommandsTest, DuplicateRenumbersPagesAndBlocks) {
    const std::string id =
        create_dashboard_command(db.workspace, db.access, interfaces, db.table.id).value();
    Interface& source = interfaces.stored.at(id).first;
    source.name = "Sales";
    source.pages[0].blocks.push_back(
        InterfaceBlock{"block_1", platform::json::parse(R"({"kind":"chart"})").value()});

    auto copied = duplicate_dashboard_command(db.workspace, db.access, interfaces, id);
    ASSERT_TRUE(copied.has_value()) << copied.error().display();
    EXPECT_NE(*copied, id);
    const Interface& copy = interfaces.stored.at(*copied).first;
    EXPECT_EQ(copy.name, "Sales copy");
    EXPECT_EQ(copy.table_id, db.table.id);
    ASSERT_EQ(copy.pages.size(), 1u);
    EXPECT_NE(copy.pages[0].id, source.pages[0].id);
    ASSERT_EQ(copy.pages[0].blocks.size(), 1u);
    EXPECT_NE(copy.pages[0].blocks[0].id, "block_1");
    EXPECT_TRUE(copy.pages[0].blocks[0].id.starts_with("block_"));
    EXPECT_EQ(copy.pages[0].blocks[0].content, source.pages[0].blocks[0].content);
    EXPECT_TRUE(newest_commit().starts_with("Duplicate dashboard|"));

    auto missing = duplicate_dashboard_command(db.workspace, db.access, interfaces, "iface_nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().storage(), StorageError::invalid_value("interface"));
}

TEST_F(DashboardCommandsTest, SaveAndDeleteCarryTheRevision) {
    const std::string id =
        create_dashboard_command(db.workspace, db.access, interfaces, std::nullopt).value();
    Interface edited = interfaces.stored.at(id).first;
    edited.name = "Pipeline";

    auto saved = save_dashboard_command(db.workspace, db.access, interfaces, edited, "1");
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(*saved, "2");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(newest_commit().starts_with("Save dashboard|"));

    auto stale = save_dashboard_command(db.workspace, db.access, interfaces, edited, "1");
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().storage(), StorageError::invalid_value("interface revision"));
    EXPECT_EQ(changes, 1);  // no notification for a refused save

    auto stale_delete = delete_dashboard_command(db.workspace, db.access, interfaces, id, "1");
    ASSERT_FALSE(stale_delete.has_value());
    EXPECT_TRUE(interfaces.stored.contains(id));
    ASSERT_TRUE(delete_dashboard_command(db.workspace, db.access, interfaces, id, "2").has_value());
    EXPECT_FALSE(interfaces.stored.contains(id));
    EXPECT_TRUE(newest_commit().starts_with("Delete dashboard|"));

    // A dashboard that is gone fails at the first read; the store's delete is never asked.
    const int deletes = interfaces.deletes;
    auto gone = delete_dashboard_command(db.workspace, db.access, interfaces, id, "2");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().storage(), StorageError::invalid_value("interface"));
    EXPECT_EQ(interfaces.deletes, deletes);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
