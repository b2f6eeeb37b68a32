/*
 * Runs the history prune on a workspace database in a temporary directory, always with the same
 * fixed time as now, and checks which manifests, chunks and stored responses are left. Tests write
 * rows by plain SQL through the fixture's helpers, prune through the store handle and read back
 * over the same connection. Regional settings decide where days and weeks begin when snapshots are
 * thinned. The sweep marker stays in the database between prunes, so within a test the order of
 * calls changes what a later prune does.
 */
#include "zevadev/storage/snapshot_retention.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/model/regional_settings.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

using model::StorageErrorKind;
using namespace std::chrono;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;

// Days since 1970-01-01 times a day's milliseconds, plus the hours. utc_ms(1970, 1, 2, 1) is
// 86,400,000 + 3,600,000 = 90,000,000, and dates before 1970 come out negative.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int hour = 0) {
    auto days = sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
    return days * kDay + hour * kHour;
}

// Noon rather than midnight, and independent of the real clock, so the calendar dates worked out
// in the tests stay valid.
const std::int64_t kNow = utc_ms(2026, 6, 15, 12);

class SnapshotRetentionTest : public ::testing::Test {
protected:
    // The workspace id is read back from the opened store, and the helpers put it into their rows
    // so that the prune finds them. db is only borrowed from the store.
    void SetUp() override {
        platform::SecretBytes key(32);
        store = std::make_unique<StoreHandle>(
            open_workspace_database(
                dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view())
                .value());
        db = store->connection();
        ws = store->workspace_id();
    }
    // ASSERT_EQ leaves only this helper. The calling test is marked as failed but carries on.
    void exec(const std::string& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "") << "\n" << sql;
    }
    // Collects the first column of each row. A NULL becomes "<null>", so it can be told from an
    // empty text.
    std::vector<std::string> texts(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::vector<std::string> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    // Gives -1 when the query has no row. A SQL NULL arrives as "<null>", on which stoll throws.
    std::int64_t integer(const std::string& sql) {
        auto all = texts(sql);
        return all.empty() ? -1 : std::stoll(all.front());
    }
    // The default JSON names no chunks. Tests vary only id, table, creation time and JSON, as the
    // commit id and hash are the same for all rows.
    void manifest(const std::string& id, const std::string& table, std::int64_t at,
                  const std::string& json = R"({"chunks":[]})") {
        exec(
            "INSERT INTO vc_snapshot_manifests (workspace_id, manifest_id, "
            "commit_id, table_id, "
            "manifest_hash, manifest_json, row_count, field_count, "
            "created_at_utc_ms) VALUES ('" +
            ws + "', '" + id + "', 'c', '" + table + "', 'h', '" + json + "', 0, 0, " +
            std::to_string(at) + ")");
    }
    void pin(const std::string& id) {
        exec("INSERT INTO vc_snapshot_pins VALUES ('" + ws + "', '" + id + "', 0)");
    }
    // Adds rows named prefix1 up to prefixN, so chunks(3, at, "late") gives late1, late2 and
    // late3. The recursion starts with 1 before it tests the bound, so a count of 0 would still
    // add one row. The content is a dummy byte that cannot serve as a real payload.
    void chunks(int count, std::int64_t at, const std::string& prefix = "k") {
        exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
            "i < " +
            std::to_string(count) +
            ") INSERT INTO vc_snapshot_chunks (workspace_id, chunk_hash, "
            "ciphertext, nonce, "
            "plaintext_size, compression, table_id, created_at_utc_ms) SELECT '" +
            ws + "', '" + prefix + "' || i, x'00', zeroblob(12), 1, 'plain', 't', " +
            std::to_string(at) + " FROM n");
    }
    std::vector<std::string> manifests() {
        return texts("SELECT manifest_id FROM vc_snapshot_manifests ORDER BY manifest_id");
    }
    // The prune leaves this metadata row once a sweep has nothing more to do, and later prunes
    // then skip the sweep.
    bool marker() {
        return integer(
                   "SELECT COUNT(*) FROM storage_metadata WHERE key = "
                   "'vc_chunks_swept'") == 1;
    }
    void regional(std::optional<std::string> zone, std::optional<model::WeekStart> start) {
        model::RegionalOverrides overrides;
        overrides.time_zone = std::move(zone);
        overrides.week_start = start;
        ASSERT_TRUE(write_regional_settings(*store, overrides).has_value());
    }
    void prune(SnapshotRetention retention = {}) {
        auto ok = prune_store_history_at(*store, retention, kNow);
        ASSERT_TRUE(ok.has_value()) << ok.error().debug();
    }

    // Members are destroyed in reverse order, so the store closes its database before the
    // directory holding it is removed. Keep dir declared before store.
    zevadev::testing::TempDir dir;
    std::unique_ptr<StoreHandle> store;
    sqlite3* db = nullptr;
    std::string ws;
};

