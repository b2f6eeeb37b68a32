// Opening a workspace whose file is damaged, not a file, unwritable or on a full disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "registry_test_util.hpp"
#include "zevadev/platform/diagnostic_log.hpp"
#include "zevadev/platform/sqlite_fault_injection.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;

// Guards g_log. The sink writes to the log from inside the storage code while the tests read it,
// so capture, SetUp and log_text all take this lock.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void capture(std::string_view line) {
    std::lock_guard lock(g_log_mutex);
    g_log.emplace_back(line);
}

using testing::read_text;
using testing::write_text;

// Keeps only the nine permission bits, since st_mode also carries the file type. A zeroed st makes
// a failed stat read as mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

std::string one(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "<error>";
    std::string out = "<none>";
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    } else if (rc != SQLITE_DONE) {
        out = "<error>";
    }
    sqlite3_finalize(stmt);
    return out;
}

int exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

class StoreOpenFaults : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() / "projects" / "ws_00112233445566778899aabbccddeeff.sqlite3";
        // The bytes run from 1 to 32, so a key made with SecretBytes(32) and left unfilled is a
        // different one.
        for (std::size_t i = 0; i < key.size(); ++i) key.span()[i] = std::uint8_t(i + 1);
        platform::set_diagnostic_sink(capture);
        std::lock_guard lock(g_log_mutex);
        // Clearing comes after the sink is installed, so each test reads only lines logged since
        // its own start.
        g_log.clear();
    }
    void TearDown() override {
        platform::set_diagnostic_sink(nullptr);
        // An ASSERT that returns early can skip a test's own reset, and the simulated full disk
        // would then carry over into the next test.
        platform::set_disk_full(false);
    }

    // A workspace with `rows` rows in table t, closed (checkpointed).
    void make_workspace(int rows) {
        // The handle lives only as long as this function. Its closing folds the log into the main
        // file, which lets the tests copy or damage that one file and have all the rows in it.
        auto store = open_workspace_database(path, key.view());
        ASSERT_TRUE(store.has_value()) << store.error();
        sqlite3* db = store->connection();
        ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
        for (int i = 0; i < rows; ++i) {
            ASSERT_EQ(exec(db, "INSERT INTO t(v) VALUES (randomblob(600))"), SQLITE_OK);
        }
    }
    // Joins the lines under the lock and returns a copy, so a caller can keep the text as it stood
    // at that moment while logging goes on.
    std::string log_text() {
        std::lock_guard lock(g_log_mutex);
        std::string out;
        for (const auto& line : g_log) out += line + "\n";
        return out;
    }

    zevadev::testing::TempDir dir;
    fs::path path;
    platform::SecretBytes key{32};
};

TEST_F(StoreOpenFaults, DamagedFileIsRefusedForRecoveryAndLeftAsItIs) {
    make_workspace(40);
    const std::string whole = read_text(path);
    // More than 11 blocks of 4096 bytes, or 45,056. The longest cut below keeps 16,384 bytes and
    // the furthest changed byte is at 4,396, so each case really alters the file.
    ASSERT_GT(whole.size(), 4096u + 10 * 4096u);
    // npos serves both fields: substr(0, npos) keeps the whole string, and as flip_at it is no
    // valid offset, so it can mean that no byte is changed.
    constexpr std::size_t kWhole = std::string::npos;
    struct Case {
        const char* name;
        std::size_t keep;     // bytes kept from the start
        std::size_t flip_at;  // a byte changed, or kWhole for none
        bool zeros;           // the header's bytes all zero
    };
    const Case cases[] = {
        {"empty file", 0, kWhole, false},
        {"one byte", 1, kWhole, false},
        {"header only", 4096, kWhole, false},
        {"zeros where the header was", 4096, kWhole, true},
        {"header and half of page 1", 4096 + 2048, kWhole, false},
        {"shorter than its header says", 4096 * 4, kWhole, false},
        {"header magic changed", kWhole, 3, false},
        {"header MAC changed", kWhole, 50, false},
        {"page 1 changed", kWhole, 4096 + 300, false},
    };
    for (const auto& c : cases) {
        std::string damaged = whole.substr(0, c.keep);
        if (c.zeros) damaged.assign(damaged.size(), '\0');
        // XOR with 0x20 flips exactly one bit, so the byte differs from before whatever its value
        // was.
        if (c.flip_at != kWhole) damaged[c.flip_at] = char(damaged[c.flip_at] ^ 0x20);
        write_text(path, damaged);
        ::chmod(path.c_str(), 0640);
        // The mode was set to 0640 just before because a successful open sets 0600. A refused open
        // that had already touched the mode would show up below.
        auto store = open_workspace_database(path, key.view());
        ASSERT_FALSE(store.has_value()) << c.name;
        EXPECT_EQ(store.error().kind(), StorageErrorKind::StorageRecoveryRequired)
            << c.name << ": " << store.error();
        // Compared with EXPECT_TRUE rather than EXPECT_EQ, which would print both binary files on
        // a mismatch.
        EXPECT_TRUE(read_text(path) == damaged) << c.name;
        EXPECT_EQ(mode_of(path), 0640u) << c.name;
        // A log file may be there as long as it is empty. The exists test must come first, because
        // file_size throws for a missing file.
        EXPECT_FALSE(fs::exists(path.string() + "-wal") && fs::file_size(path.string() + "-wal"))
            << c.name;
    }
    EXPECT_NE(log_text().find("damaged"), std::string::npos) << log_text();

    // The intact file still opens, with every row.
    write_text(path, whole);
    ::chmod(path.c_str(), 0600);
    // The same path is used again, so this also shows that the refused opens left no companion
    // file that hinders a later good one.
    auto store = open_workspace_database(path, key.view());
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(one(store->connection(), "SELECT count(*) FROM t"), "40");
}

