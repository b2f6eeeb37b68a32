/*
 * Trims a store's history in bounded steps: it clears expired idempotency responses, thins old
 * snapshot manifests per table, and then deletes chunks that nothing refers to. Thinning runs in
 * SQL and relies on two calendar functions registered on the connection beforehand, which map a
 * timestamp to a local day and week under the regional settings. The manifest and chunk steps
 * share one transaction with a marker in storage_metadata, which records that the chunk store was
 * left clean and lets later runs skip the sweep. Each deleting or clearing statement handles at
 * most one batch, so a large backlog shrinks over several calls.
 */
#include "zevadev/storage/snapshot_retention.hpp"

#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <memory>

#include "sql.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// A fixed 24 hours. Age limits use this length, while grouping into days and weeks follows the
// local calendar, where a day can be shorter or longer.
constexpr std::int64_t kDayMs = 86'400'000;
// Upper bound on rows changed by each clearing or deleting statement in one pass; the rest waits
// for later calls.
constexpr std::int64_t kBatch = 500;
// Chunks are written before the manifest that names them, possibly in another
// transaction.
constexpr std::int64_t kChunkGraceMs = kDayMs;
constexpr std::string_view kSweptMarker = "vc_chunks_swept";

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The sign of b tells which end was passed: subtracting a positive number can only fall below the
// minimum, so kMin - 1 stays kMin.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b > 0 ? kMin : kMax;
}

// An overflowing product has two non-zero factors, so comparing their signs gives the side to
// clamp to.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) != (b < 0) ? kMin : kMax;
}

// Mirrors saturating_sub: adding a positive number can only pass the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? kMax : kMin;
}

struct CalendarContext {
    std::string zone;
    int week_offset = 0;  // added to the day so weeks start on the chosen weekday
};

// Counts the days by which the chosen weekday comes before Monday.
int week_offset(model::WeekStart start) {
    switch (start) {
        case model::WeekStart::Monday: return 0;
        case model::WeekStart::Sunday: return 1;
        case model::WeekStart::Saturday: return 2;
    }
    return 0;
}

// Rejects NULL, text and floating values instead of letting SQLite convert them. On false the SQL
// error is already set, so the caller must return without setting a result.
bool integer_argument(sqlite3_context* ctx, sqlite3_value* value, std::int64_t& out) {
    if (sqlite3_value_type(value) != SQLITE_INTEGER) {
        sqlite3_result_error(ctx, "calendar functions take integer milliseconds", -1);
        return false;
    }
    out = sqlite3_value_int64(value);
    return true;
}

void calendar_day(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::int64_t ms = 0;
    if (!integer_argument(ctx, argv[0], ms)) return;
    auto* context = static_cast<CalendarContext*>(sqlite3_user_data(ctx));
    sqlite3_result_int64(ctx, model::local_day_number(context->zone, ms));
}

// Day 0 is a Thursday: floor((day + w + 3) / 7) starts every week on the chosen
// weekday.
std::int64_t floor_div7(std::int64_t value) { return value >= 0 ? value / 7 : -((-value + 6) / 7); }

void calendar_week(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::int64_t ms = 0;
    if (!integer_argument(ctx, argv[0], ms)) return;
    auto* context = static_cast<CalendarContext*>(sqlite3_user_data(ctx));
    std::int64_t day = model::local_day_number(context->zone, ms);
    // With Monday weeks, day 3 (a Sunday) gives floor(6 / 7) = 0 and day 4 gives 7 / 7 = 1. With
    // Sunday weeks the offset 1 moves the change to day 3: 7 / 7 = 1. Days before 1970 need the
    // floor: day -4 with Monday weeks gives -1, where plain division would give 0 and merge two
    // weeks.
    sqlite3_result_int64(ctx, floor_div7(day + context->week_offset + 3));
}

