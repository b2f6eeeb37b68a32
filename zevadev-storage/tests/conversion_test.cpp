// Plaintext databases from older versions become encrypted in place, and every state an
// interrupted conversion can leave is settled by the next open without losing a row.

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "registry_test_util.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;

// The bytes follow a fixed pattern, 1, 8, 15 and so on up to 218, so each call gives the same key
// and a database encrypted in one step opens in the next.
platform::SecretBytes test_key() {
    platform::SecretBytes key(32);
    for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

std::string query(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "<error>";
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
}

// Each test works in its own temporary folder. The paths of the backup, the encrypted temporary
// file and the recovery copies are all derived from the path of the database.
class Conversion : public ::testing::Test {
protected:
    void SetUp() override {
        projects = dir.path() / "projects";
        // The mode is set explicitly afterwards, because the one given at creation depends on the
        // umask and a folder at 0755 is refused.
        fs::create_directories(projects);
        ::chmod(projects.c_str(), 0700);
        db = projects / "local.sqlite3";
    }
    // The crash point is shared by the whole process. A test that stops at a failed ASSERT would
    // otherwise leave it set for the next one.
    void TearDown() override { set_conversion_crash_point_for_testing(0); }

    // A plaintext workspace database of an older version, made with stock SQLite. With
    // `wal_only_rows`, its last rows exist only in the "-wal" file (copied from a live
    // connection), as an older version killed mid-session leaves them.
    void make_plaintext(std::uint32_t version, bool wal_only_rows = false) {
        const fs::path made = wal_only_rows ? projects / "source.sqlite3" : db;
        sqlite3* c = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2(made.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"),
            SQLITE_OK);
        auto manifest = load_migration_manifest().value();
        std::vector<MigrationEntry> cut;
        // Keeps the migrations up to the wanted version, so that running them from 0 stops there:
        // with 40, the schema stays as it was at version 40.
        for (auto& e : manifest) {
            if (e.version <= version) cut.push_back(e);
        }
        ASSERT_TRUE(run_migrations(c, 0, cut).has_value());
        sqlite3_exec(c,
                     "INSERT INTO workspaces VALUES ('ws_plain', 'Plain', NULL, 1);"
                     "INSERT INTO storage_metadata VALUES ('early', '1');",
                     nullptr, nullptr, nullptr);
        if (wal_only_rows) {
            // With automatic checkpoints off, the row 'late' stays in the WAL, while 'early' was
            // written before the switch to WAL mode.
            sqlite3_exec(c,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO storage_metadata VALUES ('late', '2');",
                         nullptr, nullptr, nullptr);
            // The copies must be taken while the connection is open. Closing the last connection
            // moves the WAL into the main file and deletes it, and the case would be lost.
            fs::copy_file(made, db);
            fs::copy_file(made.native() + "-wal", db.native() + "-wal");
            fs::copy_file(made.native() + "-shm", db.native() + "-shm");
        }
        sqlite3_close(c);
        if (wal_only_rows) {
            fs::remove(made);
            fs::remove(made.native() + "-wal");
            fs::remove(made.native() + "-shm");
        }
        ::chmod(db.c_str(), 0644);
    }

    // Opens the database, which settles whatever state it was left in, then checks the rows and
    // that no plaintext backup, temporary file or recovery copy remains. The expected count is "1"
    // for 'early' alone and "2" when 'late' was recovered from the WAL.
    void expect_encrypted_with_rows(std::uint32_t version, const std::string& metadata_count) {
        auto key = test_key();
        auto store = open_workspace_database(db, key.view());
        ASSERT_TRUE(store.has_value()) << store.error().debug();
        EXPECT_EQ(store->workspace_id(), "ws_plain");
        EXPECT_EQ(query(store->connection(), "SELECT count(*) FROM storage_metadata"),
                  metadata_count);
        // A row count can be right in a damaged file, so the page structure is checked as well.
        EXPECT_EQ(query(store->connection(), "PRAGMA integrity_check"), "ok");
        (void)version;
        store = open_in_memory_store();  // release the file before looking at the folder
        EXPECT_FALSE(is_plaintext_database(db).value());
        EXPECT_FALSE(fs::exists(plaintext_backup_path(db)));
        EXPECT_FALSE(fs::exists(encrypted_temp_path(db)));
        for (const char* tag : {"a", "b", "c"}) {
            EXPECT_FALSE(fs::exists(recovery_copy_path(db, tag).value()));
        }
    }

    zevadev::testing::TempDir dir;
    fs::path projects, db;
};

// Calls the conversion on its own instead of opening the store, so the file can be examined at its
// old version.
TEST_F(Conversion, PlaintextDatabaseKeepsItsVersionAndNeedsTheKey) {
    make_plaintext(40);
    auto key = test_key();
    ASSERT_TRUE(convert_plaintext_store(db, key.view()).has_value());
    EXPECT_FALSE(is_plaintext_database(db).value());
    EXPECT_FALSE(fs::exists(plaintext_backup_path(db)));
    EXPECT_FALSE(fs::exists(encrypted_temp_path(db)));
    struct stat st {};
    ::stat(db.c_str(), &st);
    // The source file had mode 0644, so the tighter mode comes from the conversion.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(platform::register_encrypted_vfs(true).has_value());
    sqlite3* c = nullptr;
    // A null VFS name selects the default one, registered just above. The key must be set before
    // the first read, since the header is encrypted as well.
    sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_TRUE(platform::key_database(c, "main", key.view()).has_value());
    EXPECT_EQ(query(c, "PRAGMA user_version"), "40");
    sqlite3_close(c);
    // Through the plain VFS, SQLite can't read the schema when it prepares the statement, which
    // gives <error>. That shows the content is really encrypted.
    sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, "unix");
    EXPECT_EQ(query(c, "SELECT count(*) FROM sqlite_master"), "<error>");
    sqlite3_close(c);
}

