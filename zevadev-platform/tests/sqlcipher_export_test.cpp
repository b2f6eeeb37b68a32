/*
 * Checks that sqlcipher_export, called from SQL on a connection with an attached database, either
 * makes a complete keyed copy or fails without leaving anything in the target. Two tests fill a
 * source with kSchema, take a snapshot with everything(), then attach a target, key it, export and
 * detach. They reopen the target with its key on a new connection and compare a second snapshot
 * with the first. A third test names targets the function must refuse. The order of attach, key
 * and export matters, because an attached database without a key is refused.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sqlite_test_db.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

using testing::Db;
using testing::test_key;
namespace fs = std::filesystem;

// A schema with every kind of object the export must carry.
const char* const kSchema = R"sql(
PRAGMA auto_vacuum = INCREMENTAL;
CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
CREATE TABLE plain_rowid(a TEXT, b BLOB);
CREATE TABLE keyed(k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;
CREATE TABLE generated(x INTEGER, twice INTEGER GENERATED ALWAYS AS (x * 2) VIRTUAL,
                       label TEXT GENERATED ALWAYS AS ('n' || x) STORED);
CREATE TABLE "odd ""name"""(rowid_copy INTEGER, "select" TEXT);
CREATE TABLE audit(what TEXT);
CREATE INDEX plain_rowid_a ON plain_rowid(a);
CREATE UNIQUE INDEX seq_name ON seq(name);
CREATE VIEW seq_view AS SELECT id, upper(name) AS shout FROM seq;
CREATE TRIGGER seq_audit AFTER INSERT ON seq BEGIN INSERT INTO audit VALUES ('seq ' || new.name); END;
CREATE VIRTUAL TABLE search USING fts5(body, tokenize = 'trigram', content = '');
CREATE VIRTUAL TABLE docs USING fts5(title, body);
INSERT INTO seq(name) VALUES ('alpha'), ('beta'), ('gamma');
DELETE FROM seq WHERE name = 'gamma';
INSERT INTO plain_rowid(rowid, a, b) VALUES (5, 'five', x'00ff'), (17, 'seventeen', NULL);
INSERT INTO keyed VALUES ('b', 2), ('a', 1);
INSERT INTO generated(x) VALUES (1), (21);
INSERT INTO "odd ""name"""(rowid_copy, "select") VALUES (1, 'quoted');
INSERT INTO search(rowid, body) VALUES (1, 'plaintext conversion'), (2, 'pre-migration copy');
INSERT INTO docs(title, body) VALUES ('one', 'first document'), ('two', 'second document');
PRAGMA user_version = 40;
)sql";

// Flattens a database into rows of text so that two databases can be compared with ==. Rowids are
// selected too: plain_rowid uses 5 and 17, so a copy that renumbered its rows to 1 and 2 would
// differ. The audit table holds three rows, one for each insert into seq; a trigger that fired
// again during the copy would add more.
std::vector<std::vector<std::string>> everything(const Db& db) {
    std::vector<std::vector<std::string>> out;
    // Sorting by type and name keeps creation order out of the comparison. The internal tables
    // that FTS5 creates appear here as well, so they must match by name and SQL.
    auto schema = db.exec(
        "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema "
        "ORDER BY type, name");
    for (auto& row : schema.rows) out.push_back(row);
    for (const char* query : {
             "SELECT rowid, * FROM seq ORDER BY rowid",
             "SELECT rowid, * FROM plain_rowid ORDER BY rowid",
             "SELECT * FROM keyed ORDER BY k",
             "SELECT rowid, x, twice, label FROM generated ORDER BY rowid",
             "SELECT rowid, * FROM \"odd \"\"name\"\"\" ORDER BY rowid",
             "SELECT * FROM sqlite_sequence ORDER BY name",
             "SELECT * FROM seq_view ORDER BY id",
             "SELECT rowid FROM search WHERE search MATCH 'conver'",
             "SELECT title FROM docs WHERE docs MATCH 'second'",
             "SELECT * FROM audit ORDER BY rowid",
             "PRAGMA auto_vacuum",
         }) {
        auto result = db.exec(query);
        // A plain EXPECT, because the ASSERT macros need a void function. A failing query marks
        // the test as failed and the snapshot goes on.
        EXPECT_TRUE(result.ok()) << query << ": " << result.error;
        // The query text separates one result from the next, so a row that moved from one query's
        // result to its neighbour's cannot compare equal.
        out.push_back({query});
        for (auto& row : result.rows) out.push_back(row);
    }
    return out;
}

class SqlcipherExportTest : public ::testing::Test {
protected:
    // Runs before each test, so registration has to succeed again when the process has already
    // done it. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(register_encrypted_vfs(true)); }
    // Held by the fixture, so it outlives the connections, which are local to the test bodies.
    zevadev::testing::TempDir dir_;
};

TEST_F(SqlcipherExportTest, ConvertsAPlaintextDatabaseAsTheConversionDoes) {
    fs::path plain = dir_.path() / "ws.sqlite3";
    fs::path target = dir_.path() / "ws.sqlite3.encrypted-tmp";
    auto key = test_key(21);
    {
        // Naming the "unix" VFS keeps the default one out of the way, so the source is written as
        // an ordinary SQLite file.
        Db db(plain, testing::kWriterFlags, "unix");
        ASSERT_TRUE(db.exec(kSchema).ok());
    }
    std::vector<std::vector<std::string>> expected;
    {
        // A fresh connection takes the snapshot after the writer has closed, so it shows what
        // reached the file.
        Db db(plain, testing::kWriterFlags, "unix");
        expected = everything(db);
    }
    {
        Db db(plain);
        // No VFS is named for this connection, so the plaintext main database is declared before
        // any statement reads it.
        ASSERT_TRUE(allow_plaintext_database(db.get(), "main"));
        ASSERT_TRUE(register_program_functions(db.get()));
        // The exclusive transaction starts before the attach and ends after the export, so no
        // other connection can change the source while it is being copied.
        ASSERT_TRUE(db.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());
        // SQLite ignores the KEY clause; the attached file is keyed through the VFS.
        auto attach = db.exec("ATTACH DATABASE '" + target.string() + "' AS encrypted KEY \"x'" +
                              to_hex(key) + "'\"");
        ASSERT_TRUE(attach.ok()) << attach.error;
        ASSERT_TRUE(key_database(db.get(), "encrypted", key));
        auto exported = db.exec(
            "SELECT sqlcipher_export('encrypted'); PRAGMA encrypted.user_version = 40; COMMIT;"
            "DETACH DATABASE encrypted;");
        ASSERT_TRUE(exported.ok()) << exported.error;
    }
    Db db(target);
    ASSERT_TRUE(db.open_keyed(key));
    EXPECT_EQ(db.exec("PRAGMA integrity_check").first(), "ok");
    EXPECT_EQ(db.exec("PRAGMA user_version").first(), "40");
    EXPECT_EQ(everything(db), expected);
    // The copied trigger and AUTOINCREMENT counter keep working in the copy.
    ASSERT_TRUE(db.exec("INSERT INTO seq(name) VALUES ('delta')").ok());
    // The deleted 'gamma' had id 3 and sqlite_sequence still says 3, so the next id is 4. A copy
    // that lost the counter would hand out 3 again.
    EXPECT_EQ(db.exec("SELECT id FROM seq WHERE name = 'delta'").first(), "4");
    EXPECT_EQ(db.exec("SELECT what FROM audit ORDER BY rowid DESC LIMIT 1").first(), "seq delta");
    // This special FTS5 insert stores no row; it compares the index with the content table and
    // returns an error if they disagree.
    EXPECT_EQ(db.exec("INSERT INTO docs(docs) VALUES ('integrity-check')").rc, SQLITE_OK);
    // With a start position of 0, rfind can match only at the beginning of the file, so npos means
    // that the plain SQLite header is not there.
    EXPECT_EQ(testing::read_file(target).rfind("SQLite format 3", 0), std::string::npos);
}

// The first connection stays open, so its commits may still be in the WAL when the second one
// copies. The export must therefore read through the WAL and not just the main file.
TEST_F(SqlcipherExportTest, CopiesAnEncryptedWalDatabaseIntoAKeyedCopy) {
    fs::path source = dir_.path() / "ws.sqlite3";
    fs::path copy = dir_.path() / "ws.pre-migration.1-2.sqlite3";
    auto key = test_key(22);
    Db db(source);
    ASSERT_TRUE(db.open_keyed(key));
    ASSERT_TRUE(db.exec(kSchema).ok());
    auto expected = everything(db);
    // The pre-migration copy runs outside a transaction, on a second connection.
    Db second(source);
    ASSERT_TRUE(second.open_keyed(key));
    auto run = second.exec("ATTACH DATABASE '" + copy.string() + "' AS backup");
    ASSERT_TRUE(run.ok()) << run.error;
    ASSERT_TRUE(key_database(second.get(), "backup", key));
    // Without BEGIN each statement commits by itself, which leaves no transaction open on backup
    // by the time DETACH runs.
    run = second.exec(
        "SELECT sqlcipher_export('backup'); PRAGMA backup.user_version = 40;"
        "DETACH DATABASE backup;");
    ASSERT_TRUE(run.ok()) << run.error;
    Db check(copy);
    ASSERT_TRUE(check.open_keyed(key));
    EXPECT_EQ(check.exec("PRAGMA integrity_check").first(), "ok");
    EXPECT_EQ(everything(check), expected);
}

TEST_F(SqlcipherExportTest, RefusesTargetsItCannotFill) {
    auto key = test_key(23);
    Db db(dir_.path() / "ws.sqlite3");
    ASSERT_TRUE(db.open_keyed(key));
    ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('row');").ok());
    ASSERT_TRUE(db.exec("ATTACH DATABASE '" + (dir_.path() / "full.sqlite3").string() +
                        "' AS full; ATTACH DATABASE '" +
                        (dir_.path() / "unkeyed.sqlite3").string() + "' AS unkeyed;")
                    .ok());
    ASSERT_TRUE(key_database(db.get(), "full", key));
    // One table is enough to make this target non-empty; the other attached file stays empty and
    // unkeyed.
    ASSERT_TRUE(db.exec("CREATE TABLE full.other(y)").ok());
    struct Case {
        const char* name;
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"no such schema", "SELECT sqlcipher_export('nosuch')", "no attached database"},
        {"main itself", "SELECT sqlcipher_export('main')", "attached database"},
        {"null target", "SELECT sqlcipher_export(NULL)", "attached database"},
        {"target not empty", "SELECT sqlcipher_export('full')", "not empty"},
        {"target without a key", "SELECT sqlcipher_export('unkeyed')", ""},
    };
    // The cases share one connection, so a refused export must leave it usable for the next case.
    for (const auto& c : cases) {
        auto result = db.exec(c.sql);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.error.find(c.message), std::string::npos)
            << c.name << ": " << result.error;
    }
    // The failed export into the unkeyed file left nothing behind.
    EXPECT_EQ(fs::file_size(dir_.path() / "unkeyed.sqlite3"), 0u);
    // Asked on the same connection, this shows that no schema entry survives in its view of the
    // database either, in addition to the file being empty.
    auto after = db.exec("SELECT count(*) FROM unkeyed.sqlite_schema");
    EXPECT_EQ(after.first(), "0") << after.error;
}

}  // namespace
}  // namespace zevadev::platform
