/*
 * Runs the Python decryption script as a separate process against a database written through the
 * encrypted VFS. The test fills and closes the database, then calls the script with a right, a
 * wrong and a malformed key and with a damaged copy. A successful run is verified by opening the
 * output in the stock sqlite3 shell; a failed run must explain itself and leave no output file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "sqlite_test_db.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

using testing::CommandResult;
using testing::Db;
using testing::test_key;
namespace fs = std::filesystem;

// The source directory is compiled in as a macro, so the script is taken from the source tree.
std::string tool() {
    return std::string(ZEVADEV_SOURCE_DIR) + "/tools/decrypt_workspace.py";
}

// The recovery tool is an independent reading of the format: if it can turn the file into a
// database the stock shell opens, the layer writes what its documentation says.
TEST(DecryptWorkspaceToolTest, DecryptsPageByPageIntoAPlainDatabase) {
    // Probes for both the interpreter and the package. A probe that hangs is killed by timeout and
    // also gives a non-zero status, so it leads to a skip.
    if (testing::run_command("timeout 30 /usr/bin/python3 -c 'import cryptography'").status != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with the cryptography package is not available";
    }
    ASSERT_TRUE(register_encrypted_vfs(true));
    zevadev::testing::TempDir dir;
    fs::path encrypted = dir.path() / "ws.sqlite3";
    auto key = test_key(31);
    {
        Db db(encrypted);
        ASSERT_TRUE(db.open_keyed(key));
        // One row in ten goes into the search table, 1000 of 10000. The closing TRUNCATE
        // checkpoint moves all pages from the WAL into the main file; the damaged case copies only
        // that file, so it depends on this.
        auto filled = db.exec(
            "CREATE TABLE cells(id INTEGER PRIMARY KEY, body TEXT);"
            "CREATE INDEX cells_body ON cells(body);"
            "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 10000) "
            "INSERT INTO cells SELECT v, 'recoverable text ' || v FROM n;"
            "CREATE VIRTUAL TABLE search USING fts5(body);"
            "INSERT INTO search SELECT body FROM cells WHERE id % 10 = 0;"
            "PRAGMA user_version = 62;"
            "PRAGMA wal_checkpoint(TRUNCATE);");
        ASSERT_TRUE(filled.ok()) << filled.error;
    }
    const std::string python = "timeout 120 /usr/bin/python3 '" + tool() + "' ";
    struct Case {
        const char* name;
        std::string key_hex;
        bool damage;
        bool succeeds;
        const char* message;
    };
    const Case cases[] = {
        {"right key", to_hex(key), false, true, ""},
        {"wrong key", to_hex(test_key(32)), false, false, "wrong key"},
        {"malformed key", "abc", false, false, "64 hexadecimal digits"},
        {"damaged page", to_hex(key), true, false, "does not verify"},
    };
    for (const auto& c : cases) {
        fs::path input = encrypted;
        if (c.damage) {
            input = dir.path() / "damaged.sqlite3";
            std::string bytes = testing::read_file(encrypted);
            // Flips one bit at offset 24653. XOR is sure to change the byte, where an assignment
            // might store the value already there. The file must be longer than this offset, which
            // the 10000 rows ensure.
            bytes[4096 + 5 * 4096 + 77] ^= 0x40;
            testing::write_file(input, bytes);
        }
        // The pointer difference is the index of the case, which works only while c is a reference
        // into the array. Each case gets its own output name, so the file from the successful run
        // cannot upset the later check that none exists.
        fs::path plain = dir.path() / (std::string("plain-") + std::to_string(&c - cases));
        CommandResult result = testing::run_command(python + c.key_hex + " '" + input.string() +
                                                    "' '" + plain.string() + "'");
        // A run killed by timeout also counts as a failure here; the message check below tells it
        // from the expected refusal.
        EXPECT_EQ(result.status == 0, c.succeeds) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos)
            << c.name << ": " << result.output;
        if (!c.succeeds) {
            EXPECT_FALSE(fs::exists(plain)) << c.name;
            continue;
        }
        // The '\'' sequence closes the shell quote, adds a literal quote and opens it again, so
        // SQLite receives 'recoverable' as a string.
        CommandResult shell = testing::run_command(
            "timeout 30 sqlite3 -readonly '" + plain.string() +
            "' 'PRAGMA integrity_check; SELECT count(*), max(body) FROM cells;"
            " SELECT count(*) FROM search WHERE search MATCH '\\''recoverable'\\'';"
            " PRAGMA user_version;'");
        EXPECT_EQ(shell.status, 0) << shell.output;
        // max(body) compares text, so "recoverable text 9999" beats "recoverable text 10000": 9
        // sorts after 1 at the first differing character.
        EXPECT_EQ(shell.output, "ok\n10000|recoverable text 9999\n1000\n62\n");
    }
}

}  // namespace
}  // namespace zevadev::platform