// Converting the main file alone would lose 'late' and give a count of 1.
TEST_F(Conversion, RowsThatLiveOnlyInTheWalAreKept) {
    make_plaintext(62, true);
    expect_encrypted_with_rows(62, "2");
}

// A crash right before each step of the switch: the next open finishes or redoes the work.
TEST_F(Conversion, CrashAtEachStepIsSettledByTheNextOpen) {
    struct Case {
        const char* name;
        int step;
        bool backup_left;
    };
    // Before step 9 the database is still in its place and there is no backup. At steps 10 and 11
    // it has already been moved to the backup path, which the next open has to clear away.
    const Case cases[] = {
        {"before P becomes B", 9, false},
        {"between P to B and T to P", 10, true},
        {"before B is deleted", 11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case would change what the next open finds, so the folder is
        // made anew.
        fs::remove_all(projects);
        fs::create_directories(projects);
        ::chmod(projects.c_str(), 0700);
        make_plaintext(30);
        set_conversion_crash_point_for_testing(c.step);
        auto key = test_key();
        auto crashed = open_workspace_database(db, key.view());
        ASSERT_FALSE(crashed.has_value());
        // Must be reset before the next open, or that one would stop at the same step.
        set_conversion_crash_point_for_testing(0);
        EXPECT_EQ(fs::exists(plaintext_backup_path(db)), c.backup_left);
        expect_encrypted_with_rows(62, "1");
    }
}

// Starts from a backup with no database beside it, then stops the recovery itself at steps 12 and
// 13. The backup has to survive the stop, as the next open may need to start from it again.
TEST_F(Conversion, CrashDuringRecoveryIsSettledByTheNextOpen) {
    for (int step : {12, 13}) {
        SCOPED_TRACE(step);
        fs::remove_all(projects);
        fs::create_directories(projects);
        ::chmod(projects.c_str(), 0700);
        make_plaintext(30);
        ::chmod(db.c_str(), 0600);
        // The mode was set to 0600 just before, and a rename keeps it. A backup that others can
        // read would be refused before recovery reached the crash point.
        fs::rename(db, plaintext_backup_path(db));  // a conversion stopped after P became B
        set_conversion_crash_point_for_testing(step);
        auto key = test_key();
        ASSERT_FALSE(open_workspace_database(db, key.view()).has_value());
        set_conversion_crash_point_for_testing(0);
        EXPECT_TRUE(fs::exists(plaintext_backup_path(db)));
        expect_encrypted_with_rows(62, "1");
    }
}

// Slot a holds a finished encrypted copy, and the backup holds text that can't be converted. The
// open can succeed just by using the slot, which proves the preference.
TEST_F(Conversion, RecoveryPrefersAnEarlierRecoveryCopy) {
    auto key = test_key();
    make_plaintext(30);
    ASSERT_TRUE(convert_plaintext_store(db, key.view()).has_value());
    // An earlier recovery finished converting into slot a, then stopped.
    fs::rename(db, recovery_copy_path(db, "a").value());
    storage::testing::write_text(plaintext_backup_path(db), "not even a database");
    ::chmod(plaintext_backup_path(db).c_str(), 0600);
    expect_encrypted_with_rows(62, "1");
}

// In each case the open has to stop with StorageRecoveryRequired and leave the backup where it is,
// since automatic repair could destroy the last copy of the rows.
TEST_F(Conversion, UnusableRecoveryStatesNeedTheUser) {
    auto key = test_key();
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const fs::path backup = plaintext_backup_path(db);
    const Case cases[] = {
        {"backup readable by others",
         [&] {
             make_plaintext(30);
             fs::rename(db, backup);
             ::chmod(backup.c_str(), 0644);
         }},
        {"companion beside the backup",
         [&] {
             make_plaintext(30);
             fs::rename(db, backup);
             ::chmod(backup.c_str(), 0600);
             // Even an empty "-wal" beside the backup is enough to refuse it.
             storage::testing::write_text(backup.native() + "-wal", "");
         }},
        {"every recovery slot taken",
         [&] {
             make_plaintext(30);
             fs::rename(db, backup);
             ::chmod(backup.c_str(), 0600);
             // Slots a, b and c each get junk content and a companion file, so none can be used as
             // a finished copy or taken for a new one.
             for (const char* tag : {"a", "b", "c"}) {
                 auto slot = recovery_copy_path(db, tag).value();
                 storage::testing::write_text(slot, "junk");
                 storage::testing::write_text(slot.native() + "-wal", "");
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(projects);
        fs::create_directories(projects);
        ::chmod(projects.c_str(), 0700);
        c.arrange();
        auto opened = open_workspace_database(db, key.view());
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), StorageErrorKind::StorageRecoveryRequired)
            << opened.error().debug();
        EXPECT_TRUE(fs::exists(backup)) << "the only copy stays";
    }
}

// The probe refuses a folder that others can enter, and on success leaves no file behind.
TEST_F(Conversion, PrivateFolderProbe) {
    ::chmod(projects.c_str(), 0755);
    EXPECT_EQ(probe_private_folder(db).error().kind(), StorageErrorKind::StorageFailed);
    ::chmod(projects.c_str(), 0700);
    EXPECT_TRUE(probe_private_folder(db).has_value());
    EXPECT_TRUE(fs::is_empty(projects));
}

TEST_F(Conversion, MigrationLockIsExclusiveAndPrivate) {
    auto first = acquire_migration_lock(db);
    ASSERT_TRUE(first.has_value());
    struct stat st {};
    ::stat((db.native() + ".migration-lock").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Releases the lock first, so the refusal below comes from the widened file mode and not from
    // the lock still being held.
    first->reset();
    ::chmod((db.native() + ".migration-lock").c_str(), 0644);
    EXPECT_EQ(acquire_migration_lock(db).error().kind(), StorageErrorKind::StorageRecoveryRequired);
}

}  // namespace
}  // namespace zevadev::storage
