/*
 * Drives the periodic upkeep of an open workspace and checks what one tick does: purging trashed
 * chats, pruning snapshot manifests, sweeping the agent folder, indexing queued search rows,
 * building sorted values and sending the daily report. The fixture owns a database in a temporary
 * directory and supplies callbacks that count or record calls. Tests insert rows directly, call
 * tick() and read the tables back. Work on the database needs the store's mutex, and a tick that
 * finds it taken leaves that work for the next one. Times are set relative to the clock value read
 * in SetUp.
 */
#include "zevadev/storage/maintenance_sweeps.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;

// Milliseconds, 24 × 60 × 60 × 1,000, to match the *_utc_ms columns. The file times further down
// are in seconds and use 86'400 instead.
constexpr std::int64_t kDay = 86'400'000;

std::string run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

// Collects the first column of every row as text. That column must not be NULL, because a string
// is built straight from the pointer; a COUNT or a key column meets this. SQL that fails to
// prepare gives an empty list, just like a query without rows.
std::vector<std::string> texts(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
}

class MaintenanceSweeps : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretBytes key(32);
        store = std::make_shared<GuardedStore>(
            open_workspace_database(
                dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view())
                .value());
        // Borrowed from the writer, so it is valid only as long as the store lives.
        db = store->writer.connection();
        now = model::now_utc_ms().value();
        services.sweep_agent_folder = [this] { ++folder_sweeps; };
        // Records the ids in the order they are handed over and deletes the thread rows through
        // the writer it was given. Without the delete, a later tick could find the same chats
        // again and the recorded lists would grow.
        services.purge_agent_chats = [this](const StoreHandle& writer,
                                            const std::vector<std::string>& ids,
                                            const AuditEvent& context) {
            purged.insert(purged.end(), ids.begin(), ids.end());
            purge_request = context.request_id;
            for (const auto& id : ids) {
                EXPECT_EQ(
                    run(writer.connection(), "DELETE FROM agent_threads WHERE id = '" + id + "'"),
                    "");
            }
            return std::expected<void, model::StorageError>();
        };
    }
    // A trashed chat with `events` bodies of `bytes` bytes each.
    void trashed_chat(const std::string& id, const std::string& workspace, std::int64_t trashed_at,
                      int events = 1, int bytes = 10) {
        ASSERT_EQ(run(db,
                      "INSERT INTO agent_threads (id, workspace_id, provider_kind, title, "
                      "status, config_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                          id + "', '" + workspace +
                          "', 'codex', 't', 'stopped', '{}', 0, 0);"
                          "INSERT INTO agent_thread_trash VALUES ('" +
                          id + "', " + std::to_string(trashed_at) + ");"),
                  "");
        // hex() gives two characters for each zero byte, so substr cuts the text back to exactly
        // `bytes` characters. The recursion starts with row 0 before testing its limit: `events`
        // of 3 gives seq 0, 1 and 2, and a count of 0 would still write one body.
        ASSERT_EQ(
            run(db,
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE "
                "i + 1 < " +
                    std::to_string(events) +
                    ") INSERT INTO agent_events (id, thread_id, seq, kind, content_json, "
                    "created_at_utc_ms) SELECT '" +
                    id + "-' || i, '" + id + "', i, 'text', substr(hex(zeroblob(" +
                    std::to_string(bytes) + ")), 1, " + std::to_string(bytes) + "), 0 FROM n"),
            "");
    }
    // Runs one pass on the calling thread, so its effects are in place when it returns. Each call
    // takes the retention anew; nothing is remembered between ticks except what is in the database
    // and on disk.
    void tick(std::optional<SnapshotRetention> retention = SnapshotRetention{}) {
        run_upkeep_tick(store, retention, dir.path(), services);
    }

    zevadev::testing::TempDir dir;
    std::shared_ptr<GuardedStore> store;
    sqlite3* db = nullptr;
    std::int64_t now = 0;
    UpkeepServices services;
    int folder_sweeps = 0;
    std::vector<std::string> purged;
    std::string purge_request;
};