TEST_F(StoreOpenFaults, WrongKeyDamageAndFullDiskAreToldApart) {
    make_workspace(5);
    platform::SecretBytes wrong(32);
    auto refused = open_workspace_database(path, wrong.view());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageErrorKind::StorageFailed);
    // The low eight bits of an extended SQLite code are its primary code: 266, a failed read,
    // gives 10, SQLITE_IOERR. Masking accepts either form.
    EXPECT_EQ(refused.error().sqlite_code() & 0xff, SQLITE_NOTADB);
    // Taken before the full-disk part adds its lines, so the check that "damaged" is absent covers
    // the wrong-key open alone.
    const std::string wrong_key_log = log_text();
    EXPECT_NE(wrong_key_log.find("wrong key"), std::string::npos) << wrong_key_log;
    EXPECT_NE(wrong_key_log.find("does not verify under this key"), std::string::npos);
    EXPECT_EQ(wrong_key_log.find("damaged"), std::string::npos) << wrong_key_log;

    // A workspace created on a full disk fails as such and leaves nothing behind.
    const fs::path other = dir.path() / "projects" / "ws_ffeeddccbbaa99887766554433221100.sqlite3";
    platform::set_disk_full(true);
    auto created = open_workspace_database(other, key.view());
    // Switched off before the assertions, so the fault covers just the one open under test.
    platform::set_disk_full(false);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_EQ(created.error().sqlite_code() & 0xff, SQLITE_FULL);
    EXPECT_NE(log_text().find("the disk is full"), std::string::npos) << log_text();
    for (const auto& entry : fs::directory_iterator(other.parent_path())) {
        const std::string name = entry.path().filename().string();
        // Lock files are the one thing allowed to stay. Any other name containing "ws_ffee" would
        // be a database or companion of the failed creation.
        if (name.ends_with(".migration-lock")) continue;
        EXPECT_EQ(name.find("ws_ffee"), std::string::npos) << name;
    }
}

TEST_F(StoreOpenFaults, FifoOrSymlinkAtTheWorkspacePathIsRefusedWithoutWaiting) {
    make_workspace(1);
    const fs::path moved = dir.path() / "elsewhere.sqlite3";
    fs::rename(path, moved);
    // Opening a FIFO for reading normally blocks until a writer appears, so an open that did not
    // check the file type first would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto fifo = open_workspace_database(path, key.view());
    ASSERT_FALSE(fifo.has_value());
    EXPECT_EQ(fifo.error().kind(), StorageErrorKind::StorageRecoveryRequired) << fifo.error();
    fs::remove(path);
    // The target is the intact database moved away earlier and the key is right, so the link
    // itself is the only reason left to refuse.
    fs::create_symlink(moved, path);
    auto link = open_workspace_database(path, key.view());
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().kind(), StorageErrorKind::StorageRecoveryRequired) << link.error();
}

