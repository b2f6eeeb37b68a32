/*
 * Runs repeated opens of one workspace database against a thread that keeps writing to it and
 * truncating its write-ahead log. The first connection belongs to the writer thread while the loop
 * runs, and the main thread opens and closes its own connections with the same key.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

// Opening the same workspace again while another connection checkpoints must wait, not fail.
TEST(CheckpointOpenRace, OpeningWhileAnotherConnectionCheckpointsSucceeds) {
    zevadev::testing::TempDir dir;
    platform::SecretBytes key(32);
    const auto path = dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    auto first = open_workspace_database(path, key.view());
    ASSERT_TRUE(first.has_value());
    sqlite3* db = first->connection();
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (b BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            sqlite3_exec(db,
                         "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 4) INSERT INTO t SELECT zeroblob(3000) FROM n; COMMIT;",
                         nullptr, nullptr, nullptr);
            (void)checkpoint_truncate(*first);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int failures = 0;
    std::string last;
    for (int i = 0; i < 12; ++i) {
        auto again = open_workspace_database(path, key.view());
        // Failures are counted and checked after the join. An ASSERT here would return while the
        // thread is still joinable, and destroying it in that state ends the process.
        if (!again) {
            ++failures;
            last = again.error().display() + " code " + std::to_string(again.error().sqlite_code());
        }
    }
    stop = true;
    // The join also has to come before first is destroyed, because the thread uses its connection.
    writer.join();
    EXPECT_EQ(failures, 0) << last;
}

}  // namespace
}  // namespace zevadev::storage
