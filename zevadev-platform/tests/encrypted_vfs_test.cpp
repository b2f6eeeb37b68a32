/*
 * Drives an encrypting SQLite VFS through real connections and then checks both what SQLite
 * reports and the raw bytes on disk. The fixture gives each test its own directory and a helper
 * that fills a table with recognisable text. From there the tests reopen, share, attach, back up,
 * damage or copy the files, kill a writer, or inject write faults. A connection has to be keyed
 * before its first read or write. Closing matters as well: the last connection to close folds the
 * log into the database and removes it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sqlite_test_db.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/platform/sqlite_fault_injection.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

using testing::Db;
using testing::test_key;
namespace fs = std::filesystem;

// The file starts with this header, so the page with zero-based index p begins at kHeader + p *
// 4096. The damage cases compute their offsets from it.
constexpr std::size_t kHeader = 4096;
// A marker of 22 characters that starts every inserted body, so a scan of the files can tell
// whether any cell was written unencrypted.
const std::string kCellText = "confidential-cell-text";

class EncryptedVfsTest : public ::testing::Test {
protected:
    // Runs before every test, so registering again within one process has to succeed.
    void SetUp() override { ASSERT_TRUE(register_encrypted_vfs(true)); }
    fs::path db_path() const { return dir_.path() / "ws.sqlite3"; }

    // Creates the database with `rows` rows of text cells, committed, in WAL mode.
    void create(std::size_t rows, ByteView key) {
        // The connection closes when create returns, so tests start from a file that no one holds
        // open.
        Db db(db_path());
        ASSERT_TRUE(db.open_keyed(key));
        ASSERT_TRUE(db.exec("CREATE TABLE cells(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                            "CREATE INDEX cells_body ON cells(body);")
                        .ok());
        insert_rows(db, 0, rows);
    }

    static void insert_rows(const Db& db, std::size_t from, std::size_t count) {
        // Takes the write lock at once and puts all rows into a single commit. A failed ASSERT
        // leaves only this helper.
        ASSERT_TRUE(db.exec("BEGIN IMMEDIATE").ok());
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "INSERT INTO cells(id, body) VALUES(?1, ?2)", -1,
                                     &stmt, nullptr),
                  SQLITE_OK);
        for (std::size_t i = from; i < from + count; ++i) {
            std::string body = kCellText + "-" + std::to_string(i);
            sqlite3_bind_int64(stmt, 1, sqlite3_int64(i));
            // SQLITE_TRANSIENT makes SQLite copy the text, since the string is rebuilt on each
            // pass.
            sqlite3_bind_text(stmt, 2, body.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        ASSERT_TRUE(db.exec("COMMIT").ok());
    }

    zevadev::testing::TempDir dir_;
};

TEST_F(EncryptedVfsTest, RoundTripOfTenThousandRowsSurvivesReopen) {
    auto key = test_key(1);
    create(10000, key);
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
    // Each body is 22 characters, a dash and the number: 10,000 * 23 = 230,000, plus 38,890 digits
    // for 0 to 9999, gives 268,890.
    EXPECT_EQ(db.exec("SELECT count(*), sum(length(body)) FROM cells").rows,
              (std::vector<std::vector<std::string>>{{"10000", "268890"}}));
    EXPECT_EQ(db.exec("SELECT body FROM cells WHERE id = 9999").first(), kCellText + "-9999");
    EXPECT_EQ(db.exec("PRAGMA cipher_version").first(), std::string(kCipherVersion));
    // The first column is zero when the checkpoint was not blocked. The second integrity check
    // then reads the pages from the database file, not from the log.
    EXPECT_EQ(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").first(), "0");
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
    // The file is whole pages behind the header, each with the nonce and tag reserved.
    EXPECT_EQ((fs::file_size(db_path()) - kHeader) % 4096, 0u);
}

TEST_F(EncryptedVfsTest, StoreFeaturesWorkOnTheEncryptedFile) {
    auto key = test_key(2);
    {
        Db db(db_path());
        ASSERT_TRUE(key_database(db.get(), "main", key));
        ASSERT_TRUE(register_program_functions(db.get()));
        ASSERT_TRUE(db.exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;").ok());
        ASSERT_TRUE(db.exec("CREATE TABLE cells(id INTEGER PRIMARY KEY, body TEXT NOT NULL)").ok());
        insert_rows(db, 0, 3000);
        // The search index has no content table, so it still finds the rows that the DELETE
        // removes. The pattern is quoted because a bare dash is query syntax.
        auto steps = db.exec(
            "CREATE VIRTUAL TABLE search USING fts5(body, tokenize = 'trigram', content = '');"
            "INSERT INTO search(rowid, body) SELECT id, body FROM cells;"
            "DELETE FROM cells WHERE id % 2 = 0;"
            "PRAGMA incremental_vacuum;"
            "VACUUM;"
            "SELECT count(*) FROM search WHERE search MATCH '\"l-text-12\"';"
            "SELECT count(*) > 0 FROM dbstat;"
            "PRAGMA data_version;");
        ASSERT_TRUE(steps.ok()) << steps.error;
        ASSERT_GE(steps.rows.size(), 3u);
        // Earlier statements may return rows too, so the results are taken from the end: each of
        // the last three statements gives one row.
        const auto n = steps.rows.size();
        // The numbers below 3000 that begin with 12 are 12, 120 to 129 and 1200 to 1299: 1 + 10 +
        // 100 = 111.
        EXPECT_EQ(steps.rows[n - 3][0], "111") << "trigram search";
        EXPECT_EQ(steps.rows[n - 2][0], "1") << "dbstat";
        ASSERT_TRUE(check_cipher_build(db.get(), true));
    }
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
    EXPECT_EQ(db.exec("SELECT count(*) FROM cells").first(), "1500");
    // 2 stands for incremental, which has to survive both the VACUUM and the reopening.
    EXPECT_EQ(db.exec("PRAGMA auto_vacuum").first(), "2");
}

TEST_F(EncryptedVfsTest, TwoConnectionsShareTheFileAndSeeEachOthersCommits) {
    auto key = test_key(3);
    create(10, key);
    Db writer(db_path());
    Db reader(db_path(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(writer.open_keyed(key));
    ASSERT_TRUE(key_database(reader.get(), "main", key));
    // data_version changes on a connection only when another one commits, so it has to be read
    // before the writer adds its rows.
    std::string before = reader.exec("PRAGMA data_version").first();
    EXPECT_EQ(reader.exec("SELECT count(*) FROM cells").first(), "10");
    insert_rows(writer, 10, 5);
    EXPECT_EQ(reader.exec("SELECT count(*) FROM cells").first(), "15");
    EXPECT_NE(reader.exec("PRAGMA data_version").first(), before);
}

TEST_F(EncryptedVfsTest, WritersOnSeveralThreadsShareOneFile) {
    auto key = test_key(18);
    create(0, key);
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 300;
    std::vector<std::thread> threads;
    // Threads only count failures; the expectation is made after the join, on the main thread.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Db db(db_path());
            // Writers queue for the one write lock and SQLite's waits do not queue fairly, so on
            // a loaded machine one writer can wait several seconds: the wait is generous because
            // the test is about the shared file, not about lock fairness.
            sqlite3_busy_timeout(db.get(), 120'000);
            if (!db.open_keyed(key)) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRowsEach; ++i) {
                // The ranges do not overlap: thread 2 writes the ids 600 to 899. A clash on the
                // primary key therefore cannot be mistaken for a locking fault.
                auto id = std::to_string(t * kRowsEach + i);
                if (!db.exec("INSERT INTO cells(id, body) VALUES (" + id + ", 'row " + id + "')")
                         .ok()) {
                    ++failures;
                }
                // Mixes reads into the writing, so a thread also has to pick up pages that the
                // others committed.
                if (i % 50 == 0) db.exec("SELECT count(*) FROM cells");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    EXPECT_EQ(db.exec("SELECT count(*) FROM cells").first(), std::to_string(kThreads * kRowsEach));
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
}

TEST_F(EncryptedVfsTest, AttachedFilesAreKeyedThroughTheirSchema) {
    auto key = test_key(19);
    create(7, key);
    Db db(dir_.path() / "main.sqlite3");
    // The main database has a key of its own, so an attached file cannot work by borrowing it.
    ASSERT_TRUE(db.open_keyed(test_key(20)));
    // ATTACH reads the schema of an existing file before any key can reach it: refused.
    EXPECT_FALSE(db.exec("ATTACH DATABASE '" + db_path().string() + "' AS ws").ok());
    // A new file attaches, and the key pragma on its schema keys it.
    fs::path fresh = dir_.path() / "fresh.sqlite3";
    ASSERT_TRUE(db.exec("ATTACH DATABASE '" + fresh.string() + "' AS fresh").ok());
    EXPECT_FALSE(db.exec("CREATE TABLE fresh.t(x)").ok()) << "no key yet";
    auto keyed = db.exec("PRAGMA fresh.key = \"x'" + to_hex(key) + "'\"");
    ASSERT_TRUE(keyed.ok()) << keyed.error;
    EXPECT_TRUE(database_is_keyed(db.get(), "fresh"));
    // A schema name that does not exist answers false.
    EXPECT_FALSE(database_is_keyed(db.get(), "nosuch"));
    // The pragma cannot reserve the nonce and tag bytes of a new file: its first write is
    // refused rather than made without room for them.
    EXPECT_FALSE(db.exec("CREATE TABLE fresh.t(x)").ok());
    // The refused statement left no bytes behind, not even a header.
    EXPECT_EQ(fs::file_size(fresh), 0u);
    // key_database does both.
    fs::path other = dir_.path() / "other.sqlite3";
    ASSERT_TRUE(db.exec("ATTACH DATABASE '" + other.string() + "' AS other").ok());
    ASSERT_TRUE(key_database(db.get(), "other", key));
    ASSERT_TRUE(db.exec("CREATE TABLE other.t(x); INSERT INTO other.t VALUES ('in other');").ok());
    ASSERT_TRUE(db.exec("DETACH DATABASE other").ok());
    // Opening the file by itself shows that its key does not depend on the connection it was
    // created through.
    Db check(other);
    ASSERT_TRUE(check.open_keyed(key));
    EXPECT_EQ(check.exec("SELECT x FROM t").first(), "in other");
}

TEST_F(EncryptedVfsTest, DatabaseWalAndShmFilesArePrivate) {
    auto key = test_key(4);
    ::umask(022);
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
    // The log and its index exist only while a connection is open, so db has to stay in scope
    // during the checks. The umask above would let a file created with SQLite's default mode come
    // out as 0644.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        fs::path path = db_path().string() + suffix;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

TEST_F(EncryptedVfsTest, KeyingChecksItsTarget) {
    auto key = test_key(5);
    Db memory(":memory:");
    EXPECT_FALSE(key_database(memory.get(), "main", key)) << "no VFS file behind :memory:";
    Db plain_vfs(db_path(), testing::kWriterFlags, "unix");
    EXPECT_FALSE(key_database(plain_vfs.get(), "main", key)) << "another VFS must not pass";
    Db db(dir_.path() / "other.sqlite3");
    // 16 bytes are refused; the key has to be 32 bytes long.
    EXPECT_FALSE(key_database(db.get(), "main", ByteView(key.data(), 16)));
    EXPECT_FALSE(key_database(db.get(), "nosuch", key));
    // The two refused calls must leave the connection without a key, so this has to come before
    // the call that succeeds.
    EXPECT_FALSE(database_is_keyed(db.get(), "main"));
    ASSERT_TRUE(key_database(db.get(), "main", key));
    EXPECT_TRUE(database_is_keyed(db.get(), "main"));
    EXPECT_TRUE(key_database(db.get(), "main", key)) << "the same key again is fine";
    EXPECT_FALSE(key_database(db.get(), "main", test_key(6))) << "no rekey";
    // Once a key is set, the database can no longer be switched to plaintext.
    EXPECT_FALSE(allow_plaintext_database(db.get(), "main"));
}

TEST_F(EncryptedVfsTest, KeyPragmaAcceptsOnlyTheRawKeyForm) {
    auto key = test_key(7);
    create(3, key);
    std::string hex = to_hex(key);
    struct Case {
        const char* name;
        std::string sql;
        bool accepted;
    };
    const Case cases[] = {
        {"raw key", "PRAGMA key = \"x'" + hex + "'\"", true},
        {"upper-case digits",
         "PRAGMA key = \"X'" +
             [&] {
                 std::string up = hex;
                 // toupper is defined only for values of unsigned char, hence the cast.
                 for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
                 return up;
             }() +
             "'\"",
         true},
        {"passphrase", "PRAGMA key = 'correct horse'", false},
        {"short key", "PRAGMA key = \"x'" + hex.substr(2) + "'\"", false},
        {"no value", "PRAGMA key", false},
    };
    for (const auto& c : cases) {
        // Every case needs a new connection, because a key accepted by one case would let the next
        // one read as well.
        Db db(db_path());
        auto result = db.exec(c.sql);
        EXPECT_EQ(result.ok(), c.accepted) << c.name << ": " << result.error;
        if (c.accepted) {
            EXPECT_EQ(result.first(), "ok") << c.name;
        }
        EXPECT_EQ(db.exec("SELECT count(*) FROM cells").ok(), c.accepted) << c.name;
    }
    Db db(db_path());
    // Changing the key is refused even when the new value equals the file's key.
    EXPECT_FALSE(db.exec("PRAGMA rekey = \"x'" + hex + "'\"").ok());
}

TEST_F(EncryptedVfsTest, RefusesWhatItCannotReadSafely) {
    auto key = test_key(8);
    create(2000, key);
    {
        Db db(db_path());
        ASSERT_TRUE(db.open_keyed(key));
        // Moves every page into the database file, so the bytes read below are complete without a
        // log.
        ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    }
    const std::string original = testing::read_file(db_path());
    const std::size_t pages = (original.size() - kHeader) / 4096;
    // Makes sure that the pages swapped below exist and that the sampling step, pages / 5, is at
    // least 2.
    ASSERT_GT(pages, 10u);
    fs::path plain = dir_.path() / "plain.sqlite3";
    {
        Db db(plain, testing::kWriterFlags, "unix");
        ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('a');").ok());
    }
    auto flip = [&](std::size_t at) {
        std::string bytes = original;
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    // Both pages stay intact in themselves, so the swap is noticed only if a page is tied to its
    // position.
    auto swap_pages = [&](std::size_t a, std::size_t b) {
        std::string bytes = original;
        for (std::size_t i = 0; i < 4096; ++i) {
            std::swap(bytes[kHeader + a * 4096 + i], bytes[kHeader + b * 4096 + i]);
        }
        return bytes;
    };
    struct Case {
        std::string name;
        std::string file;  // contents to put at the path; empty: the plaintext database
        std::optional<std::array<std::uint8_t, 32>> key;
        bool whole_file_refused = false;  // no page at all can be read or written
    };
    // Nonce and tag sit at the end of a page: 20 bytes before the end is inside the nonce, and the
    // last byte belongs to the tag. Damage to the header or to page 1 affects the whole file,
    // because SQLite needs page 1 for anything else.
    std::vector<Case> cases = {
        {"wrong key", original, test_key(9), true},
        {"no key", original, std::nullopt, true},
        {"plaintext file with a key", "", key, true},
        {"flipped byte in the header salt", flip(30), key, true},
        {"flipped byte in page 1", flip(kHeader + 200), key, true},
        {"flipped nonce of page 1", flip(kHeader + 4096 - 20), key, true},
        {"flipped tag of the last page", flip(original.size() - 1), key},
        {"two pages swapped", swap_pages(3, 4), key},
    };
    // Samples pages across the file, starting with the second because the first has its own cases.
    // With 50 pages p takes the values 1, 11, 21, 31 and 41.
    for (std::size_t p = 1; p < pages; p += pages / 5) {
        cases.push_back(
            {"flipped byte in page " + std::to_string(p + 1), flip(kHeader + p * 4096 + 100), key});
    }
    for (const auto& c : cases) {
        fs::path path = dir_.path() / "case.sqlite3";
        fs::remove(path);
        if (c.file.empty()) {
            fs::copy_file(plain, path);
        } else {
            testing::write_file(path, c.file);
        }
        Db db(path);
        if (c.key) {
            // Setting a key does not test it, so a wrong key or a plaintext file is accepted here
            // and refused at the first read.
            ASSERT_TRUE(key_database(db.get(), "main", *c.key)) << c.name;
        }
        register_program_functions(db.get());
        // Every read of every page must fail as an error, never as garbage rows.
        auto read = db.exec(
            "SELECT count(*), sum(length(body)) FROM cells INDEXED BY cells_body;"
            "SELECT max(body) FROM cells NOT INDEXED");
        EXPECT_FALSE(read.ok()) << c.name;
        auto integrity = db.exec("PRAGMA integrity_check");
        // Damage may surface as a failed statement or as a report of problems; either will do.
        EXPECT_TRUE(!integrity.ok() || integrity.first() != "ok") << c.name;
        if (c.whole_file_refused) {
            EXPECT_FALSE(db.exec("INSERT INTO cells(body) VALUES ('x')").ok()) << c.name;
        }
    }
    // A refused file was not written to.
    Db db(db_path());
    ASSERT_TRUE(key_database(db.get(), "main", test_key(9)));
    EXPECT_FALSE(db.exec("CREATE TABLE x(y)").ok());
    // The comparison covers every byte, so a refused write may not even touch the header.
    EXPECT_EQ(testing::read_file(db_path()), original);
}

TEST_F(EncryptedVfsTest, ErrorsNameTheCause) {
    auto key = test_key(10);
    create(1, key);
    Db wrong(db_path());
    ASSERT_TRUE(key_database(wrong.get(), "main", test_key(11)));
    // SQLite's own code for a file that is not a database, so callers can tell a wrong key from an
    // input or output error.
    EXPECT_EQ(wrong.exec("SELECT * FROM cells").rc, SQLITE_NOTADB);
    Db none(dir_.path() / "new.sqlite3");
    EXPECT_NE(none.exec("CREATE TABLE t(x)").rc, SQLITE_OK) << "no key, no page written";
    EXPECT_EQ(fs::file_size(dir_.path() / "new.sqlite3"), 0u);
}

TEST_F(EncryptedVfsTest, AHeaderThatNeverReachedTheDiskLeavesANewFile) {
    auto key = test_key(17);
    // Stands for a crash after the file had grown but before the header's contents were written:
    // the length is right and every byte is zero.
    testing::write_file(db_path(), std::string(kHeader, '\0'));
    {
        Db db(db_path());
        ASSERT_TRUE(db.open_keyed(key));
        // The file counts as new, so it opens with an empty schema instead of being refused as
        // damaged.
        EXPECT_EQ(db.exec("SELECT count(*) FROM sqlite_schema").first(), "0");
        ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('kept');").ok());
    }
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    EXPECT_EQ(db.exec("SELECT x FROM t").first(), "kept");
    // The first write has to replace the zeros with a real header, which begins with these 15
    // characters.
    EXPECT_EQ(testing::read_file(db_path()).substr(0, 15), "zevadev-crypt-1");
}

TEST_F(EncryptedVfsTest, NothingReachesTheDiskInTheClear) {
    fs::path tmp = dir_.path() / "tmp";
    fs::path data = dir_.path() / "data";
    fs::create_directories(tmp);
    fs::create_directories(data);
    // Temporary files are then created below the directory that is scanned.
    zevadev::testing::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    auto key = test_key(12);
    fs::path path = data / "ws.sqlite3";
    {
        Db db(path);
        ASSERT_TRUE(db.open_keyed(key));
        ASSERT_TRUE(db.exec("CREATE TABLE cells(id INTEGER PRIMARY KEY, body TEXT)").ok());
        insert_rows(db, 0, 20000);
        // A sort far beyond the page cache, a temporary table and a rollback-journal phase.
        auto work = db.exec(
            "PRAGMA cache_size = 10;"
            "SELECT body FROM cells ORDER BY body DESC, random() LIMIT 1;"
            "CREATE TEMP TABLE scratch AS SELECT * FROM cells;"
            "SELECT count(*) FROM scratch;"
            "PRAGMA wal_checkpoint(TRUNCATE);"
            "PRAGMA journal_mode = DELETE;"
            "BEGIN; UPDATE cells SET body = body || '!' WHERE id < 5000;");
        ASSERT_TRUE(work.ok()) << work.error;
        EXPECT_TRUE(testing::files_in_the_clear(dir_.path(), kCellText).empty())
            << "while a rollback journal is live";
        ASSERT_TRUE(db.exec("COMMIT; VACUUM; PRAGMA journal_mode = WAL;").ok());
        ASSERT_TRUE(
            db.exec("ATTACH DATABASE '" + (data / "copy.sqlite3").string() + "' AS copy").ok());
        // The attached file needs its key before the export writes the first page into it.
        ASSERT_TRUE(key_database(db.get(), "copy", key));
        auto exported = db.exec("SELECT sqlcipher_export('copy'); DETACH DATABASE copy;");
        ASSERT_TRUE(exported.ok()) << exported.error;
        EXPECT_TRUE(testing::files_in_the_clear(dir_.path(), kCellText).empty());
    }
    auto found = testing::files_in_the_clear(dir_.path(), kCellText);
    // The message is evaluated only when the check fails, and then the list has a first element.
    EXPECT_TRUE(found.empty()) << found.front();
    // No temporary file may be left behind once the connection is closed.
    EXPECT_TRUE(fs::is_empty(tmp));
    // The stock command-line shell sees no database in either file.
    for (const char* name : {"ws.sqlite3", "copy.sqlite3"}) {
        auto shell = testing::run_command("timeout 30 sqlite3 '" + (data / name).string() +
                                          "' 'SELECT count(*) FROM sqlite_schema'");
        EXPECT_NE(shell.status, 0);
        const std::string& output = shell.output;
        // The shell has to refuse the file for its contents; a missing program or a timeout would
        // also give a nonzero status.
        EXPECT_NE(output.find("file is not a database"), std::string::npos) << output;
    }
}

// Waits at most `seconds` for one byte from `fd`.
bool wait_for_byte(int fd, int seconds) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns 1 when the other end is closed. The read then yields 0 bytes, so a child
    // that exits early counts as not ready.
    if (::poll(&p, 1, seconds * 1000) != 1) return false;
    char c = 0;
    return ::read(fd, &c, 1) == 1;
}

TEST_F(EncryptedVfsTest, RecoveryAfterAWriterIsKilledMidTransaction) {
    auto key = test_key(13);
    create(100, key);
    struct Case {
        const char* name;
        const char* journal_mode;
        const char* live_file;          // what the killed writer leaves beside the database
        std::size_t committed_batches;  // each 1,000 rows, committed before the kill
    };
    // In WAL mode the killed writer leaves its unfinished pages in the log, which recovery has to
    // ignore. With a rollback journal they may already be in the database file, and recovery has
    // to put the old pages back.
    const Case cases[] = {
        {"WAL, killed in the first transaction", "WAL", "-wal", 0},
        {"WAL, killed after three commits", "WAL", "-wal", 3},
        {"rollback journal, killed after two commits", "DELETE", "-journal", 2},
    };
    for (const Case& c : cases) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr);
        // No connection is open at this point: SQLite connections must not be carried across a
        // fork, so child and parent each open their own afterwards.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            Db db(db_path());
            // _exit ends the child on the spot. Returning would run the rest of the test program
            // in the child and delete the directory that the parent still uses.
            if (!db.open_keyed(key)) ::_exit(2);
            // Without automatic checkpoints the commits stay in the log, so it cannot be empty
            // when the writer is killed.
            db.exec(std::string("PRAGMA journal_mode = ") + c.journal_mode +
                    "; PRAGMA wal_autocheckpoint = 0;");
            // Batches take the ids from 100000, 101000 and 102000 on, clear of the original rows 0
            // to 99 and of the unfinished rows from 900000.
            sqlite3_int64 next = 100000;
            for (std::size_t b = 0; b < c.committed_batches; ++b, next += 1000) {
                if (!db.exec("WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n "
                             "WHERE v < 999) INSERT INTO cells(id, body) SELECT v + " +
                             std::to_string(next) + ", 'committed' FROM n")
                         .ok()) {
                    ::_exit(3);
                }
            }
            // A transaction big enough to spill pages (into the WAL, or into the database file
            // behind a hot journal) before the kill.
            db.exec(
                "PRAGMA cache_size = 5; BEGIN IMMEDIATE;"
                "UPDATE cells SET body = 'overwritten' WHERE id < 100;"
                "WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n "
                "WHERE v < 20000) INSERT INTO cells(id, body) SELECT v + 900000, "
                "hex(randomblob(300)) FROM n;");
            (void)!::write(ready[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so a child that fails is noticed at once and
        // not after 60 seconds.
        bool signalled = wait_for_byte(ready[0], 60);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        // Checked only after the child is reaped and the pipe closed, so a failure leaves neither
        // behind.
        ASSERT_TRUE(signalled) << c.name << ": the writer did not get ready";
        // Confirms that the child died from the signal; a normal exit could have closed the
        // database in order.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        // Has to come before the database is opened, because recovery may use up and remove this
        // file.
        ASSERT_GT(fs::file_size(db_path().string() + c.live_file), 0u) << c.name;

        Db db(db_path());
        ASSERT_TRUE(db.open_keyed(key)) << c.name;
        EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok") << c.name;
        EXPECT_EQ(db.exec("SELECT count(*) FROM cells WHERE id >= 900000").first(), "0")
            << c.name << ": no partial transaction";
        EXPECT_EQ(db.exec("SELECT count(*) FROM cells WHERE body = 'overwritten'").first(), "0")
            << c.name;
        // Three batches must give exactly 3000 rows, and the case with no commit gives 0.
        EXPECT_EQ(db.exec("SELECT count(*) FROM cells WHERE body = 'committed'").first(),
                  std::to_string(c.committed_batches * 1000))
            << c.name << ": no committed row lost";
        EXPECT_EQ(db.exec("SELECT count(*) FROM cells WHERE id < 100").first(), "100");
        // The next case reuses the same ids and counts from zero, so it needs only the original
        // 100 rows.
        ASSERT_TRUE(db.exec("DELETE FROM cells WHERE body = 'committed'").ok());
    }
}

TEST_F(EncryptedVfsTest, WalDamageIsReportedAndATornTailIsRecovered) {
    auto key = test_key(16);
    Db writer(db_path());
    ASSERT_TRUE(writer.open_keyed(key));
    // The table is moved into the database file and the log emptied, so that the log afterwards
    // holds just the three inserts.
    ASSERT_TRUE(writer
                    .exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(id INTEGER PRIMARY "
                          "KEY, v TEXT); PRAGMA wal_checkpoint(TRUNCATE);")
                    .ok());
    const fs::path wal = db_path().string() + "-wal";
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (1, 'first commit')").ok());
    const auto after_first = fs::file_size(wal);
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (2, 'second commit')").ok());
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (3, 'third commit')").ok());
    // Both files are read while the writer is open; closing it would fold the log into the
    // database and delete it.
    const std::string wal_bytes = testing::read_file(wal);
    const std::string db_bytes = testing::read_file(db_path());
    // A log has a 32-byte header, then frames of a 24-byte header and one page, 4120 bytes each.
    constexpr std::size_t kFrame = 24 + 4096;
    auto frame_at = [](std::size_t frame) { return 32 + frame * kFrame; };
    // The frames of the first commit, which is also the index of the first frame of the second. If
    // that commit took one frame, the size is 4152 and (4152 - 32) / 4120 = 1.
    const std::size_t first_of_second = (after_first - 32) / kFrame;
    const std::size_t last = (wal_bytes.size() - 32) / kFrame - 1;

    // Recovery of a copy. A break with intact commits after it is damage and refused, the log
    // left as it is; a break after the last intact commit is a torn tail and ends the log.
    struct Case {
        const char* name;
        std::optional<std::size_t> flip_at;
        std::optional<std::size_t> cut_to;
        const char* rows;  // nullptr: refused as damaged
    };
    // Adding 24 skips a frame's header and lands in its page. A frame header keeps its salts in
    // bytes 8 to 15, so +9 hits one; in the log's header the salts are bytes 16 to 23 and the
    // checksum 24 to 31. Losing only the last commit leaves 2 rows.
    const Case cases[] = {
        {"intact log", std::nullopt, std::nullopt, "3"},
        {"damaged body in the last commit", frame_at(last) + 24 + 100, std::nullopt, "2"},
        {"log cut inside the last frame", std::nullopt, frame_at(last) + 24 + 2000, "2"},
        {"damaged body in the first commit", frame_at(0) + 24 + 100, std::nullopt, nullptr},
        {"damaged body in the second commit", frame_at(first_of_second) + 24 + 7, std::nullopt,
         nullptr},
        {"damaged salt in the first frame header", frame_at(0) + 9, std::nullopt, nullptr},
        {"damaged WAL header salt", 17, std::nullopt, nullptr},
        {"damaged WAL header checksum", 27, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        fs::path copy = dir_.path() / "copy.sqlite3";
        fs::remove(copy);
        // The index left by the case before describes a different log, and removing it makes
        // SQLite read the new one from the start.
        fs::remove(copy.string() + "-shm");
        std::string log = wal_bytes;
        if (c.flip_at) log[*c.flip_at] = char(log[*c.flip_at] ^ 0x10);
        if (c.cut_to) log.resize(*c.cut_to);
        testing::write_file(copy, db_bytes);
        testing::write_file(copy.string() + "-wal", log);
        {
            Db db(copy);
            ASSERT_TRUE(key_database(db.get(), "main", key).has_value()) << c.name;
            auto count = db.exec("SELECT count(*) FROM t");
            if (c.rows != nullptr) {
                EXPECT_EQ(count.first(), c.rows) << c.name << ": " << count.error;
                EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok") << c.name;
                // Leaves out the byte comparison below, because closing a healthy copy folds the
                // log into the database and changes both files.
                continue;
            }
            EXPECT_FALSE(count.ok()) << c.name;
            EXPECT_EQ(sqlite3_extended_errcode(db.get()), SQLITE_IOERR_DATA)
                << c.name << ": " << count.error;
            // SQLite gives only a code, so the cause and a readable reason come from this call.
            auto fault = platform::database_fault(db.get(), "main");
            EXPECT_EQ(fault.fault, platform::DatabaseFault::Damaged) << c.name;
            EXPECT_FALSE(fault.reason.empty()) << c.name;
        }
        // Compared after the connection has closed, so closing may not tidy away a damaged log
        // either.
        EXPECT_EQ(testing::read_file(copy.string() + "-wal"), log) << c.name;
        EXPECT_EQ(testing::read_file(copy), db_bytes) << c.name;
    }

    // A frame damaged after the log was indexed is an error when read, never data.
    std::string damaged = wal_bytes;
    // The writer is still open, so the shared index already lists this frame and the new reader
    // does not check the log again. The damage can be noticed only when the page itself is read.
    damaged[frame_at(last) + 24 + 100] ^= 0x10;
    testing::write_file(wal, damaged);
    Db reader(db_path());
    ASSERT_TRUE(reader.open_keyed(key));
    auto read = reader.exec("SELECT v FROM t WHERE id = 3");
    EXPECT_FALSE(read.ok());
    // The low byte is the general error code, without the extended detail.
    EXPECT_EQ(read.rc & 0xff, SQLITE_IOERR) << read.error;
}

TEST_F(EncryptedVfsTest, FaultLayerFailsTheNthCallAndCutsPowerAtASync) {
    auto key = test_key(17);
    create(3, key);
    {
        Db db(db_path());
        ASSERT_TRUE(db.open_keyed(key));
        // Counting only: a commit writes and syncs.
        arm_fault({kFaultWrite | kFaultSync, 0, false, false, false});
        ASSERT_TRUE(db.exec("INSERT INTO cells(body) VALUES ('counted')").ok());
        // At least one write and one sync. A count of 0 in arm_fault never fires, so the calls are
        // only counted.
        EXPECT_GE(fault_calls(), 2);
        EXPECT_FALSE(fault_fired());
        // The first write fails with a full disk, once; the next commit goes through.
        arm_fault({kFaultWrite, 1, true, false, false});
        auto full = db.exec("INSERT INTO cells(body) VALUES ('refused')");
        EXPECT_FALSE(full.ok());
        EXPECT_EQ(full.rc & 0xff, SQLITE_FULL) << full.error;
        EXPECT_TRUE(fault_fired());
        EXPECT_TRUE(db.exec("INSERT INTO cells(body) VALUES ('after the fault')").ok());
        disarm_fault();
        // A full disk refuses what would make a file longer.
        set_disk_full(true);
        // Each new body has 6000 characters, more than a page holds, so the insert cannot do
        // without a longer file.
        auto grown = db.exec("INSERT INTO cells(body) SELECT hex(randomblob(3000)) FROM cells");
        // Reset before the check, so a failed expectation does not leave the disk full for later
        // statements.
        set_disk_full(false);
        EXPECT_EQ(grown.rc & 0xff, SQLITE_FULL) << grown.error;
        // A power cut at the commit's sync: the commit is reported failed and is gone.
        begin_power_loss_recording();
        arm_fault({kFaultSync, 1, false, true, true});
        EXPECT_FALSE(db.exec("INSERT INTO cells(body) VALUES ('lost with the power')").ok());
    }
    // Runs after the connection is closed and before the file is opened again, so the reopening
    // sees what the power cut left.
    simulate_power_loss();
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    // Three rows from create, plus 'counted' and 'after the fault'. The three failed inserts add
    // nothing.
    EXPECT_EQ(db.exec("SELECT count(*) FROM cells").first(), "5");
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
}

TEST_F(EncryptedVfsTest, ReportsAMovedFileAndKeepsItsPageSize) {
    auto key = test_key(15);
    create(10, key);
    Db db(db_path());
    ASSERT_TRUE(db.open_keyed(key));
    ASSERT_EQ(db.exec("SELECT count(*) FROM cells").first(), "10");
    // Starts at -1, so the 0 below proves that the call filled it in.
    int moved = -1;
    ASSERT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved), SQLITE_OK);
    EXPECT_EQ(moved, 0);
    // A VACUUM that would change the page size fails instead of re-cutting sealed pages.
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE").ok());
    EXPECT_FALSE(db.exec("PRAGMA page_size = 8192; VACUUM;").ok());
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
    EXPECT_EQ(db.exec("PRAGMA page_size").first(), "4096");
    // The file is renamed while the connection is open; the open handle still works, but the path
    // no longer leads to it.
    fs::rename(db_path(), dir_.path() / "elsewhere.sqlite3");
    ASSERT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved), SQLITE_OK);
    EXPECT_EQ(moved, 1);
}

TEST_F(EncryptedVfsTest, BackupApiCopiesIntoAKeyedFile) {
    auto key = test_key(14);
    create(500, key);
    Db source(db_path());
    ASSERT_TRUE(source.open_keyed(key));
    Db target(dir_.path() / "backup.sqlite3");
    // The target needs its key before the first page is copied, because the backup writes through
    // the target's own VFS.
    ASSERT_TRUE(key_database(target.get(), "main", key));
    // The destination comes first in this call and the source second.
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    ASSERT_NE(backup, nullptr);
    // -1 copies all pages in one step, so anything but SQLITE_DONE means that the copy is
    // incomplete.
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    EXPECT_EQ(target.exec("SELECT count(*) FROM cells").first(), "500");
    EXPECT_EQ(target.exec("PRAGMA integrity_check").first(), "ok");
    // The pages pass through memory decrypted, so the scan makes sure that the copy was encrypted
    // again on its way to disk.
    EXPECT_TRUE(testing::files_in_the_clear(dir_.path(), kCellText).empty());
}

}  // namespace
}  // namespace zevadev::platform