TEST_F(StoreOpenFaults, AFailedOpenLeavesTheFileModeAlone) {
    make_workspace(3);
    platform::SecretBytes wrong(32);
    for (mode_t mode : {0400u, 0644u}) {
        ::chmod(path.c_str(), mode);
        auto refused = open_workspace_database(path, wrong.view());
        ASSERT_FALSE(refused.has_value()) << mode;
        EXPECT_EQ(mode_of(path), mode);
    }
    // Root bypasses permission bits and could write a 0400 file, so the refusal can only be
    // expected for other users.
    if (::geteuid() != 0) {
        // Read-only to its owner: the writer cannot write it, so it is neither opened nor changed.
        ::chmod(path.c_str(), 0400);
        auto unwritable = open_workspace_database(path, key.view());
        ASSERT_FALSE(unwritable.has_value());
        EXPECT_EQ(mode_of(path), 0400u);
    }
    // A successful open still makes a readable-by-others file private.
    ::chmod(path.c_str(), 0644);
    auto opened = open_workspace_database(path, key.view());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Together with the refusals above this fixes the order: the mode is tightened only once the
    // open has succeeded.
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(StoreOpenFaults, FullDiskOpensReadOnlyAndLosesNothing) {
    // A session that ended without its checkpoint: the log holds the newest commits.
    make_workspace(10);
    fs::path left = dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    {
        auto store = open_workspace_database(path, key.view());
        ASSERT_TRUE(store.has_value()) << store.error();
        sqlite3* db = store->connection();
        // Selecting from the table it inserts into doubles the 10 rows to 20, and the new ten are
        // still only in the log.
        ASSERT_EQ(exec(db, "INSERT INTO t(v) SELECT randomblob(600) FROM t"), SQLITE_OK);
        ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);
        // Both files are copied while the store is open, because closing it would fold the log
        // into the file. The copy then looks like a session that was cut off.
        fs::copy_file(path, left);
        fs::copy_file(path.string() + "-wal", left.string() + "-wal");
        ::chmod(left.c_str(), 0600);
        ::chmod((left.string() + "-wal").c_str(), 0600);
    }

    platform::set_disk_full(true);
    auto reading = open_workspace_database(left, key.view());
    ASSERT_TRUE(reading.has_value()) << reading.error();
    EXPECT_TRUE(store_is_read_only(*reading));
    // The main file alone holds 10 rows, so 20 proves that the log is read even though it cannot
    // be folded in.
    EXPECT_EQ(one(reading->connection(), "SELECT count(*) FROM t"), "20");
    EXPECT_NE(exec(reading->connection(), "INSERT INTO t(v) VALUES ('x')"), SQLITE_OK);
    EXPECT_NE(log_text().find("the disk is full; opened read-only"), std::string::npos)
        << log_text();
    // Replacing the value with an error destroys the store it held, which closes the read-only
    // connection before the writer opens.
    reading = std::unexpected(model::StorageError::storage_failed());

    // With room again, the open folds the log into the file and writes work.
    platform::set_disk_full(false);
    auto writing = open_workspace_database(left, key.view());
    ASSERT_TRUE(writing.has_value()) << writing.error();
    EXPECT_FALSE(store_is_read_only(*writing));
    EXPECT_EQ(fs::file_size(left.string() + "-wal"), 0u);
    EXPECT_EQ(exec(writing->connection(), "INSERT INTO t(v) VALUES ('x')"), SQLITE_OK);
    // The 20 rows plus this one insert. The insert refused on the full disk has left no trace.
    EXPECT_EQ(one(writing->connection(), "SELECT count(*) FROM t"), "21");
    EXPECT_EQ(one(writing->connection(), "PRAGMA integrity_check"), "ok");
}

TEST_F(StoreOpenFaults, NewWorkspacesAndLargeCommitsLeaveNoLogBehind) {
    auto store = open_workspace_database(path, key.view());
    ASSERT_TRUE(store.has_value()) << store.error();
    const fs::path wal = path.string() + "-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    sqlite3* db = store->connection();
    ASSERT_EQ(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)"), SQLITE_OK);
    ASSERT_EQ(exec(db, "INSERT INTO t(v) VALUES (randomblob(10))"), SQLITE_OK);
    // A small commit stays in the log. Without this check, the empty log after the large commit
    // could just mean that the log was never used.
    EXPECT_GT(fs::file_size(wal), 0u);
    // About 1,500 pages in one commit.
    ASSERT_EQ(exec(db,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                   "INSERT INTO t(v) SELECT randomblob(3500) FROM n"),
              SQLITE_OK);
    // The connection is still open, so it was the large commit and not a close that emptied the
    // log.
    EXPECT_EQ(fs::file_size(wal), 0u);
    EXPECT_EQ(one(db, "SELECT count(*) FROM t"), "1501");
}

}  // namespace
}  // namespace zevadev::storage
