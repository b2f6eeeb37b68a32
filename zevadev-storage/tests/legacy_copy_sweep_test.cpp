/*
 * Exercises the removal of database copies left in the projects directory by a moved legacy store,
 * and the listing of such copies as backups. The fixture opens one workspace, copies its store
 * under the leftover name and sweeps with a chosen clock, so age needs no waiting. A sweep that
 * recognises a copy as the open store's own raises the count in its .opens file and removes the
 * copy once count and age are both high enough. A second workspace in the registry supplies the
 * foreign copies.
 */
#include "zevadev/storage/legacy_copy_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "registry_test_util.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/local_workspace_open.hpp"
#include "zevadev/storage/registry_operations.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// In seconds, like st_mtim.tv_sec: 14 * 86,400 = 1,209,600.
constexpr std::int64_t kFourteenDays = 1'209'600;

class LegacyCopySweep : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        projects = data / "projects";
        set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
        auto registry = load_workspace_registry(data).value();
        other = add_workspace_entry(registry, data, "Other", std::nullopt, std::nullopt).value().id;
        auto opened = open_local_workspace(data, registry.entries[0].id);
        ASSERT_TRUE(opened.has_value()) << opened.error().debug();
        open = std::make_unique<OpenLocalWorkspace>(std::move(*opened));
        copy = projects / "local.sqlite3.migrated";
        ASSERT_TRUE(copy_database_file(open->writer, copy).has_value());
        // An empty -wal companion, to show that removing the copy takes its side files along.
        fs::path wal = copy;
        wal += "-wal";
        write_text(wal, "");
    }
    void TearDown() override {
        open.reset();
        set_default_credential_store(nullptr);
    }
    // The sweep run `days` after the copy's modification time.
    void sweep_at(std::int64_t seconds_after_copy) {
        // The offset is in seconds from the copy's own mtime, so the copy must still exist here.
        // If stat fails, ASSERT leaves only this helper and the test carries on.
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        // The nanoseconds are dropped, so an offset of exactly fourteen days may fall just short
        // of the full mtime. The boundary check relies on age being judged in whole seconds.
        std::timespec now{st.st_mtim.tv_sec + seconds_after_copy, 0};
        sweep_migrated_legacy_copies(projects, open->writer, now);
    }
    std::string counter(const fs::path& of) {
        fs::path path = of;
        path += ".opens";
        return fs::exists(path) ? read_text(path) : "<none>";
    }

    zevadev::testing::TempDir dir;
    fs::path data, projects, copy;
    std::string other;
    std::unique_ptr<OpenLocalWorkspace> open;
};

TEST_F(LegacyCopySweep, BelongingCopyGoesOnTheFifthOpenOnceFourteenDaysOld) {
    // The age is 28 days throughout, so only the count, 1 to 4, holds the copy back.
    for (int open_count = 1; open_count <= 4; ++open_count) {
        sweep_at(2 * kFourteenDays);
        EXPECT_TRUE(fs::exists(copy)) << open_count;
        EXPECT_EQ(counter(copy), std::to_string(open_count));
    }
    sweep_at(kFourteenDays - 1);  // fifth open, but too young
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(counter(copy), "5");
    sweep_at(-10);  // a copy dated after now is never old enough
    EXPECT_TRUE(fs::exists(copy));
    // The seventh sweep: the count is past five and the age is exactly the limit, which is
    // therefore inclusive.
    sweep_at(kFourteenDays);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(fs::path(copy.string() + "-wal")));
    EXPECT_EQ(counter(copy), "<none>");
}

TEST_F(LegacyCopySweep, UnreadableCounterRestartsAndForeignCopiesAreLeftAlone) {
    // Text that is not a number counts as zero opens, hence 1 after the sweep; the blanks around
    // 41 are tolerated, hence 42. Age 0 keeps the copy in place although 42 is past five.
    write_text(copy.string() + ".opens", "abc");
    sweep_at(0);
    EXPECT_EQ(counter(copy), "1");
    write_text(copy.string() + ".opens", " 41\n");
    sweep_at(0);
    EXPECT_EQ(counter(copy), "42");

    // A copy of another workspace's store is not this store's leftover.
    fs::path foreign = projects / "local.sqlite3.migrated.1";
    {
        auto other_open = open_local_workspace(data, other);
        ASSERT_TRUE(other_open.has_value());
        ASSERT_TRUE(copy_database_file(other_open->writer, foreign).has_value());
    }
    // Nine opens and 42 days would meet both limits, so only ownership keeps this file. The
    // fixture's own copy meets them too and goes in the same sweep.
    write_text(foreign.string() + ".opens", "9");
    sweep_at(3 * kFourteenDays);
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(counter(foreign), "9");
    // A name that only starts like the prefix is not a copy.
    write_text(projects / "local.sqlite3.migrate", "x");
    // Called directly because sweep_at would stat the fixture's copy, which is gone by now.
    sweep_migrated_legacy_copies(projects, open->writer, std::timespec{::time(nullptr), 0});
    EXPECT_EQ(counter(projects / "local.sqlite3.migrate"), "<none>");
}

TEST_F(LegacyCopySweep, OpeningTheWorkspaceCountsAnOpen) {
    auto again = open_local_workspace(data, open->entry.id);
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    // The copy was made after the fixture's own open, so this open is the first one counted.
    EXPECT_EQ(counter(copy), "1");
}

TEST_F(LegacyCopySweep, MigrationBackupsListedAreTheStoresOwnCopiesOnly) {
    for (const char* companion : {"-shm", ".opens", ".migration-lock"}) {
        write_text(copy.string() + companion, "");
    }
    fs::path numbered = projects / "local.sqlite3.migrated.3";
    ASSERT_TRUE(copy_database_file(open->writer, numbered).has_value());
    fs::path foreign = projects / "local.sqlite3.migrated.4";
    {
        auto other_open = open_local_workspace(data, other);
        ASSERT_TRUE(other_open.has_value());
        ASSERT_TRUE(copy_database_file(other_open->writer, foreign).has_value());
    }
    write_text(projects / "local.sqlite3.migrated.5", "not a database");
    auto listed = list_migration_backups(projects, open->writer);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{copy, numbered}));
    // A store without its key accepts nothing.
    auto reader = open_read_only(open->writer).value();
    EXPECT_TRUE(list_migration_backups(projects, reader).empty());
    EXPECT_TRUE(list_migration_backups(dir.path() / "missing", open->writer).empty());
}

}  // namespace
}  // namespace zevadev::storage
