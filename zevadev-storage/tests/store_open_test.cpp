// The openers, their checks and the first open of a new data folder.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "registry_test_util.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;

// A key of 32 equal bytes. Two different fills give two different keys, which is how a test gets a
// wrong one: test_key(1) against the default 7.
platform::SecretBytes test_key(std::uint8_t fill = 7) {
    platform::SecretBytes key(32);
    for (auto& b : key.span()) b = fill;
    return key;
}

std::string one_text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return std::string("prepare failed: ") + sqlite3_errmsg(db);
    }
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
}

// An empty string means success, so tests compare with "" for both outcomes. The message is copied
// before it is freed, and sqlite3_free accepts null when there was none.
std::string run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

// A failed stat leaves the zeroed struct, so a missing file reads as mode 0, which none of the
// checks here expects.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class StoreOpen : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        projects = data / "projects";
        // The in-memory store becomes the process default before a test asks for a key, so keys
        // never reach the user's real credential store. The fixture keeps a shared pointer to
        // count items and inject failures.
        credentials = std::make_shared<platform::MemoryCredentialStore>();
        set_default_credential_store(credentials);
    }
    // Undone after each test, since the default outlives the fixture and would otherwise still
    // hold this test's keys.
    void TearDown() override { set_default_credential_store(nullptr); }

    zevadev::testing::TempDir dir;
    fs::path data, projects;
    std::shared_ptr<platform::MemoryCredentialStore> credentials;
};

TEST_F(StoreOpen, FirstOpenOfAnEmptyDataFolderAndTheNextOne) {
    std::string workspace_id, account;
    // Round 0 creates the folder, registry, key and database. Round 1 runs the same steps over
    // what is there and must find the same workspace instead of making another.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto registry = load_workspace_registry(data);
        ASSERT_TRUE(registry.has_value()) << registry.error().debug();
        ASSERT_EQ(registry->entries.size(), 1u);
        const auto& entry = registry->entries[0];
        EXPECT_EQ(entry.name, "My Workspace");
        account = data_key_account(entry);
        EXPECT_EQ(account, "workspace-data-key-v1." + entry.id);
        // The key has to come before the open in round 0: once a database file exists, a missing
        // key is refused and not created.
        auto key = get_or_create_data_key(account, entry.path);
        ASSERT_TRUE(key.has_value()) << key.error().debug();
        auto store = open_workspace_database(entry.path, key->view());
        ASSERT_TRUE(store.has_value()) << store.error().debug();
        EXPECT_EQ(read_user_version(store->connection()).value(), 67u);
        // The id is recorded in round 0 only, so the comparison after it has meaning in round 1,
        // where a new id would differ.
        if (round == 0) workspace_id = store->workspace_id();
        EXPECT_EQ(store->workspace_id(), workspace_id);
        // Still one item in round 1, so the second open reused the stored key.
        EXPECT_EQ(credentials->size(), 1u);
        EXPECT_EQ(mode_of(entry.path), 0600u);
        EXPECT_EQ(mode_of(projects), 0700u);
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_TRUE(check_store_file_identity(*store).has_value());
    }
    // The file is encrypted: its header is not the plaintext one, and a plain reader refuses it.
    auto registry = load_workspace_registry(data).value();
    EXPECT_FALSE(is_plaintext_database(registry.entries[0].path).value());
    sqlite3* plain = nullptr;
    // Naming the "unix" VFS reads the raw bytes whatever VFS is the default. SQLite reads the
    // header only when a statement needs it, so the refusal shows in the query and not in this
    // call.
    sqlite3_open_v2(registry.entries[0].path.c_str(), &plain, SQLITE_OPEN_READONLY, "unix");
    EXPECT_NE(run(plain, "SELECT count(*) FROM sqlite_master"), "");
    sqlite3_close(plain);
    // The wrong key does not open it.
    EXPECT_FALSE(open_workspace_database(registry.entries[0].path, test_key(1).view()).has_value());
}