TEST_F(SnapshotRetentionTest, ThinsByAgeKeepingNewestPinnedAndRecent) {
    // Table "old": its only snapshot is a year old. Table "t": a newest one plus
    // history.
    manifest("old1", "old", kNow - 365 * kDay);
    // Each table keeps its newest snapshot whatever its age, which is also why old1 survives at
    // 365 days.
    manifest("t-newest", "t", kNow - 1 * kDay);
    // Both are on 12 June, at 12:00 and 13:00, and both stay: at three days old, snapshots are not
    // yet thinned to one a day.
    manifest("t-recent-a", "t", kNow - 3 * kDay);
    manifest("t-recent-b", "t", kNow - 3 * kDay + kHour);
    // Ten days back only the last snapshot of a day stays, here 20:00 over 08:00.
    manifest("t-day10-early", "t", utc_ms(2026, 6, 5, 8));
    manifest("t-day10-late", "t", utc_ms(2026, 6, 5, 20));
    // With equal times the greater id wins, so b stays.
    manifest("t-day12-a", "t", utc_ms(2026, 6, 3, 9));
    manifest("t-day12-b", "t", utc_ms(2026, 6, 3, 9));
    // At 40 days an ordinary snapshot is dropped, while the pinned one stays at 200 days.
    manifest("t-expired", "t", kNow - 40 * kDay);
    manifest("t-expired-pinned", "t", kNow - 200 * kDay);
    pin("t-expired-pinned");
    prune();
    EXPECT_EQ(manifests(),
              (std::vector<std::string>{"old1", "t-day10-late", "t-day12-b", "t-expired-pinned",
                                        "t-newest", "t-recent-a", "t-recent-b"}));
}

// Counted from kNow, b and c would be 105 days old and long expired. They stay, even with two on
// one day, because age is counted from near the newest snapshot. Only d, 40 days before it, is
// dropped.
TEST_F(SnapshotRetentionTest, IdleWorkspaceAgesFromOneDayAfterItsNewestSnapshot) {
    const std::int64_t newest = kNow - 100 * kDay;
    manifest("a-newest", "t", newest);
    manifest("b-5-days-before", "t", newest - 5 * kDay);
    manifest("c-5-days-before-earlier", "t", newest - 5 * kDay - kHour);
    manifest("d-40-days-before", "t", newest - 40 * kDay);
    prune();
    EXPECT_EQ(manifests(),
              (std::vector<std::string>{"a-newest", "b-5-days-before", "c-5-days-before-earlier"}));
}

TEST_F(SnapshotRetentionTest, CalendarFollowsTheWorkspaceZoneAndWeekStart) {
    // 03:00 and 05:00 UTC on 2026-06-01 are on two New York dates (23:00 and
    // 01:00 local).
    regional("America/New_York", std::nullopt);
    manifest("ny-newest", "ny", kNow);
    manifest("ny-a", "ny", utc_ms(2026, 6, 1, 3));
    manifest("ny-b", "ny", utc_ms(2026, 6, 1, 5));
    // Both snapshots are about 14 days old, past the first limit of 7 and within 30. By UTC dates
    // they would share 1 June, and only ny-b would stay.
    prune({7, 30, 30});
    EXPECT_EQ(manifests(), (std::vector<std::string>{"ny-a", "ny-b", "ny-newest"}));

    // Saturday 2026-05-23 and Sunday 2026-05-24: one week when weeks start on
    // Monday.
    struct Case {
        const char* name;
        model::WeekStart start;
        std::vector<std::string> kept;
    };
    // The snapshots are 23 and 22 days old and are thinned by week. With Monday as the start, 18
    // to 24 May is one week and the later w-sun wins. With Sunday, w-sun opens a new week and both
    // stay.
    for (const Case& c : std::vector<Case>{
             {"monday", model::WeekStart::Monday, {"w-newest", "w-sun"}},
             {"sunday", model::WeekStart::Sunday, {"w-newest", "w-sat", "w-sun"}},
         }) {
        SCOPED_TRACE(c.name);
        // Clears the rows of the New York part and of the previous case, since the newest of each
        // table would otherwise stay and spoil the comparison.
        exec("DELETE FROM vc_snapshot_manifests");
        regional("UTC", c.start);
        manifest("w-newest", "w", kNow);
        manifest("w-sat", "w", utc_ms(2026, 5, 23, 12));
        manifest("w-sun", "w", utc_ms(2026, 5, 24, 12));
        prune({1, 2, 60});
        EXPECT_EQ(manifests(), c.kept);
    }
}

