/*
 * Tests the single maintenance operations on a workspace database: freeing unused pages, measuring
 * sizes, summing up the outbox, truncating the log and running the upkeep thread. The fixture
 * opens one writer in a temporary directory, and tests shape the database with plain SQL before
 * calling the operation. The operations take the store handle, while checks go through the raw
 * connection borrowed from it. The last test moves that handle into a guarded store shared with a
 * thread, and from then on the writer is used under its mutex.
 */
#include "zevadev/storage/maintenance.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <future>

#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

std::string run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

// Gives -1 when there is no row or the SQL fails, which can't be mistaken for a count. SQL NULL
// reads as 0.
std::int64_t integer(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::int64_t v = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return v;
}

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretBytes key(32);
        store = std::make_unique<StoreHandle>(
            open_workspace_database(
                dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view())
                .value());
        db = store->connection();
    }
    // Leaves about `pages` free pages behind.
    void make_free_pages(int pages) {
        // Each blob nearly fills a page of 4,096 bytes, so one row costs about one page. Dropping
        // the table moves its pages to the free list, and it also lets the helper be called again
        // under the same table name.
        ASSERT_EQ(run(db,
                      "CREATE TABLE filler (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(pages) +
                          ") INSERT INTO filler SELECT zeroblob(3900) FROM n; DROP TABLE filler;"),
                  "");
    }
    zevadev::testing::TempDir dir;
    std::unique_ptr<StoreHandle> store;
    sqlite3* db = nullptr;
};

TEST_F(Maintenance, VacuumKeepsASmallReserveAndHonoursTheBudget) {
    make_free_pages(1500);
    auto counts = freelist_and_page_count(db).value();
    // Confirms the premise: the free pages are within the reserve of 2,048, so the vacuum below
    // has to leave them alone and return 0.
    ASSERT_LE(counts.first, 2048);
    EXPECT_EQ(incremental_vacuum(*store, 1024).value(), 0);
    // SQLite takes free pages before growing the file, so the earlier 1,500 are reused and the
    // list ends near 3,000, not 4,500.
    make_free_pages(3000);
    counts = freelist_and_page_count(db).value();
    ASSERT_GT(counts.first, 2048);
    auto freed = incremental_vacuum(*store, 1024).value();
    EXPECT_GT(freed, 0);
    EXPECT_LE(freed, 1024);
    // The returned number must be the real change in the free list, not the budget that was asked
    // for.
    EXPECT_EQ(freelist_and_page_count(db)->first, counts.first - freed);
}

TEST_F(Maintenance, StatisticsCountFamiliesOfTables) {
    // The result is not checked here; a failed insert would show in the size test below, which
    // needs more than the 20,000 bytes of this chunk.
    run(db,
        "INSERT INTO vc_snapshot_chunks VALUES ('w', 'h', zeroblob(20000), zeroblob(12), 1, "
        "'plain', 't', 1)");
    auto s = storage_statistics(*store);
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    EXPECT_GT(s->version_control_bytes, 20000);
    EXPECT_GT(s->search_index_bytes, 0);
    EXPECT_GT(s->database_bytes, 0);
    EXPECT_GT(s->database_file_bytes, 0);
    // Zero although the database has many SQL tables: the count does not cover the storage's own
    // tables.
    EXPECT_EQ(s->table_count, 0);
    EXPECT_TRUE(quick_check_ok(*store).value());
}

TEST_F(Maintenance, OutboxSummaryHoldsBackQuarantinedCommits) {
    // o1 is quarantined and o2 shares its commit c1, so both are held back, and both count as row
    // limited through o1's error text. That leaves o3 as the only pending row, o5 in flight
    // without a commit, and o4 acknowledged.
    ASSERT_EQ(run(db, R"sql(
        INSERT INTO sync_outbox (id, workspace_id, idempotency_key, payload_json, local_commit_id,
            created_at_utc_ms, push_state, last_error_redacted) VALUES
          ('o1', 'w', 'k1', '{"a":1}', 'c1', 10, 'failed', 'quarantined: row limit 100'),
          ('o2', 'w', 'k2', '{"a":2}', 'c1', 5, 'pending', NULL),
          ('o3', 'w', 'k3', '{"a":33}', 'c2', 20, 'pending', NULL),
          ('o4', 'w', 'k4', '{}', 'c3', 1, 'acked', NULL),
          ('o5', 'w', 'k5', '{"b":1}', NULL, 30, 'inflight', NULL);
    )sql"),
              "");
    auto s = outbox_summary(*store);
    ASSERT_TRUE(s.has_value()) << s.error().debug();
    EXPECT_EQ(s->quarantined, 2);
    EXPECT_EQ(s->row_limited, 2);
    EXPECT_EQ(s->pending, 1);
    // Just the payload of o3: {"a":33} is 8 bytes.
    EXPECT_EQ(s->pending_bytes, 8);
    EXPECT_EQ(s->inflight, 1);
    EXPECT_EQ(s->acked, 1);
    // o1 has the state 'failed' but is counted as quarantined, so no row is counted twice.
    EXPECT_EQ(s->failed, 0);
    // The smaller times 10, 5 and 1 belong to the quarantined commit and the acknowledged row, so
    // o3 with 20 is the oldest still to be sent.
    EXPECT_EQ(s->oldest_unsent_created_at_utc_ms, 20);
    run(db, "DELETE FROM sync_outbox WHERE push_state <> 'acked'");
    EXPECT_FALSE(outbox_summary(*store)->oldest_unsent_created_at_utc_ms.has_value());
}

TEST_F(Maintenance, CheckpointGivesUpOnReadersAndRestoresTheTimeout) {
    run(db, "INSERT INTO storage_metadata VALUES ('a', '1')");
    EXPECT_TRUE(checkpoint_truncate(*store).value());
    auto reader = open_read_only(*store).value();
    auto snapshot = ReadSnapshot::begin(reader).value();
    // A SQLite read transaction gets its view at its first read, so this query makes sure the
    // reader is fixed to the state before the next insert.
    integer(reader.connection(), "SELECT count(*) FROM storage_metadata");
    run(db, "INSERT INTO storage_metadata VALUES ('b', '2')");
    // The reader still needs the older view, so the log can't be emptied. That is an ordinary
    // false and not an error, as value() would throw on one.
    EXPECT_FALSE(checkpoint_truncate(*store).value());
    // The checkpoint changes the wait for locks while it runs; if the change stayed, later writes
    // on this connection would give up at a different time.
    EXPECT_EQ(integer(db, "PRAGMA busy_timeout"), 5000);
}

TEST_F(Maintenance, UpkeepRunsAPassUnderTheWriterMutex) {
    // Moves the handle out of the fixture, so from here on the writer is reached through `guarded`
    // and not through `store`.
    auto guarded = std::make_shared<GuardedStore>(std::move(*store));
    std::promise<StorageStatistics> reported;
    auto first = reported.get_future();
    bool once = false;
    {
        // The block ends the thread before the promise and the flag it refers to go away. The flag
        // keeps a second pass from setting the promise again, which would throw.
        UpkeepThread upkeep(guarded, [&](const StorageStatistics& s, const OutboxSummary&) {
            if (!once) {
                once = true;
                reported.set_value(s);
            }
        });
        ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_GT(first.get().database_bytes, 0);
    }
    // The thread is gone and the writer is usable again.
    std::lock_guard lock(guarded->mutex);
    EXPECT_EQ(run(guarded->writer.connection(), "INSERT INTO storage_metadata VALUES ('z', '1')"),
              "");
}

}  // namespace
}  // namespace zevadev::storage