TEST_F(StoreOpen, KeysAreMadeOnlyOnADefiniteNoItemForANewDatabase) {
    const std::string account = "workspace-data-key-v1.ws_0123456789abcdef0123456789abcdef";
    fs::create_directories(projects);
    const fs::path db = projects / "ws_0123456789abcdef0123456789abcdef.sqlite3";

    credentials->set_failure(
        platform::CredentialError{platform::CredentialErrorKind::Locked, "locked"});
    // A locked store cannot tell whether a key exists. Making a new one could shut the user out of
    // an existing database, so the answer is recovery, and the count below shows that nothing was
    // written.
    auto locked = get_or_create_data_key(account, db);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().kind(), StorageErrorKind::StorageRecoveryRequired);
    credentials->set_failure(std::nullopt);
    EXPECT_EQ(credentials->size(), 0u);

    // Each of these files is a sign that a database was here before, and a fresh key could not
    // read it. One of them alone is enough to refuse.
    for (const fs::path& existing :
         {db, fs::path(db.native() + "-wal"), plaintext_backup_path(db)}) {
        SCOPED_TRACE(existing.filename().string());
        storage::testing::write_text(existing, "x");
        auto refused = get_or_create_data_key(account, db);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), StorageErrorKind::StorageRecoveryRequired);
        // Removed before the next case, so each file is tested on its own and the path is free
        // again for the key made below.
        fs::remove(existing);
    }
    EXPECT_EQ(credentials->size(), 0u);

    auto made = get_or_create_data_key(account, db);
    ASSERT_TRUE(made.has_value());
    // The database file still does not exist, so the second call would be allowed to create a key.
    // It returns the first one because the stored item is looked up before anything is made.
    auto again = get_or_create_data_key(account, db);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(platform::constant_time_equal(made->view(), again->view()));
    auto stored = credentials->read(platform::kCredentialService, account).value();
    // The item is stored as hex text, two characters for each key byte, and not as raw bytes.
    EXPECT_EQ(platform::as_text(stored->view()), platform::to_hex(made->view()));

    // The path is free and this account has no item, the very state in which a key was made above.
    // The refusal therefore comes from the account name: a key for it is never created.
    EXPECT_EQ(get_or_create_data_key("local-data-key-v1", db).error().kind(),
              StorageErrorKind::StorageFailed);
}

TEST_F(StoreOpen, DataKeyAccountLooksOnlyAtTheFileName) {
    WorkspaceEntry legacy;
    // The id stays the same in both halves and no file is created, so only the file name can
    // change the result.
    legacy.id = "ws_0123456789abcdef0123456789abcdef";
    legacy.path = projects / "local.sqlite3";
    EXPECT_EQ(data_key_account(legacy), "local-data-key-v1");
    legacy.path = projects / (legacy.id + ".sqlite3");
    EXPECT_EQ(data_key_account(legacy), "workspace-data-key-v1." + legacy.id);
}

TEST_F(StoreOpen, InMemoryStoreIsMigratedWithOneWorkspace) {
    auto store = open_in_memory_store();
    ASSERT_TRUE(store.has_value()) << store.error().debug();
    EXPECT_EQ(read_user_version(store->connection()).value(), 67u);
    // rfind with start 0 can match only at the front, so a result of 0 means that the id starts
    // with "ws_".
    EXPECT_EQ(store->workspace_id().rfind("ws_", 0), 0u);
    EXPECT_EQ(one_text(store->connection(), "SELECT name FROM workspaces"), "My Workspace");
    // With a row already there, the call returns its id and adds none.
    EXPECT_EQ(ensure_workspace_row(*store).value(), store->workspace_id());
    run(store->connection(),
        "INSERT INTO workspaces VALUES ('ws_b', 'B', NULL, 1), ('ws_a', 'A', NULL, 1)");
    // ws_b comes first in the insert and the two rows share the last value, yet ws_a is returned,
    // so insertion order does not decide between them.
    EXPECT_EQ(ensure_workspace_row(*store).value(), "ws_a");
    // The program's functions are there.
    EXPECT_EQ(one_text(store->connection(), "SELECT median(x) FROM (SELECT 1 AS x UNION SELECT 3)"),
              "2.0");
}

