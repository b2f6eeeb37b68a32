/*
 * Checks how a workspace that still lives in the shared legacy database file gets a file and a key
 * entry of its own. The fixture builds the state before the split: a store at the legacy path, its
 * key in the shared credential entry and a registry whose first entry points there.
 * relocate_legacy_store is given only the data directory and the workspace id, so the tests steer
 * it by changing files, credential entries or the saved registry between calls.
 */
#include "zevadev/storage/legacy_store_split.hpp"

#include <gtest/gtest.h>

#include "native_copy_fixture.hpp"
#include "zevadev/storage/local_workspace_open.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using testing::read_text;
using testing::write_text;

class LegacySplit : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        projects = data / "projects";
        legacy = projects / "local.sqlite3";
        credentials = std::make_shared<platform::MemoryCredentialStore>();
        set_default_credential_store(credentials);
        ASSERT_TRUE(platform::random_bytes(key.span()));
        {
            // The block closes the store again, so the tests do not relocate a file that this
            // fixture still holds open.
            auto store = open_workspace_database(legacy, key.view());
            ASSERT_TRUE(store.has_value()) << store.error().debug();
            ASSERT_EQ(testing::exec_sql(store->connection(),
                                        "INSERT INTO storage_metadata VALUES ('probe', 'legacy')"),
                      "");
        }
        store_text("local-data-key-v1", platform::to_hex(key.view()));
        // Loaded only after the legacy file exists; the assertion makes sure that the first entry
        // points at it, as the tests start from that state.
        auto registry = load_workspace_registry(data).value();
        ASSERT_TRUE(is_legacy_database_path(registry.entries[0].path));
        id = registry.entries[0].id;
        target = own_database_path(data, id);
    }
    void TearDown() override { set_default_credential_store(nullptr); }

    void store_text(const std::string& account, const std::string& text) {
        ASSERT_TRUE(credentials
                        ->write(platform::kCredentialService, account,
                                platform::as_bytes(std::string_view(text)))
                        .has_value());
    }
    // A failed read and a missing entry both come back as nullopt.
    std::optional<std::string> stored_text(const std::string& account) {
        auto read = credentials->read(platform::kCredentialService, account);
        if (!read || !*read) return std::nullopt;
        return std::string(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
    }
    std::string account() { return "workspace-data-key-v1." + id; }

    zevadev::testing::TempDir dir;
    fs::path data, projects, legacy, target;
    std::shared_ptr<platform::MemoryCredentialStore> credentials;
    platform::SecretBytes key{32};
    std::string id;
};

TEST_F(LegacySplit, GivesTheWorkspaceItsOwnFileAndKeyEntry) {
    // A stale staging file of an interrupted run goes first.
    write_text(target.string() + ".relocating", "half a copy");
    auto entry = relocate_legacy_store(data, id);
    ASSERT_TRUE(entry.has_value()) << entry.error().debug();
    EXPECT_EQ(entry->path, target);
    // Loaded afresh, so the new path was saved and not just returned. The key entry below holds
    // the old key: the store changes its file and entry, not its key.
    EXPECT_EQ(load_workspace_registry(data).value().entries[0].path, target);
    EXPECT_EQ(stored_text(account()), platform::to_hex(key.view()));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(projects / "local.sqlite3.migrated"));
    EXPECT_FALSE(fs::exists(target.string() + ".relocating"));

    auto opened = open_local_workspace(data, id);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(testing::exec_sql(opened->writer.connection(),
                                "SELECT 1 FROM storage_metadata WHERE key = 'probe'"),
              "");
    // A second call finds the work done.
    auto again = relocate_legacy_store(data, id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->path, target);
}

TEST_F(LegacySplit, LeftoverLegacyFileIsMovedAsideOnlyWhenNoEntryUsesIt) {
    ASSERT_TRUE(relocate_legacy_store(data, id).has_value());
    // The moved-aside name is taken: the next free number is used.
    write_text(legacy, "legacy again");
    // The plain .migrated name was taken by the first split and .1 is taken here, so .2 is next.
    // The text is no database, yet it arrives unchanged: the leftover is moved as it is.
    write_text(projects / "local.sqlite3.migrated.1", "older");
    ASSERT_TRUE(relocate_legacy_store(data, id).has_value());
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(read_text(projects / "local.sqlite3.migrated.2"), "legacy again");

    // Another entry still lives in the legacy file: it stays.
    write_text(legacy, "in use");
    auto registry = load_workspace_registry(data).value();
    auto other = add_workspace_entry(registry, data, "Other", std::nullopt, std::nullopt).value();
    // The second entry is pointed at the legacy path in memory only, so the registry has to be
    // saved before the next call can see it.
    for (auto& e : registry.entries) {
        if (e.id == other.id) e.path = legacy;
    }
    ASSERT_TRUE(save_workspace_registry(registry, data).has_value());
    auto entry = relocate_legacy_store(data, id);
    ASSERT_TRUE(entry.has_value()) << entry.error().debug();
    EXPECT_EQ(read_text(legacy), "in use");
}

TEST_F(LegacySplit, KeyProblemsStopTheSplitBeforeAnyFileIsTouched) {
    auto before = read_text(data / "workspaces.json");
    // 64 characters is the right length for a 32-byte key in hex, but this entry does not match
    // the legacy key. The split must stop before it makes the new file or changes the registry,
    // whose text is compared whole.
    store_text(account(), std::string(64, 'a'));
    EXPECT_EQ(relocate_legacy_store(data, id).error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_EQ(read_text(data / "workspaces.json"), before);

    // With both entries gone there is no key for the legacy file. The failure must not leave a new
    // key behind, as that could not open the existing data.
    credentials->remove(platform::kCredentialService, account());
    credentials->remove(platform::kCredentialService, "local-data-key-v1");
    EXPECT_EQ(relocate_legacy_store(data, id).error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_FALSE(stored_text(account()).has_value());
    // Both key entries are still missing here, so the label shows that registration is checked
    // before the keys.
    EXPECT_EQ(relocate_legacy_store(data, "ws_00000000000000000000000000000000").error().label(),
              "workspace not registered");
}

TEST_F(LegacySplit, BeforeTheSplitTheWorkspaceOpensUnderTheSharedKey) {
    auto opened = open_local_workspace(data, id);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    // Opening alone does not split the store: the entry keeps the legacy path.
    EXPECT_EQ(opened->entry.path, legacy);
    EXPECT_EQ(testing::exec_sql(opened->writer.connection(),
                                "SELECT 1 FROM storage_metadata WHERE key = 'probe'"),
              "");
    EXPECT_FALSE(stored_text(account()).has_value()) << "no per-workspace key is made";
}

}  // namespace
}  // namespace zevadev::storage