TEST_F(SnapshotRetentionTest, CalendarFunctionsRefuseNonIntegers) {
    // No prune has run in this test, so the SQL functions have to be registered on the connection
    // first.
    ASSERT_TRUE(install_calendar_functions(*store).has_value());
    EXPECT_EQ(integer("SELECT vc_calendar_day(" + std::to_string(utc_ms(1970, 1, 2, 1)) + ")"), 1);
    // Week 0 begins on Monday 29 December 1969 and holds 1 January 1970. The day before gives -1,
    // so numbers are rounded down, not towards zero.
    EXPECT_EQ(integer("SELECT vc_calendar_week(" + std::to_string(utc_ms(1969, 12, 29)) + ")"), 0);
    EXPECT_EQ(integer("SELECT vc_calendar_week(" + std::to_string(utc_ms(1969, 12, 28)) + ")"), -1);
    sqlite3_stmt* stmt = nullptr;
    // Preparing succeeds because the function is not called until the step, which is where the
    // text '12' is refused.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT vc_calendar_day('12')", -1, &stmt, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ERROR);
    sqlite3_finalize(stmt);
}

TEST_F(SnapshotRetentionTest, ChunkSweepRunsInBatchesAndStopsOnceClean) {
    manifest("m", "t", kNow - kDay, R"({"chunks":[{"hash":"live1"}]})");
    // live1 is the one chunk that manifest m names, so it must outlast each sweep.
    chunks(1, kNow - 10 * kDay, "live");
    chunks(1200, kNow - 10 * kDay);
    auto count = [&] { return integer("SELECT COUNT(*) FROM vc_snapshot_chunks"); };
    prune();
    // One prune removes at most 500 chunks: 1201 becomes 701, then 201.
    EXPECT_EQ(count(), 701);
    EXPECT_FALSE(marker());
    prune();
    EXPECT_EQ(count(), 201);
    EXPECT_FALSE(marker());
    prune();
    // The third prune finds only 200 left to remove, less than a full batch, so it finishes the
    // job and sets the marker.
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(marker());

    // With the marker set and no manifest removed the sweep does not run.
    chunks(3, kNow - 10 * kDay, "late");
    prune();
    EXPECT_EQ(count(), 4);
    // A removed manifest makes its chunks go in the same call.
    manifest("gone", "t", kNow - 90 * kDay, R"({"chunks":[{"hash":"late1"}]})");
    prune();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(texts("SELECT chunk_hash FROM vc_snapshot_chunks"),
              (std::vector<std::string>{"live1"}));
}

// At one hour old an unreferenced chunk is left alone, unlike those of ten days above. The marker
// must stay unset, or later prunes would skip these chunks once they are old enough.
TEST_F(SnapshotRetentionTest, YoungUnreferencedChunksWaitAndKeepTheSweepGoing) {
    chunks(2, kNow - kHour, "fresh");
    prune();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM vc_snapshot_chunks"), 2);
    EXPECT_FALSE(marker());
}