TEST_F(StoreOpen, ReadersSeeEveryCommitAndCarryTheFunctions) {
    auto key = test_key();
    auto writer = open_workspace_database(projects / "ws_0123456789abcdef0123456789abcdef.sqlite3",
                                          key.view());
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    auto reader = open_read_only(*writer);
    ASSERT_TRUE(reader.has_value()) << reader.error().debug();
    EXPECT_EQ(reader->workspace_id(), writer->workspace_id());
    // Read before the writer commits, to have a value to compare with. The version must change
    // after another connection's commit and stay the same between two reads with nothing in
    // between.
    auto before = read_data_version(*reader).value();
    EXPECT_EQ(one_text(reader->connection(), "SELECT count(*) FROM storage_metadata"), "0");
    EXPECT_EQ(run(writer->connection(), "INSERT INTO storage_metadata VALUES ('k', 'v')"), "");
    EXPECT_EQ(one_text(reader->connection(), "SELECT count(*) FROM storage_metadata"), "1");
    EXPECT_NE(read_data_version(*reader).value(), before);
    auto same = read_data_version(*reader).value();
    EXPECT_EQ(read_data_version(*reader).value(), same);
    EXPECT_EQ(one_text(reader->connection(), "SELECT median(x) FROM (SELECT 4 AS x)"), "4.0");
    // The reader must refuse writes by itself, as the same kind of insert has just worked on the
    // writer.
    EXPECT_NE(run(reader->connection(), "INSERT INTO storage_metadata VALUES ('x', 'y')"), "");
    // A snapshot holds one state for its life and lets go of it afterwards.
    {
        auto snapshot = ReadSnapshot::begin(*reader);
        ASSERT_TRUE(snapshot.has_value());
        // SQLite fixes a deferred transaction's view at its first read, so this read before the
        // writer's commit matters: by then the snapshot holds the state with one row.
        EXPECT_EQ(one_text(reader->connection(), "SELECT count(*) FROM storage_metadata"), "1");
        run(writer->connection(), "INSERT INTO storage_metadata VALUES ('k2', 'v')");
        EXPECT_EQ(one_text(reader->connection(), "SELECT count(*) FROM storage_metadata"), "1");
    }
    // The snapshot was destroyed at the end of the block, which ended the transaction, so the same
    // connection now sees both rows.
    EXPECT_EQ(one_text(reader->connection(), "SELECT count(*) FROM storage_metadata"), "2");
    // A TRUNCATE checkpoint is not blocked by an idle reader.
    EXPECT_EQ(one_text(writer->connection(), "PRAGMA wal_checkpoint(TRUNCATE)"), "0");
}

TEST_F(StoreOpen, FurtherWriterNeedsTheSameFile) {
    auto key = test_key();
    const fs::path db = projects / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    auto writer = open_workspace_database(db, key.view());
    ASSERT_TRUE(writer.has_value());
    auto second = open_store(*writer);
    ASSERT_TRUE(second.has_value()) << second.error().debug();
    EXPECT_EQ(second->workspace_id(), writer->workspace_id());
    // The writer's open descriptor follows the file to its new name while its path now leads
    // nowhere. A second writer opened by that path would not reach the same database, so both
    // calls below must fail.
    fs::rename(db, projects / "moved.sqlite3");
    EXPECT_FALSE(check_store_file_identity(*writer).has_value());
    EXPECT_EQ(open_store(*writer).error().kind(), StorageErrorKind::StorageFailed);
}

TEST_F(StoreOpen, SchemaNewerThanTheProgramIsRefusedWithoutACopy) {
    auto key = test_key();
    const fs::path db = projects / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    {
        auto writer = open_workspace_database(db, key.view());
        ASSERT_TRUE(writer.has_value());
        // One above 67, the newest version the program knows. The block then closes the writer, so
        // the next open reads the changed number from disk.
        run(writer->connection(), "PRAGMA user_version = 68");
    }
    auto refused = open_workspace_database(db, key.view());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageErrorKind::SchemaTooNew);
    // With true the database file itself may exist, but a log, a pre-migration copy or another
    // companion would fail the check. The version must therefore be judged before any copy is
    // made.
    EXPECT_TRUE(check_no_store_files(db, true).has_value()) << "no copy left behind";
}