TEST_F(MaintenanceSweeps, PurgesOldTrashAndTrashBeyondTheKeptSize) {
    const std::string ws = store->writer.workspace_id();
    // Goes by age alone: it is tiny, but 31 days is past the limit, while the chat trashed 10 days
    // ago is still within it.
    trashed_chat("old", ws, now - 31 * kDay);
    trashed_chat("recent-small", ws, now - 2 * kDay);
    // 1,000 bodies of 64 KiB keep the newest trash just under 64 MiB; the chat trashed before it
    // pushes the kept total over and goes.
    trashed_chat("newest-large", ws, now - 1 * kDay, 1000, 65536);
    // The sizes in numbers: the newest chat holds 1,000 × 65,536 = 65,536,000 bytes and the small
    // one adds 10. This one adds 30 × 65,536 = 1,966,080, which makes 67,502,090 against 64 MiB =
    // 67,108,864. Counting runs from the newest trash back, so the earlier chat is the one to go.
    trashed_chat("earlier-medium", ws, now - 10 * kDay, 30, 65536);
    // By far the oldest, yet it stays, because a tick touches only chats of the store's own
    // workspace.
    trashed_chat("other-workspace", "ws_ffffffffffffffffffffffffffffffff", now - 90 * kDay);
    tick();
    EXPECT_EQ(purged, (std::vector<std::string>{"old", "earlier-medium"}));
    // rfind with position 0 can match only at the start, so this tests for the prefix and leaves
    // the rest of the request id open.
    EXPECT_EQ(purge_request.rfind("agent_chat_purge_", 0), 0u);
    EXPECT_EQ(texts(db, "SELECT id FROM agent_threads ORDER BY id"),
              (std::vector<std::string>{"newest-large", "other-workspace", "recent-small"}));
}

TEST_F(MaintenanceSweeps, NativeWorkspaceIdsWithDashesArePurgedToo) {
    // Changes the id the writer reports, and the chat is filed under the same id, so the purge has
    // to accept the dashes to find it.
    store->writer.set_workspace_id("cloud-ws-1");
    trashed_chat("old", "cloud-ws-1", now - 40 * kDay);
    tick();
    EXPECT_EQ(purged, (std::vector<std::string>{"old"}));
    // Dashes are allowed but dots are not, and neither is an empty id or one of 129 characters.
    EXPECT_FALSE(is_upkeep_workspace_id("ws.1"));
    EXPECT_FALSE(is_upkeep_workspace_id(""));
    EXPECT_FALSE(is_upkeep_workspace_id(std::string(129, 'a')));
}

TEST_F(MaintenanceSweeps, BusyWriterSkipsEverySweepButTheFolderSweep) {
    trashed_chat("old", store->writer.workspace_id(), now - 40 * kDay);
    // One manifest is 60 days old and the other is new, so a tick that gets the writer removes
    // exactly one and the count shows whether it did.
    ASSERT_EQ(run(db, "INSERT INTO vc_snapshot_manifests VALUES ('" + store->writer.workspace_id() +
                          "', 'm1', 'c', 't', 'h', '{}', 0, 0, " + std::to_string(now - 60 * kDay) +
                          "), ('" + store->writer.workspace_id() +
                          "', 'm2', 'c', 't', 'h', '{}', 0, 0, " + std::to_string(now) + ")"),
              "");
    {
        std::lock_guard held(store->mutex);
        // The mutex stays held until the tick has returned, so a tick that waited for the writer
        // instead of skipping would hang here.
        std::async(std::launch::async, [&] { tick(); }).wait();
    }
    // The folder sweep works on files and needs no writer, so it runs even now.
    EXPECT_EQ(folder_sweeps, 1);
    EXPECT_TRUE(purged.empty());
    EXPECT_EQ(texts(db, "SELECT COUNT(*) FROM vc_snapshot_manifests"),
              (std::vector<std::string>{"2"}));
    // The skipped work was not lost or marked as done: the next tick with a free writer does both
    // the purge and the pruning.
    tick();
    EXPECT_EQ(purged, (std::vector<std::string>{"old"}));
    EXPECT_EQ(texts(db, "SELECT COUNT(*) FROM vc_snapshot_manifests"),
              (std::vector<std::string>{"1"}));
}

