/*
 * Measures a workspace store, gives unused space back to the file system and runs the background
 * thread that repeats such work. The measuring functions read sizes and outbox counts through SQL,
 * while incremental_vacuum and checkpoint_truncate shrink the database and its write-ahead log.
 * One UpkeepThread constructor joins them into a fixed pass under the store's mutex; the other
 * accepts any tick. The thread holds the store weakly, and its destructor wakes it and waits for
 * it to end.
 */
#include "zevadev/storage/maintenance.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

#include "sql.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

// Gives 0 when stat fails, so a write-ahead log that does not exist simply counts as no bytes.
std::int64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

// Multiplies pages by page size without wrapping: an overflow gives the largest 64-bit value and a
// negative product gives 0. For example 100 pages of 4096 bytes give 409600.
std::int64_t saturating_product(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(out, 0);
}

// Strips index prefixes so that an index is counted with the family of its table. Both
// "sqlite_autoindex_vc_x_1" and "idx_vc_x" then start with "vc_".
std::string normalised_object_name(std::string name) {
    for (const char* prefix : {"sqlite_autoindex_", "idx_"}) {
        std::string p(prefix);
        while (name.rfind(p, 0) == 0) name.erase(0, p.size());
    }
    return name;
}

std::expected<std::int64_t, StorageError> freelist(sqlite3* db) {
    return detail::query_int64(db, "PRAGMA freelist_count");
}

}  // namespace

// Reads both counts in one statement, so they describe the same state of the database even if
// another connection commits in between.
std::expected<std::pair<std::int64_t, std::int64_t>, StorageError> freelist_and_page_count(
    sqlite3* db) {
    auto stmt = Statement::prepare(db,
                                   "SELECT (SELECT freelist_count FROM pragma_freelist_count()), "
                                   "(SELECT page_count FROM pragma_page_count())");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return std::pair{stmt->int64(0), stmt->int64(1)};
}

// Combines file sizes from the file system with page totals from the database. The first query
// that fails ends the call, so a caller gets a complete set or an error. The dbstat table exists
// only when SQLite is built with it.
std::expected<StorageStatistics, StorageError> storage_statistics(const StoreHandle& store) {
    StorageStatistics s;
    sqlite3* db = store.connection();
    s.database_file_bytes = file_size(store.path());
    s.wal_file_bytes = file_size(store.path() + "-wal");
    auto pages = Statement::prepare(db, "SELECT name, SUM(pgsize) FROM dbstat GROUP BY name");
    if (!pages) return std::unexpected(pages.error());
    for (;;) {
        auto row = pages->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::int64_t bytes = pages->int64(1);
        if (bytes <= 0) continue;
        std::string name = normalised_object_name(pages->text(0));
        std::pair<const char*, std::int64_t*> families[] = {
            {"vc_", &s.version_control_bytes},
            {"local_search", &s.search_index_bytes},
            {"agent_events", &s.agent_event_bytes},
            {"integration_idempotency", &s.idempotency_bytes},
        };
        for (auto& [prefix, total] : families) {
            // A prefix test at position 0; the first family that matches takes the bytes.
            // "local_search_cells_fts_data" counts as search index, while a name that fits no
            // family is added to none of the four totals.
            if (name.rfind(prefix, 0) == 0) {
                *total += bytes;
                break;
            }
        }
    }
    auto counts = freelist_and_page_count(db);
    if (!counts) return std::unexpected(counts.error());
    auto page_size =
        detail::query_int64(db, "SELECT CAST(page_size AS INTEGER) FROM pragma_page_size()");
    if (!page_size) return std::unexpected(page_size.error());
    // Free pages are part of the page count, so free_bytes is a share of database_bytes and must
    // not be added to it. With 1000 pages of 4096 bytes, 100 of them free, the results are 409600
    // and 4096000.
    s.free_bytes = saturating_product(counts->first, *page_size);
    s.database_bytes = saturating_product(counts->second, *page_size);
    auto records = detail::query_int64(db, "SELECT COUNT(*) FROM local_records");
    if (!records) return std::unexpected(records.error());
    auto tables = detail::query_int64(db, "SELECT COUNT(*) FROM local_tables");
    if (!tables) return std::unexpected(tables.error());
    s.record_count = std::max<std::int64_t>(*records, 0);
    s.table_count = std::max<std::int64_t>(*tables, 0);
    return s;
}