// An encrypted database at an older version made with the real chain.
void make_encrypted_at(const fs::path& db, platform::ByteView key, std::uint32_t version) {
    // The open below passes no VFS name and so gets SQLite's default, which means that the
    // registration has to come first. Tests that reopen the file by hand rely on this too.
    ASSERT_TRUE(platform::register_encrypted_vfs(true).has_value());
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    // The key is set before the first statement, since SQLite reads the file's header then. The
    // program's functions follow before the migrations, so that their SQL can call them.
    ASSERT_TRUE(platform::key_database(c, "main", key).has_value());
    ASSERT_TRUE(platform::register_program_functions(c).has_value());
    auto manifest = load_migration_manifest().value();
    std::vector<MigrationEntry> cut;
    for (auto& e : manifest) {
        // Keeps the manifest's order and drops whatever is newer: for version 40 the entries up to
        // 40 stay and those up to 67 are left for the opener to run.
        if (e.version <= version) cut.push_back(e);
    }
    ASSERT_TRUE(run_migrations(c, 0, cut).has_value());
    // A marker row. Finding "ws_old" later proves that the old content came through and that no
    // new workspace was put in its place.
    run(c, "INSERT INTO workspaces VALUES ('ws_old', 'Old', NULL, 1)");
    sqlite3_close(c);
    ::chmod(db.c_str(), 0600);
}

TEST_F(StoreOpen, OlderDatabaseIsCopiedBeforeMigratingAndTheCopyRemoved) {
    auto key = test_key();
    fs::create_directories(projects);
    ::chmod(projects.c_str(), 0700);
    const fs::path db = projects / "local.sqlite3";
    // The folder was made private first, because the opener refuses a projects folder that others
    // can enter.
    make_encrypted_at(db, key.view(), 40);
    auto store = open_workspace_database(db, key.view());
    ASSERT_TRUE(store.has_value()) << store.error().debug();
    EXPECT_EQ(read_user_version(store->connection()).value(), 67u);
    EXPECT_EQ(store->workspace_id(), "ws_old");
    // The copy made before migrating has ".pre-migration." in its name and must be gone once the
    // migration has succeeded.
    for (const auto& e : fs::directory_iterator(projects)) {
        EXPECT_EQ(e.path().filename().string().find(".pre-migration."), std::string::npos)
            << e.path();
    }
}

TEST_F(StoreOpen, FailedMigrationPutsTheCopyBack) {
    auto key = test_key();
    fs::create_directories(projects);
    ::chmod(projects.c_str(), 0700);
    const fs::path db = projects / "local.sqlite3";
    make_encrypted_at(db, key.view(), 40);
    {
        // A table in the way of a later migration makes the run fail half way.
        sqlite3* c = nullptr;
        sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
        ASSERT_TRUE(platform::key_database(c, "main", key.view()).has_value());
        // The opener copies the file after this point, so the table is part of the copy and would
        // be there again after a restore.
        ASSERT_EQ(run(c, "CREATE TABLE kits (x)"), "");
        sqlite3_close(c);
    }
    auto failed = open_workspace_database(db, key.view());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_TRUE(check_no_store_files(db, true).has_value()) << "copy and companions are gone";
    // Opened by hand, because open_workspace_database would start the migration again and the
    // version on disk could not be seen.
    sqlite3* c = nullptr;
    sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_TRUE(platform::key_database(c, "main", key.view()).has_value());
    // Version and schema are both checked, since putting back the number alone would leave tables
    // from the steps that had run.
    EXPECT_EQ(one_text(c, "PRAGMA user_version"), "40");
    EXPECT_EQ(
        one_text(c, "SELECT count(*) FROM sqlite_master WHERE name = 'table_auto_run_grants'"),
        "0");
    sqlite3_close(c);
}