TEST_F(MaintenanceSweeps, AgentFolderSweepRunsOncePerDay) {
    // The callback only counts, so it is the tick that leaves the marker file behind. Its
    // modification time is what holds back the second call.
    tick();
    tick();
    EXPECT_EQ(folder_sweeps, 1);
    fs::path marker = dir.path() / "agents" / ".swept";
    ASSERT_TRUE(fs::exists(marker));
    struct utimbuf old {};
    // Two days back, so the marker has clearly expired whatever time the test itself takes.
    old.actime = old.modtime = ::time(nullptr) - 2 * 86'400;
    ASSERT_EQ(::utime(marker.c_str(), &old), 0);
    tick();
    EXPECT_EQ(folder_sweeps, 2);
    // A marker dated in the future does not hold the sweep back.
    old.actime = old.modtime = ::time(nullptr) + 86'400;
    ASSERT_EQ(::utime(marker.c_str(), &old), 0);
    tick();
    EXPECT_EQ(folder_sweeps, 3);
}

TEST_F(MaintenanceSweeps, ClosedWorkspaceAndEmptySearchMarkers) {
    // With nothing marked, the conversion reports zero entries. Autocommit being on again shows
    // that it left no transaction open on the writer.
    EXPECT_EQ(convert_uncapped_search_entries(store->writer).value(), 0u);
    EXPECT_EQ(sqlite3_get_autocommit(db), 1);
    std::weak_ptr<GuardedStore> weak = store;
    // The fixture holds the only owning pointer, so this closes the database and the weak pointer
    // expires. `db` must not be used after this.
    store.reset();
    run_upkeep_tick(weak, SnapshotRetention{}, dir.path(), services);
    // Even the folder sweep, which needs no writer, is skipped once the workspace is closed.
    EXPECT_EQ(folder_sweeps, 0);
}