// Groups the outbox by push state and two flags worked out in the query. One failed row marked as
// quarantined flags the pending and failed rows of the same commit in the same workspace too; a
// row without a commit id can be flagged only by its own error text. Payload bytes are summed for
// rows not yet acked.
std::expected<OutboxSummary, StorageError> outbox_summary(const StoreHandle& store) {
    auto stmt = Statement::prepare(
        store.connection(),
        "WITH quarantined_commits AS MATERIALIZED ("
        "  SELECT DISTINCT workspace_id, local_commit_id FROM sync_outbox"
        "  WHERE push_state = 'failed' AND local_commit_id IS NOT NULL"
        "    AND coalesce(last_error_redacted, '') GLOB 'quarantined:*'),"
        " limited_commits AS MATERIALIZED ("
        "  SELECT DISTINCT workspace_id, local_commit_id FROM sync_outbox"
        "  WHERE push_state = 'failed' AND local_commit_id IS NOT NULL"
        "    AND coalesce(last_error_redacted, '') GLOB 'quarantined: row limit*'),"
        " flagged AS ("
        "  SELECT o.push_state, o.payload_json, o.created_at_utc_ms,"
        "   ((o.push_state = 'failed' AND coalesce(o.last_error_redacted, '') GLOB 'quarantined:*')"
        "    OR (o.push_state IN ('pending', 'failed') AND EXISTS (SELECT 1 FROM "
        "quarantined_commits q"
        "        WHERE q.workspace_id = o.workspace_id AND q.local_commit_id = o.local_commit_id)))"
        "     AS quarantined,"
        "   ((o.push_state = 'failed'"
        "     AND coalesce(o.last_error_redacted, '') GLOB 'quarantined: row limit*')"
        "    OR (o.push_state IN ('pending', 'failed') AND EXISTS (SELECT 1 FROM limited_commits l"
        "        WHERE l.workspace_id = o.workspace_id AND l.local_commit_id = o.local_commit_id)))"
        "     AS row_limited"
        "  FROM sync_outbox AS o)"
        " SELECT push_state, quarantined, row_limited, COUNT(*),"
        "  coalesce(SUM(CASE WHEN push_state <> 'acked' THEN length(CAST(payload_json AS BLOB)) "
        "END), 0),"
        "  MIN(created_at_utc_ms)"
        " FROM flagged GROUP BY push_state, quarantined, row_limited");
    if (!stmt) return std::unexpected(stmt.error());
    OutboxSummary s;
    // Keeps the smallest creation time over the groups passed to it; it stays empty if no group is
    // passed.
    auto take_oldest = [&](std::int64_t t) {
        if (!s.oldest_unsent_created_at_utc_ms || t < *s.oldest_unsent_created_at_utc_ms) {
            s.oldest_unsent_created_at_utc_ms = t;
        }
    };
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string state = stmt->text(0);
        bool quarantined = stmt->int64(1) != 0;
        bool limited = stmt->int64(2) != 0;
        std::int64_t count = stmt->int64(3), bytes = stmt->int64(4), oldest = stmt->int64(5);
        // Counted on top of the state counters, since the row limit pattern is a narrower form of
        // the quarantine pattern. A commit with one failed "quarantined: row limit" row and two
        // pending rows adds 3 to row_limited and 3 to quarantined, and nothing to pending or
        // failed.
        if (limited) s.row_limited += count;
        if (state == "acked") {
            s.acked += count;
        } else if (state == "pending") {
            if (quarantined) {
                s.quarantined += count;
            } else {
                s.pending += count;
                s.pending_bytes += bytes;
                take_oldest(oldest);
            }
        } else if (state == "inflight") {
            s.inflight += count;
            s.inflight_bytes += bytes;
            // The query flags only pending and failed rows, so inflight groups arrive with the
            // flag at 0 and their time counts.
            if (!quarantined) take_oldest(oldest);
        } else if (state == "failed") {
            if (quarantined) {
                s.quarantined += count;
            } else {
                s.failed += count;
                s.failed_bytes += bytes;
                take_oldest(oldest);
            }
        } else {
            // An unknown state fails the whole summary instead of leaving rows out of the totals.
            return std::unexpected(StorageError::invalid_value("push state"));
        }
    }
    return s;
}

// The argument 1 stops the check at the first problem found. False means SQLite described a
// problem; failing to run the check is an error instead.
std::expected<bool, StorageError> quick_check_ok(const StoreHandle& store) {
    auto stmt = Statement::prepare(store.connection(), "PRAGMA quick_check(1)");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return stmt->text(0) == "ok";
}