TEST_F(StoreOpen, BackupAndRestoreOfThePreMigrationCopy) {
    auto key = test_key();
    fs::create_directories(projects);
    ::chmod(projects.c_str(), 0700);
    const fs::path db = projects / "local.sqlite3";
    make_encrypted_at(db, key.view(), 40);
    {
        sqlite3* c = nullptr;
        sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
        ASSERT_TRUE(platform::key_database(c, "main", key.view()).has_value());
        // The handle takes over the connection, so this block never closes c itself. It also gets
        // its own descriptor and a clone of the key, which leaves the test's key usable for
        // reopening.
        StoreHandle handle(db.string(), c, platform::UniqueFd(::open(db.c_str(), O_RDONLY)),
                           key.clone(), false);
        auto copy = backup_before_migration(handle);
        ASSERT_TRUE(copy.has_value()) << copy.error().debug();
        auto name = copy->filename().string();
        EXPECT_EQ(name.rfind("local.pre-migration.", 0), 0u);
        // The process id is part of the name, which keeps the copies of two processes apart.
        EXPECT_NE(name.find("-" + std::to_string(::getpid()) + ".sqlite3"), std::string::npos);
        EXPECT_EQ(mode_of(*copy), 0600u);
        // Deleted after the copy was taken, so "ws_old" can reappear at the end only if the copy
        // really replaced the file.
        run(c, "DELETE FROM workspaces");
        // Assigning an empty handle closes the connection. The file must not be open while it is
        // replaced.
        handle = StoreHandle("", nullptr, platform::UniqueFd(), std::nullopt, false);
        // Stands for a companion of the replaced file. It does not belong to the restored
        // database, so the restore has to remove it.
        storage::testing::write_text(db.native() + "-shm", "junk");
        ASSERT_TRUE(restore_pre_migration_copy(db, *copy).has_value());
        // A restore uses up the copy, so it cannot be applied a second time.
        EXPECT_FALSE(fs::exists(*copy));
        EXPECT_FALSE(fs::exists(db.native() + "-shm"));
    }
    sqlite3* c = nullptr;
    sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_TRUE(platform::key_database(c, "main", key.view()).has_value());
    EXPECT_EQ(one_text(c, "SELECT id FROM workspaces"), "ws_old");
    EXPECT_EQ(one_text(c, "PRAGMA user_version"), "40");
    sqlite3_close(c);
}

TEST_F(StoreOpen, StoreFolderMustBePrivate) {
    fs::create_directories(projects);
    ::chmod(projects.c_str(), 0770);
    const fs::path db = projects / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    EXPECT_EQ(prepare_store_folder(db).error().kind(), StorageErrorKind::StorageFailed);
    // remove deletes a directory only when it is empty and throws otherwise, so this also shows
    // that the refused call left nothing in the folder.
    fs::remove(projects);
    ASSERT_TRUE(prepare_store_folder(db).has_value());
    EXPECT_EQ(mode_of(projects), 0700u);
    // A file made only to try out the folder would count as left behind here.
    for (const auto& e : fs::directory_iterator(projects)) ADD_FAILURE() << "left " << e.path();
    // Another existing folder is accepted as it is.
    fs::create_directories(dir.path() / "shared");
    ::chmod((dir.path() / "shared").c_str(), 0775);
    EXPECT_TRUE(prepare_store_folder(dir.path() / "shared" / "x.sqlite3").has_value());
    // Only the projects folder is held to 0700. Elsewhere the mode is neither refused nor changed,
    // even with group write set.
    EXPECT_EQ(mode_of(dir.path() / "shared"), 0775u);
}