// Chunks reached only through a manifest's segment index stay; an index that cannot be read
// fails the pass, which then deletes nothing.
TEST_F(SnapshotRetentionTest, SegmentIndexesKeepTheChunksTheyName) {
    // The index names members1 as a whole chunk and column1 for field "a". Those names must match
    // the rows that chunks() adds below.
    const std::string index =
        encode_chunk_payload(payload::SegmentIndex{
                                 "t", {SegmentRef{"members1", {{"a", "column1"}}, std::nullopt}}})
            .value();
    // Stored with the store's own key, because the prune has to open and read this chunk to learn
    // which others are in use.
    const std::string index_hash =
        store_snapshot_chunk(db, store->key()->view(), ws, "t", index, kNow - 10 * kDay)
            .value()
            .hash;
    manifest("seg", "t", kNow - kDay,
             R"({"chunks":[],"segment_index":[")" + index_hash + R"("]})");
    manifest("old", "t", kNow - 90 * kDay);
    chunks(1, kNow - 10 * kDay, "members");
    chunks(1, kNow - 10 * kDay, "column");
    chunks(1, kNow - 10 * kDay, "stray");
    prune();
    EXPECT_EQ(manifests(), (std::vector<std::string>{"seg"}));
    // Only stray1 goes, as neither the manifest nor its index names it. Rows are sorted by hash,
    // so the index hash has to come before column1.
    EXPECT_EQ(texts("SELECT chunk_hash FROM vc_snapshot_chunks ORDER BY chunk_hash"),
              (std::vector<std::string>{index_hash, "column1", "members1"}));

    manifest("bad", "t", kNow - kDay, R"({"chunks":[],"segment_index":["idx"]})");
    // The expired manifest gives the pass something to delete and so a reason to sweep, which
    // leads it to the missing chunk "idx".
    manifest("old", "t", kNow - 90 * kDay);
    chunks(1, kNow - 10 * kDay, "stray");
    auto refused = prune_store_history_at(*store, {}, kNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "invalid vc cas chunk missing");
    EXPECT_EQ(manifests(), (std::vector<std::string>{"bad", "old", "seg"}));  // rolled back
    // The three chunks kept before plus the new stray1, all untouched.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM vc_snapshot_chunks"), 4);
}

// A response is cleared only if the record expired before now and has succeeded or failed. An
// expiry equal to kNow does not count as expired, and a pending record keeps its response. The
// rows themselves stay; only response_json becomes NULL.
TEST_F(SnapshotRetentionTest, ClearsOnlyFinishedExpiredResponses) {
    exec(
        "INSERT INTO integration_idempotency_records (workspace_id, "
        "provider_id, intent_id, "
        "fingerprint, status, response_json, locked_at, expires_at) VALUES "
        "('p','v','expired-ok','f','succeeded','{}',0," +
        std::to_string(kNow - 1) +
        "),"
        "('p','v','expired-failed','f','failed','{}',0," +
        std::to_string(kNow - 1) +
        "),"
        "('p','v','expired-pending','f','pending','{}',0," +
        std::to_string(kNow - 1) +
        "),"
        "('p','v','not-expired','f','succeeded','{}',0," +
        std::to_string(kNow) + ")");
    prune();
    EXPECT_EQ(texts("SELECT intent_id || '=' || COALESCE(response_json, 'null') FROM "
                    "integration_idempotency_records ORDER BY intent_id"),
              (std::vector<std::string>{"expired-failed=null", "expired-ok=null",
                                        "expired-pending={}", "not-expired={}"}));
}

// Unlike the failed pass with the unreadable index, this error keeps the work done before it:
// responses are cleared first, and only then is the workspace id checked. An id of spaces counts
// as empty.
TEST_F(SnapshotRetentionTest, BlankWorkspaceIdIsRefusedAfterTheResponsePrune) {
    exec(
        "INSERT INTO integration_idempotency_records (workspace_id, "
        "provider_id, intent_id, "
        "fingerprint, status, response_json, locked_at, expires_at) VALUES "
        "('p','v','i','f','succeeded','{}',0,0)");
    store->set_workspace_id("  ");
    auto result = prune_store_history_at(*store, {}, kNow);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StorageErrorKind::EmptyValue);
    EXPECT_EQ(result.error().label(), "project");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM integration_idempotency_records "
                      "WHERE response_json "
                      "IS NULL"),
              1);
}

}  // namespace
}  // namespace zevadev::storage