// Returns the drop in free pages, at least 0, and does nothing until the free list is worth the
// work.
std::expected<std::int64_t, StorageError> incremental_vacuum(const StoreHandle& store,
                                                             std::uint32_t max_pages) {
    sqlite3* db = store.connection();
    auto counts = freelist_and_page_count(db);
    if (!counts) return std::unexpected(counts.error());
    const std::int64_t first = counts->first;
    // The free list must exceed both 2048 pages and a tenth of the database. With 10000 pages and
    // 1500 free the bar is 2048 and nothing happens; with 50000 pages and 6000 free the bar is
    // 5000 and work begins.
    if (first <= std::max<std::int64_t>(2048, counts->second * 10 / 100)) return 0;
    std::int64_t budget = std::min<std::int64_t>(first, max_pages);
    while (budget > 0) {
        // Splits the work into statements of at most 1024 pages, so one statement does not take
        // the whole budget. If the free list is long enough, a max_pages of 2500 runs as 1024,
        // 1024 and 452.
        std::int64_t step = std::min<std::int64_t>(budget, 1024);
        auto before = freelist(db);
        if (!before) return std::unexpected(before.error());
        auto vacuum =
            Statement::prepare(db, "PRAGMA incremental_vacuum(" + std::to_string(step) + ")");
        if (!vacuum) return std::unexpected(vacuum.error());
        if (auto ok = vacuum->run(); !ok) return std::unexpected(ok.error());
        auto after = freelist(db);
        if (!after) return std::unexpected(after.error());
        std::int64_t freed = *before - *after;
        if (freed <= 0 || freed >= budget) break;
        budget -= freed;
    }
    auto last = freelist(db);
    if (!last) return std::unexpected(last.error());
    return std::max<std::int64_t>(first - *last, 0);
}

// Tries to copy the write-ahead log into the database and cut the log file to zero length. False
// means another connection was in the way, which is a normal outcome and not an error.
std::expected<bool, StorageError> checkpoint_truncate(const StoreHandle& store) {
    sqlite3* db = store.connection();
    // With no busy timeout the checkpoint gives up at once instead of holding the caller while
    // others read or write.
    if (sqlite3_busy_timeout(db, 0) != SQLITE_OK)
        return std::unexpected(StorageError::storage_failed());
    std::expected<bool, StorageError> result = std::unexpected(StorageError::storage_failed());
    {
        // The enclosing block ends the statement's life before the timeout is changed back.
        auto stmt = Statement::prepare(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (stmt) {
            auto row = stmt->step();
            if (!row) {
                result = std::unexpected(row.error());
            } else if (*row) {
                result = stmt->int64(0) == 0;
            }
        } else {
            result = std::unexpected(stmt.error());
        }
    }
    // Runs after success and failure alike, or later statements on this connection would fail at
    // the first lock. The value is set to 5000 ms whatever it was before.
    if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
        return std::unexpected(StorageError::storage_failed());
    }
    return result;
}

// Shared between the owner and the thread. The mutex guards stopping, and wake cuts the wait
// between ticks short.
struct UpkeepThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

namespace {

// The plain pass: vacuum and checkpoint (failures dropped), then the report of what is stored.
void plain_pass(const std::weak_ptr<GuardedStore>& store, const UpkeepThread::Report& report) {
    // This shared pointer keeps the store alive until the pass is over, even if the other owners
    // let go meanwhile.
    auto guarded = store.lock();
    if (!guarded) return;
    std::optional<StorageStatistics> statistics;
    std::optional<OutboxSummary> outbox;
    {
        std::lock_guard writer(guarded->mutex);
        (void)incremental_vacuum(guarded->writer, 1024);
        (void)checkpoint_truncate(guarded->writer);
        if (auto s = storage_statistics(guarded->writer)) {
            statistics = *s;
            if (auto o = outbox_summary(guarded->writer)) outbox = *o;
        }
    }
    // Called after the mutex is released, so a slow report does not hold up users of the writer.
    // It runs only when both readings succeeded.
    if (statistics && outbox && report) report(*statistics, *outbox);
}

}  // namespace

// Wraps the report in a tick that runs plain_pass and leaves the thread itself to the other
// constructor.
UpkeepThread::UpkeepThread(std::weak_ptr<GuardedStore> store, Report report,
                           std::chrono::milliseconds interval)
    : UpkeepThread(std::move(store),
                   Tick([report = std::move(report)](const std::weak_ptr<GuardedStore>& weak) {
                       plain_pass(weak, report);
                   }),
                   interval) {}

UpkeepThread::UpkeepThread(std::weak_ptr<GuardedStore> store, Tick tick,
                           std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()) {
    // The thread uses a bare pointer to the state, which stays valid because the destructor joins
    // before state_ is released. The first tick runs at once, and the interval is counted from the
    // end of one tick to the start of the next.
    state_->thread = std::thread(
        [state = state_.get(), store = std::move(store), tick = std::move(tick), interval] {
            pthread_setname_np(pthread_self(), "workspace-upkeep");
            for (;;) {
                // The thread never keeps a closed workspace alive: a released store ends it.
                if (store.expired()) return;
                tick(store);
                // Taken only after the tick, so a stop request can be recorded while a tick runs.
                // The predicate is tested before waiting, so a notification sent during the tick
                // is not lost.
                std::unique_lock lock(state->mutex);
                if (state->wake.wait_for(lock, interval, [state] { return state->stopping; }))
                    return;
            }
        });
}

// Blocks until a running tick has finished, as a tick is not interrupted. It must not run on the
// upkeep thread, which cannot join itself.
UpkeepThread::~UpkeepThread() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zevadev::storage