TEST_F(StoreOpen, StatisticsAreRefreshedOnlyWhereTheyDrifted) {
    auto store = open_in_memory_store().value();
    sqlite3* db = store.connection();
    // Table a has no records but claims 5 and a next position of 3. Table b has one record at
    // position 0, and its statistics say 9 and 1.
    run(db,
        "INSERT INTO local_tables VALUES ('a', 'w', 'A', 1, 1), ('b', 'w', 'B', 1, 1);"
        "INSERT INTO local_records VALUES ('r', 'b', 0, 1, 1);"
        "INSERT INTO local_table_stats VALUES ('a', 5, 3, 1), ('b', 9, 1, 1);");
    refresh_table_stats(db);
    EXPECT_EQ(one_text(db,
                       "SELECT record_count || '/' || next_position FROM local_table_stats WHERE "
                       "table_id = 'a'"),
              "0/0");
    // A recount would turn the 9 into 1, so the 9 shows that this row was left alone. Its next
    // position, 1, already fits the record at 0.
    EXPECT_EQ(one_text(db,
                       "SELECT record_count || '/' || next_position FROM local_table_stats WHERE "
                       "table_id = 'b'"),
              "9/1");
}

TEST_F(StoreOpen, StoreFilesOfADatabase) {
    fs::create_directories(projects);
    const fs::path db = projects / "local.sqlite3";
    struct Case {
        const char* file;
        bool passes_with_file_allowed;
        bool passes_without;
    };
    // Whatever belongs to "local" blocks, apart from the database file when it is allowed. A file
    // of another database in the same folder does not count.
    const Case cases[] = {
        {"local.sqlite3", true, false},
        {"local.sqlite3-wal", false, false},
        {"local.pre-migration.1-2.sqlite3", false, false},
        {"local.recovery-a.sqlite3", false, false},
        {"local.sqlite3.encrypted-tmp", false, false},
        {"local.sqlite3.plaintext-migration-backup", false, false},
        {"other.sqlite3-wal", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The files are empty, so a name is enough to block and the content plays no part.
        storage::testing::write_text(projects / c.file, "");
        EXPECT_EQ(check_no_store_files(db, true).has_value(), c.passes_with_file_allowed);
        EXPECT_EQ(check_no_store_files(db, false).has_value(), c.passes_without);
        fs::remove(projects / c.file);
    }
}

TEST_F(StoreOpen, CompanionRemovalAndSyncedDelete) {
    fs::create_directories(projects);
    const fs::path db = projects / "local.sqlite3";
    storage::testing::write_text(db.native() + "-shm", "");
    ASSERT_TRUE(remove_wal_companions(db).has_value());
    EXPECT_FALSE(fs::exists(db.native() + "-shm"));
    // A file that is already gone counts as removed, so cleanup can be repeated after an
    // interruption.
    EXPECT_TRUE(remove_file_synced(projects / "missing").has_value());
}

TEST_F(StoreOpen, CopyOfALiveDatabase) {
    auto key = test_key();
    const fs::path db = projects / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    auto writer = open_workspace_database(db, key.view()).value();
    run(writer.connection(), "INSERT INTO storage_metadata VALUES ('k', 'v')");
    ASSERT_TRUE(copy_database_file(writer, dir.path() / "copy.sqlite3").has_value());
    EXPECT_EQ(mode_of(dir.path() / "copy.sqlite3"), 0600u);
    // Opening the copy with the writer's key shows that it is complete on its own and still
    // encrypted under the same key.
    ASSERT_TRUE(check_store_integrity(dir.path() / "copy.sqlite3", key.view()).has_value());

    // A reader inside a transaction blocks the checkpoint: no copy, no file.
    auto reader = open_read_only(writer).value();
    auto snapshot = ReadSnapshot::begin(reader).value();
    // This read pins the reader's view before the next commit. The writer's new log entries are
    // then newer than that view, and the checkpoint cannot finish while it is held.
    one_text(reader.connection(), "SELECT count(*) FROM storage_metadata");
    run(writer.connection(), "INSERT INTO storage_metadata VALUES ('k2', 'v')");
    EXPECT_EQ(copy_database_file(writer, dir.path() / "copy2.sqlite3").error().kind(),
              StorageErrorKind::StorageFailed);
    // The target must not appear when the checkpoint fails, as a file without the newest commits
    // could be taken for a full copy.
    EXPECT_FALSE(fs::exists(dir.path() / "copy2.sqlite3"));
}

}  // namespace
}  // namespace zevadev::storage