TEST_F(MaintenanceSweeps, SearchEntriesMarkedOldAreIndexedInTheCappedForm) {
    // Cell 1 (uncapped): 2,048 "a" then "xyz", indexed whole. Cell 2 (unskipped): a JSON object
    // of more than 512 bytes, indexed as its prefix; now it is not indexed at all.
    const std::string long_text = std::string(2048, 'a') + "xyz";
    // Length is 6 + 600 + 5 = 611 bytes, above the 512 at which a JSON object is left out of the
    // index.
    const std::string json_text = R"({"k":")" + std::string(600, 'b') + R"(qwe"})";
    // Adds quotes without escaping, so the text passed in must not contain a single quote.
    auto quoted = [](const std::string& t) { return "'" + t + "'"; };
    ASSERT_EQ(run(db,
                  "PRAGMA foreign_keys = OFF; INSERT INTO local_search_write_owner (id) VALUES (1);"
                  "INSERT INTO local_search_field_slots (table_id, field_id, slot) VALUES "
                  "('t1', 'f1', 3);"
                  "INSERT INTO local_record_data (rowid, record_id, table_id, fields, "
                  "updated_at_utc_ms) VALUES (1, 'r1', 't1', json_object('f1', " +
                      quoted(long_text) + "), 0), (2, 'r2', 't1', json_object('f1', " +
                      quoted(json_text) +
                      "), 0);"
                      "INSERT INTO local_search_uncapped VALUES (1027);"
                      "INSERT INTO local_search_unskipped VALUES (2051);"
                      "INSERT INTO local_search_cells_fts (rowid, v) VALUES (1027, " +
                      quoted(long_text) + " || char(31, 31)), (2051, " + quoted(json_text) +
                      " || char(31, 31));"
                      "DELETE FROM local_search_write_owner; PRAGMA foreign_keys = ON;"),
              "");
    // The index holds three-character terms, so each probe is exactly three characters long. A
    // term that is present has one vocabulary row, however often it occurs.
    auto has_term = [&](const std::string& term) {
        return texts(db, "SELECT COUNT(*) FROM local_search_cells_vocab WHERE term = '" + term +
                             "'") == std::vector<std::string>{"1"};
    };
    // Shows that the old entries really contain the tails; otherwise their absence after the
    // conversion would prove nothing.
    ASSERT_TRUE(has_term("xyz"));
    ASSERT_TRUE(has_term("qwe"));
    EXPECT_EQ(convert_uncapped_search_entries(store->writer).value(), 2u);
    EXPECT_FALSE(has_term("xyz"));
    // The capped cell keeps its first part and loses only the tail, while the JSON cell loses its
    // start and its end alike.
    EXPECT_TRUE(has_term("aaa"));
    EXPECT_FALSE(has_term("qwe"));
    EXPECT_FALSE(has_term("bbb"));
    EXPECT_EQ(texts(db,
                    "SELECT (SELECT COUNT(*) FROM local_search_uncapped) + (SELECT COUNT(*) "
                    "FROM local_search_unskipped)"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(texts(db, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
}

// Rows queued by an import (2,500 here: two batches) are indexed by the tick, and a busy writer
// leaves them queued for the next one.
TEST_F(MaintenanceSweeps, TickIndexesTheSearchBacklogInBatches) {
    // The records go in without being indexed, and one backlog row covers the whole range of
    // rowids, 1 to 2500. The explicit rowids keep the records in line with that range.
    ASSERT_EQ(run(db,
                  "PRAGMA foreign_keys = OFF; INSERT INTO local_search_write_owner (id) VALUES (1);"
                  "INSERT INTO local_search_field_slots (table_id, field_id, slot) VALUES "
                  "('t1', 'f1', 0);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                  "INSERT INTO local_record_data (rowid, record_id, table_id, fields, "
                  "updated_at_utc_ms) SELECT i, 'r' || i, 't1', json_object('f1', 'queued ' || i), "
                  "0 FROM n;"
                  "INSERT INTO local_search_backlog (first_rowid, last_rowid) VALUES (1, 2500);"
                  "DELETE FROM local_search_write_owner; PRAGMA foreign_keys = ON;"),
              "");
    auto indexed = [&] {
        // The doc column counts the rows containing the term. Every record holds "queued" once, so
        // full indexing gives 2500, and no row at all means the term is unknown.
        return texts(db, "SELECT doc FROM local_search_cells_vocab WHERE term = 'que'");
    };
    {
        std::unique_lock busy(store->mutex);
        tick();
    }
    EXPECT_EQ(indexed(), std::vector<std::string>{});
    // A single tick clears the whole backlog, so it goes on from batch to batch instead of leaving
    // the second for later.
    tick();
    EXPECT_EQ(indexed(), std::vector<std::string>{"2500"});
    EXPECT_EQ(texts(db, "SELECT COUNT(*) FROM local_search_backlog"),
              std::vector<std::string>{"0"});
}

// The ordered values of a field a view has just started sorting by (4,500 records here: three
// batches) are written by the tick, and a busy writer leaves the build for the next one.
TEST_F(MaintenanceSweeps, TickBuildsTheValuesOfANewlySortedFieldInBatches) {
    ASSERT_EQ(run(db,
                  "PRAGMA foreign_keys = OFF; INSERT INTO local_search_write_owner (id) VALUES (1);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4500) "
                  "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
                  "SELECT 'r' || i, 't1', json_object('f1', i), 0 FROM n;"
                  "INSERT INTO local_table_views (id, table_id, name, is_default, filter_json, "
                  "sort_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('v1', 't1', 'By f1', "
                  "0, '{}', '{\"keys\":[{\"field_id\":\"f1\",\"direction\":\"asc\"}]}', 0, 0);"
                  "DELETE FROM local_search_write_owner; PRAGMA foreign_keys = ON;"),
              "");
    // Reads as values written, then builds waiting. Saving the view is enough to give "0/1": the
    // build is queued by the insert, before any tick has run.
    auto state = [&] {
        return texts(db,
                     "SELECT (SELECT COUNT(*) FROM local_sorted_values) || '/' || (SELECT "
                     "COUNT(*) FROM local_sorted_value_builds)");
    };
    EXPECT_EQ(state(), std::vector<std::string>{"0/1"});
    {
        std::unique_lock busy(store->mutex);
        tick();
    }
    EXPECT_EQ(state(), std::vector<std::string>{"0/1"});
    tick();
    // The build row goes away only along with a full set of values, so the two numbers together
    // rule out a build dropped halfway.
    EXPECT_EQ(state(), std::vector<std::string>{"4500/0"});
}

TEST_F(MaintenanceSweeps, StartedUpkeepTicksAtOnceWithItsRetentionAndEndsWithTheStore) {
    trashed_chat("old", store->writer.workspace_id(), now - 40 * kDay);
    std::promise<std::vector<std::pair<std::string, std::string>>> reported;
    auto report = reported.get_future();
    // The callback runs on the upkeep thread and may run again, and a second set_value on a
    // promise throws. The promise and this flag are declared before `upkeep`, so they outlive the
    // thread even when an ASSERT returns early.
    bool once = false;
    services.storage_report_due = [] { return true; };
    services.capture_event = [&](std::string_view event, const auto& properties) {
        if (event == "desktop_storage_daily" && !once) {
            once = true;
            reported.set_value(properties);
        }
    };
    // With an hour between ticks, a report within the 60 seconds allowed below can come only from
    // the pass made at the start.
    auto upkeep = start_workspace_upkeep(store, SnapshotRetention{7, 30, 30}, dir.path(), services,
                                         std::chrono::hours(1));
    ASSERT_EQ(report.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto properties = report.get();
    ASSERT_EQ(properties.size(), 10u);
    EXPECT_EQ(properties.front().first, "db_bytes");
    EXPECT_EQ(properties.back(), (std::pair<std::string, std::string>{"outbox_age", "none"}));
    // Read without a lock: the tick purges and sweeps before it reports, and the future passes
    // those writes on to this thread.
    EXPECT_EQ(purged, (std::vector<std::string>{"old"}));
    EXPECT_EQ(folder_sweeps, 1);
    // Ends the upkeep. Taking the mutex and writing afterwards shows that it did not keep the
    // writer locked.
    upkeep.reset();
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(run(db, "INSERT INTO storage_metadata VALUES ('after', '1')"), "");
}

TEST_F(MaintenanceSweeps, DailyReportOnlyWhenDue) {
    int reports = 0;
    bool due = false;
    services.storage_report_due = [&] { return due; };
    // Counts events of any name, so the zero below also means that a tick sends nothing else when
    // no report is due.
    services.capture_event = [&](std::string_view, const auto&) { ++reports; };
    tick();
    EXPECT_EQ(reports, 0);
    due = true;
    tick();
    EXPECT_EQ(reports, 1);
}

TEST(OutboxAgeBucket, BucketsTheOldestWaitingRow) {
    const std::int64_t now = 10 * kDay;
    // Without an argument value the summary exists but has no waiting row, which gives "none".
    // That differs from having no summary, which gives "unknown".
    auto with_oldest = [](std::optional<std::int64_t> oldest) {
        OutboxSummary summary;
        summary.oldest_unsent_created_at_utc_ms = oldest;
        return std::optional<OutboxSummary>(summary);
    };
    struct Case {
        const char* name;
        std::optional<OutboxSummary> outbox;
        std::optional<std::int64_t> now;
        const char* bucket;
    } cases[] = {
        {"nothing waits", with_oldest(std::nullopt), now, "none"},
        {"a minute", with_oldest(now - 60'000), now, "under_1h"},
        {"in the future", with_oldest(now + 60'000), now, "under_1h"},
        {"two hours", with_oldest(now - 7'200'000), now, "under_1d"},
        {"exactly a day", with_oldest(now - kDay), now, "over_1d"},
        {"no summary", std::nullopt, now, "unknown"},
        {"no clock", with_oldest(now), std::nullopt, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(outbox_age_bucket(c.outbox, c.now), c.bucket) << c.name;
}

}  // namespace
}  // namespace zevadev::storage