Result<void> register_calendar_function(sqlite3* db, const char* name,
                                        void (*function)(sqlite3_context*, int, sqlite3_value**),
                                        const CalendarContext& context) {
    // Each registration owns a separate heap copy, because the caller's context is gone by the
    // time a query runs. Registering the same name again replaces the function and frees the
    // former copy.
    auto* copy = new CalendarContext(context);
    // SQLite frees the copy with the registration, also when registering fails.
    int rc = sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, copy,
                                        function, nullptr, nullptr,
                                        [](void* p) { delete static_cast<CalendarContext*>(p); });
    if (rc != SQLITE_OK) return detail::sql_failure(rc);
    return {};
}

Result<std::int64_t> current_utc_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return std::unexpected(StorageError::invalid_value("system clock before unix epoch"));
    }
    auto ms =
        std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(since_epoch)
            .count();
    // Must come before the cast, since converting a floating value outside the integer range is
    // undefined.
    if (ms >= static_cast<long double>(kMax)) {
        return std::unexpected(StorageError::invalid_value("utc timestamp millis"));
    }
    return static_cast<std::int64_t>(ms);
}

std::string trimmed(std::string_view text) {
    const char* space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// Only the stored response goes; the row and its status stay. The subselect carries the LIMIT
// because a standard SQLite build has none on UPDATE, and its IS NOT NULL test keeps cleared rows
// from using up the batch again.
Result<void> clear_expired_responses(sqlite3* db, std::int64_t now) {
    auto stmt = Statement::prepare(
        db,
        "UPDATE integration_idempotency_records SET response_json = NULL WHERE "
        "rowid IN ("
        " SELECT rowid FROM integration_idempotency_records WHERE expires_at < ?1"
        " AND status IN ('succeeded', 'failed') AND response_json IS NOT NULL "
        "LIMIT ?2)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_int64(1, now); !ok) return ok;
    if (auto ok = stmt->bind_int64(2, kBatch); !ok) return ok;
    return stmt->run();
}

// Ages are measured from this point, not always from now. It is the newest snapshot plus one day,
// capped at now, so a store left idle does not lose its history merely because time passed. With
// the newest snapshot on day 100 and now on day 400, the anchor is day 101; with a snapshot six
// hours old it is now.
Result<std::int64_t> snapshot_anchor(sqlite3* db, const std::string& workspace, std::int64_t now) {
    auto stmt = Statement::prepare(db,
                                   "SELECT MAX(created_at_utc_ms) FROM "
                                   "vc_snapshot_manifests WHERE workspace_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, workspace); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // MAX over no rows still returns one row holding NULL, hence the is_null test.
    if (!*row || stmt->is_null(0)) return now;
    return std::min(now, saturating_add(stmt->int64(0), kDayMs));
}

// Ranks each table's snapshots from newest to oldest, overall and within each local day and week.
// Before expire_cut all go, before week_cut only the newest of each week stays, and before day_cut
// only the newest of each day. A table's newest snapshot and pinned ones are exempt. Pinned ones
// still take a rank, so a pinned newest of its day does not save the others. Returns the number
// deleted; the calendar functions must be installed first.
Result<std::int64_t> thin_snapshots(sqlite3* db, const std::string& workspace, std::int64_t day_cut,
                                    std::int64_t week_cut, std::int64_t expire_cut) {
    auto stmt =
        Statement::prepare(db,
                           "WITH ranked AS ("
                           " SELECT m.manifest_id, m.created_at_utc_ms AS at,"
                           "  EXISTS (SELECT 1 FROM vc_snapshot_pins p WHERE p.workspace_id = "
                           "m.workspace_id"
                           "   AND p.manifest_id = m.manifest_id) AS pinned,"
                           "  row_number() OVER (PARTITION BY m.table_id"
                           "   ORDER BY m.created_at_utc_ms DESC, m.manifest_id DESC) AS newest,"
                           "  row_number() OVER (PARTITION BY m.table_id, "
                           "vc_calendar_day(m.created_at_utc_ms)"
                           "   ORDER BY m.created_at_utc_ms DESC, m.manifest_id DESC) AS of_day,"
                           "  row_number() OVER (PARTITION BY m.table_id, "
                           "vc_calendar_week(m.created_at_utc_ms)"
                           "   ORDER BY m.created_at_utc_ms DESC, m.manifest_id DESC) AS of_week"
                           " FROM vc_snapshot_manifests m WHERE m.workspace_id = ?1)"
                           " DELETE FROM vc_snapshot_manifests WHERE workspace_id = ?1 AND "
                           "manifest_id IN ("
                           "  SELECT manifest_id FROM ranked WHERE newest > 1 AND NOT pinned"
                           "  AND (at < ?4 OR (at < ?3 AND of_week > 1) OR (at < ?2 AND of_day "
                           "> 1)) LIMIT ?5)");
    if (!stmt) return std::unexpected(stmt.error());
    for (auto ok : {stmt->bind_text(1, workspace), stmt->bind_int64(2, day_cut),
                    stmt->bind_int64(3, week_cut), stmt->bind_int64(4, expire_cut),
                    stmt->bind_int64(5, kBatch)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
    // Has to be read directly after the DELETE, before another write on this connection replaces
    // the count.
    return sqlite3_changes64(db);
}

// Unreferenced chunks of the workspace: not named by any manifest's chunk list
// nor kept alive by a segment index (?3). `?4` separates chunks past the grace
// age from younger ones.
constexpr std::string_view kUnreferencedChunks =
    " FROM vc_snapshot_chunks c WHERE c.workspace_id = ?1"
    " AND c.chunk_hash NOT IN (SELECT json_extract(j.value, '$.hash')"
    "  FROM vc_snapshot_manifests m, json_each(m.manifest_json, '$.chunks') j"
    "  WHERE m.workspace_id = ?1 AND json_extract(j.value, '$.hash') IS NOT "
    "NULL)"
    " AND c.chunk_hash NOT IN (SELECT value FROM json_each(?3))";

// Prepares either chunk query with the same four values; alive is JSON text that json_each reads.
// A query without ?2 still accepts that binding, because its use of ?4 gives the statement four
// parameter slots.
Result<Statement> chunk_statement(sqlite3* db, const std::string& sql, const std::string& workspace,
                                  const std::string& alive, std::int64_t grace_cut) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (auto ok : {stmt->bind_text(1, workspace), stmt->bind_int64(2, kBatch),
                    stmt->bind_text(3, alive), stmt->bind_int64(4, grace_cut)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    return stmt;
}

// Deletes up to one batch of unreferenced chunks past the grace age; true when
// the chunk store is clean afterwards (fewer than a batch deleted and no
// younger unreferenced chunk waiting).
Result<bool> sweep_chunks(sqlite3* db, const std::string& workspace, const std::string& alive,
                          std::int64_t grace_cut) {
    auto sweep = chunk_statement(db,
                                 "DELETE FROM vc_snapshot_chunks WHERE workspace_id = ?1 "
                                 "AND rowid IN (SELECT c.rowid" +
                                     std::string(kUnreferencedChunks) +
                                     " AND c.created_at_utc_ms < ?4 LIMIT ?2)",
                                 workspace, alive, grace_cut);
    if (!sweep) return std::unexpected(sweep.error());
    if (auto ok = sweep->run(); !ok) return std::unexpected(ok.error());
    // A full batch may have left more behind, so the store does not count as clean. This holds
    // even if exactly 500 rows were waiting; the next sweep settles it.
    if (sqlite3_changes64(db) >= kBatch) return false;

    auto young = chunk_statement(db,
                                 "SELECT EXISTS(SELECT 1" + std::string(kUnreferencedChunks) +
                                     " AND c.created_at_utc_ms >= ?4)",
                                 workspace, alive, grace_cut);
    if (!young) return std::unexpected(young.error());
    auto row = young->step();
    if (!row) return std::unexpected(row.error());
    return !(*row && young->int64(0) != 0);
}

// Both statements can be repeated: inserting keeps an existing marker, and deleting an absent one
// changes nothing.
Result<void> set_swept_marker(sqlite3* db, bool clean) {
    auto stmt =
        Statement::prepare(db, clean ? "INSERT OR IGNORE INTO storage_metadata (key, value) VALUES "
                                       "(?1, '1')"
                                     : "DELETE FROM storage_metadata WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, kSweptMarker); !ok) return ok;
    return stmt->run();
}


}  // namespace

// Reads the settings on each call, so a changed time zone or week start takes effect at the next
// installation. Queries using these functions fail on a connection where this has not run.
std::expected<void, StorageError> install_calendar_functions(const StoreHandle& writer) {
    auto settings = read_regional_settings(writer);
    if (!settings) return std::unexpected(settings.error());
    CalendarContext context{settings->time_zone, week_offset(settings->week_start)};
    if (auto ok = register_calendar_function(writer.connection(), "vc_calendar_day", calendar_day,
                                             context);
        !ok) {
        return ok;
    }
    return register_calendar_function(writer.connection(), "vc_calendar_week", calendar_week,
                                      context);
}

std::expected<void, StorageError> prune_store_history(const StoreHandle& writer,
                                                      const SnapshotRetention& retention,
                                                      const SegmentChunkHashes& segment_chunks) {
    // The clock is read once and passed on, so the whole pass works with a single time.
    auto now = current_utc_ms();
    if (!now) return std::unexpected(now.error());
    return prune_store_history_at(writer, retention, *now, segment_chunks);
}

std::expected<void, StorageError> prune_store_history_at(const StoreHandle& writer,
                                                         const SnapshotRetention& retention,
                                                         std::int64_t now,
                                                         const SegmentChunkHashes& segment_chunks) {
    sqlite3* db = writer.connection();
    // Runs before the transaction below is begun. Unless the caller already has one open, this
    // step is committed by itself and stays even if a later step fails.
    if (auto ok = clear_expired_responses(db, now); !ok) return ok;

    std::string workspace = trimmed(writer.workspace_id());
    if (workspace.empty()) return std::unexpected(StorageError::empty_value("project"));

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());

    // Both the anchor and the calendar functions must be ready before thinning: the first fixes
    // the cut-offs, the second is called from its SQL.
    auto anchor = snapshot_anchor(db, workspace, now);
    if (!anchor) return std::unexpected(anchor.error());
    if (auto ok = install_calendar_functions(writer); !ok) return ok;

    // Saturation keeps extreme settings meaningful: a huge day count puts the cut far in the past,
    // so nothing is older than it and that rule removes nothing.
    auto cut = [&](std::int64_t days) {
        return saturating_sub(*anchor, saturating_mul(days, kDayMs));
    };
    auto removed =
        thin_snapshots(db, workspace, cut(retention.daily_after_days),
                       cut(retention.weekly_after_days), cut(retention.expire_after_days));
    if (!removed) return std::unexpected(removed.error());

    auto marker = chunk_sweep_marker_exists(db);
    if (!marker) return std::unexpected(marker.error());
    // Without removed manifests and with the marker set, the sweep is skipped, which also saves
    // the call to segment_chunks.
    if (*removed == 0 && *marker) return tx->commit();

    auto alive = segment_chunks(writer, workspace);
    if (!alive) return std::unexpected(alive.error());
    // The grace age counts from now rather than from the anchor, because it protects chunks by how
    // recently they were really written.
    auto clean = sweep_chunks(db, workspace, *alive, saturating_sub(now, kChunkGraceMs));
    if (!clean) return std::unexpected(clean.error());
    // Written in the same transaction as the deletions, so marker and chunk store cannot disagree
    // after a rollback.
    if (auto ok = set_swept_marker(db, *clean); !ok) return ok;
    return tx->commit();
}

}  // namespace zevadev::storage
