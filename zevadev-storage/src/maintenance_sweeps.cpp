/*
 * Carries out the regular upkeep of an open workspace as a fixed chain of small jobs, from pruning
 * history and purging trashed chats to search index work and a usage report.
 * start_workspace_upkeep binds the settings into a tick for UpkeepThread, and run_upkeep_tick
 * walks the chain. Database jobs share the store's writer and take its mutex one at a time without
 * waiting; if it is busy the tick ends and the remaining jobs wait for a later one. An error
 * inside a job is dropped so that the next job still gets its turn.
 */
#include "zevadev/storage/maintenance_sweeps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <system_error>

#include "sql.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/sorted_value_build.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Thirty days in milliseconds: 30 times 86400000. It serves both as the age limit for trashed
// chats and as the cut-off for compressing chat bodies.
constexpr std::int64_t kChatAgeMs = 2'592'000'000;
// 64 MiB, the amount of trashed chat content kept before older chats are purged ahead of their age
// limit.
constexpr std::int64_t kTrashKeptBytes = 67'108'864;
constexpr std::int64_t kPurgeBatch = 500;
constexpr std::int64_t kSearchBatch = 512;
constexpr std::uint32_t kReclaimPages = 1'024;
constexpr std::int64_t kFolderSweepGapSeconds = 86'400;

// The marker's age decides; a missing, unreadable or future marker makes the sweep due.
void sweep_agent_folder_when_due(const fs::path& data_folder, const UpkeepServices& services) {
    if (!services.sweep_agent_folder) return;
    fs::path marker = data_folder / "agents" / ".swept";
    struct stat st {};
    if (::stat(marker.c_str(), &st) == 0) {
        // A marker stamped 3600 seconds ago skips the sweep and one stamped 90000 seconds ago lets
        // it run. A negative age, from a clock set back, also lets it run.
        std::int64_t age = static_cast<std::int64_t>(::time(nullptr)) - st.st_mtim.tv_sec;
        if (age >= 0 && age < kFolderSweepGapSeconds) return;
    }
    (void)platform::create_private_folders(marker.parent_path());
    // Opening with O_TRUNC renews the modification time, which is all the marker is for.
    // O_NOFOLLOW refuses a link in its place. The sweep goes ahead even if the marker cannot be
    // written, but it is then due again on the next tick.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    services.sweep_agent_folder();
}

// Purges one batch of trashed chats under a single audit context. Without a purge service, or with
// a workspace id outside the accepted form, nothing is done.
void purge_trashed_chats(const StoreHandle& writer, std::int64_t now,
                         const UpkeepServices& services) {
    if (!services.purge_agent_chats || !is_upkeep_workspace_id(writer.workspace_id())) return;
    AuditEvent context;
    context.actor_id = services.actor_id;
    context.workspace_id = writer.workspace_id();
    context.capability = AuditCapability::Destructive;
    context.action = AuditAction::AgentChatPurged;
    context.decision = AuditDecision::Approved;
    // The time makes the request id differ between ticks: a now of 1700000000000 gives
    // "agent_chat_purge_1700000000000".
    context.request_id = "agent_chat_purge_" + std::to_string(now);
    context.created_at_utc_ms = now;
    context.redacted_metadata_json = "{}";

    // Choosing the chats and purging them share one transaction, so the list cannot go stale in
    // between. The early returns below leave without a commit, which drops a purge that failed
    // halfway.
    auto tx = Transaction::begin_or_join(writer.connection());
    if (!tx) return;
    auto ids = trashed_chats_to_purge(writer, now);
    if (!ids || ids->empty()) return;
    if (!services.purge_agent_chats(writer, *ids, context)) return;
    (void)tx->commit();
}

void reclaim_pages(const StoreHandle& writer) {
    (void)incremental_vacuum(writer, kReclaimPages);
    (void)checkpoint_truncate(writer);
}

// The index text of a cell: under the markers (`stored`) or in the current capped form.
constexpr std::string_view kStoredText =
    "(SELECT CASE WHEN EXISTS (SELECT 1 FROM local_search_uncapped AS u WHERE u.id = j.value)"
    " THEN t WHEN EXISTS (SELECT 1 FROM local_search_unskipped AS u WHERE u.id = j.value)"
    " THEN substr(t, 1, 2048) WHEN length(CAST(t AS BLOB)) > 512 AND substr(t, 1, 1) IN ('{', '[')"
    " AND json_valid(t) THEN NULL ELSE substr(t, 1, 2048) END"
    " FROM (SELECT CAST(d.fields ->> s.path AS TEXT) AS t))";
// Long JSON is left out of the index and other text is cut to 2048 characters. The 512 limit
// counts bytes, because of the cast, while substr counts characters: a 600-byte JSON object gives
// NULL, 600 bytes of prose stay whole. This must match the last two branches of kStoredText, or
// unmarked cells would be worked out in two ways.
constexpr std::string_view kCurrentText =
    "(SELECT CASE WHEN length(CAST(t AS BLOB)) > 512 AND substr(t, 1, 1) IN ('{', '[')"
    " AND json_valid(t) THEN NULL ELSE substr(t, 1, 2048) END"
    " FROM (SELECT CAST(d.fields ->> s.path AS TEXT) AS t))";

// Builds the shared opening of the index statements, pairing the old and new text of the listed
// cells. An id packs a row and a slot: 5123 is row 5 (5123 / 1024) and slot 3 (5123 % 1024). In
// SQLite, CROSS JOIN fixes the join order, so the work starts from the short id list and not from
// the whole record table. Cells without a value drop out.
std::string marked_cells() {
    return "WITH marked AS (SELECT j.value AS id, " + std::string(kStoredText) + " AS old, " +
           std::string(kCurrentText) +
           " AS new FROM json_each(?1) AS j"
           " CROSS JOIN local_record_data AS d ON d.rowid = j.value / 1024"
           " CROSS JOIN local_search_field_slots AS s ON s.table_id = d.table_id"
           " AND s.slot = j.value % 1024 WHERE d.fields ->> s.path IS NOT NULL)\n";
}

// The ids travel as one JSON array bound to ?1, so the same SQL serves a batch of whatever size.
Result<void> run_with_ids(sqlite3* db, const std::string& sql, const std::string& ids) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, ids); !ok) return ok;
    return stmt->run();
}

// Sends up to two events. A failed formula survey only loses its own event, while failed
// statistics end the report. An outbox or clock that cannot be read shows up as the age "unknown".
// capture_event must be set, which run_upkeep_tick checks beforehand.
void report_storage(const StoreHandle& writer, const UpkeepServices& services) {
    if (services.formula_kinds) {
        if (auto survey = formula_survey_properties(writer, services.formula_kinds)) {
            services.capture_event("formula_evaluated", *survey);
        }
    }
    auto statistics = storage_statistics(writer);
    if (!statistics) return;
    std::optional<OutboxSummary> outbox;
    if (auto o = outbox_summary(writer)) outbox = *o;
    std::optional<std::int64_t> now;
    if (auto n = model::now_utc_ms()) now = *n;
    services.capture_event("desktop_storage_daily",
                           storage_report_properties(*statistics, outbox_age_bucket(outbox, now)));
}

}  // namespace

// Accepts 1 to 128 ASCII letters, digits, underscores and hyphens. The ranges are spelled out so
// that the locale has no say.
bool is_upkeep_workspace_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Lists chats past the age limit or beyond the size limit, oldest first and at most 500. The
// window adds up content from the newest chat down, so kept covers a chat and the newer ones. With
// 40, 20 and 10 MiB from newest to oldest the sums are 40, 60 and 70, and the third is listed
// whatever its age.
std::expected<std::vector<std::string>, StorageError> trashed_chats_to_purge(
    const StoreHandle& writer, std::int64_t now) {
    auto stmt = Statement::prepare(
        writer.connection(),
        "WITH trash AS (SELECT a.id, t.trashed_at_utc_ms AS trashed_at,"
        " SUM((SELECT COALESCE(SUM(length(CAST(e.content_json AS BLOB))), 0) FROM agent_events e"
        " WHERE e.thread_id = a.id)) OVER (ORDER BY t.trashed_at_utc_ms DESC, a.id DESC"
        " ROWS UNBOUNDED PRECEDING) AS kept"
        " FROM agent_thread_trash t JOIN agent_threads a ON a.id = t.thread_id"
        " WHERE a.workspace_id = ?1)"
        " SELECT id FROM trash WHERE trashed_at < ?2 OR kept > ?3"
        " ORDER BY trashed_at ASC, id ASC LIMIT ?4");
    if (!stmt) return std::unexpected(stmt.error());
    // The four binds all run while the list is built; the loop then returns the first error among
    // them.
    for (auto ok :
         {stmt->bind_text(1, writer.workspace_id()), stmt->bind_int64(2, now - kChatAgeMs),
          stmt->bind_int64(3, kTrashKeptBytes), stmt->bind_int64(4, kPurgeBatch)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    std::vector<std::string> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return ids;
        ids.push_back(stmt->text(0));
    }
}

// Rewrites up to 512 marked search entries in the current form and returns how many ids it
// handled, 0 once no marker is left. Index changes and marker removal share a transaction, so a
// failure leaves the markers in place for another try.
std::expected<std::size_t, StorageError> convert_uncapped_search_entries(
    const StoreHandle& writer) {
    sqlite3* db = writer.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // UNION drops duplicates, so an id marked in both tables is handled and counted once.
    auto select = Statement::prepare(db,
                                     "SELECT id FROM local_search_uncapped UNION SELECT id FROM "
                                     "local_search_unskipped ORDER BY id LIMIT ?1");
    if (!select) return std::unexpected(select.error());
    if (auto ok = select->bind_int64(1, kSearchBatch); !ok) return std::unexpected(ok.error());
    std::string ids = "[";
    std::size_t count = 0;
    for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (count++ > 0) ids += ",";
        ids += std::to_string(select->int64(0));
    }
    ids += "]";
    if (count == 0) return 0;  // rolled back: nothing was written

    const std::string marked = marked_cells();
    // The order matters. The full-text delete command must be given exactly the text that was
    // indexed, including the two char(31) marks at the end, or the index is left with stale terms.
    // That old text depends on the markers, so they are removed last.
    for (const std::string& sql :
         {marked + "INSERT INTO local_search_cells_fts (local_search_cells_fts, rowid, v)"
                   " SELECT 'delete', id, old || char(31, 31) FROM marked WHERE old IS NOT NULL",
          marked + "INSERT INTO local_search_cells_fts (rowid, v)"
                   " SELECT id, new || char(31, 31) FROM marked WHERE new IS NOT NULL",
          std::string("DELETE FROM local_search_uncapped WHERE id IN"
                      " (SELECT value FROM json_each(?1))"),
          std::string("DELETE FROM local_search_unskipped WHERE id IN"
                      " (SELECT value FROM json_each(?1))")}) {
        if (auto ok = run_with_ids(db, sql, ids); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return count;
}

// Runs one round of upkeep. The store is held by a shared pointer throughout, so it cannot be
// destroyed between two jobs.
void run_upkeep_tick(const std::weak_ptr<GuardedStore>& weak,
                     const std::optional<SnapshotRetention>& retention, const fs::path& data_folder,
                     const UpkeepServices& services) {
    auto store = weak.lock();
    if (!store) return;
    sweep_agent_folder_when_due(data_folder, services);

    // Each sweep holds the writer only for itself; a busy writer ends the tick.
    auto sweep = [&](auto&& work) {
        // False means only that the mutex was busy; what the job itself achieved is not passed on.
        // The lock ends with the call, which lets others use the writer between jobs.
        std::unique_lock lock(store->mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        work(store->writer);
        return true;
    };
    if (!sweep([&](const StoreHandle& writer) {
            if (retention) (void)prune_store_history(writer, *retention);
        })) {
        return;
    }
    // If the clock cannot be read, the two chat jobs that need an age are skipped and the rest
    // still run.
    auto now = model::now_utc_ms();
    if (now &&
        !sweep([&](const StoreHandle& writer) { purge_trashed_chats(writer, *now, services); })) {
        return;
    }
    if (now && !sweep([&](const StoreHandle& writer) {
            (void)compress_old_chat_bodies(writer, *now - kChatAgeMs,
                                           services.has_open_agent_events);
        })) {
        return;
    }
    if (!sweep(reclaim_pages)) return;
    if (!sweep([](const StoreHandle& writer) { (void)convert_uncapped_search_entries(writer); })) {
        return;
    }
    // Imported rows not in the cell search index yet, one bounded batch per hold of the writer.
    for (bool more = true; more;) {
        // An error leaves left empty and so sets more to false, which means a failing batch ends
        // the loop and is not repeated straight away.
        if (!sweep([&](const StoreHandle& writer) {
                auto left = drain_search_backlog(writer, kSearchBacklogBatchRows);
                more = left && *left > 0;
            })) {
            return;
        }
    }
    if (!sweep([](const StoreHandle& writer) { (void)drop_unversioned_change_rows(writer); })) {
        return;
    }
    // Ordered values of fields a view has just started sorting by, likewise.
    for (bool more = true; more;) {
        // Releasing the mutex after a batch gives foreground work a chance to get in; if it does,
        // the try above fails and the rest waits for a later tick.
        if (!sweep([&](const StoreHandle& writer) {
                auto left = drain_sorted_value_builds(writer, kSortedValueBatchRecords);
                more = left && *left > 0;
            })) {
            return;
        }
    }
    // The due check comes last in the condition, so it is asked only when there is somewhere to
    // send the report.
    if (services.storage_report_due && services.capture_event && services.storage_report_due()) {
        (void)sweep([&](const StoreHandle& writer) { report_storage(writer, services); });
    }
}

// Reduces the age of the oldest unsent row to a coarse label. "none" means that nothing unsent was
// found, "unknown" that the outbox or the time could not be read.
std::string outbox_age_bucket(const std::optional<OutboxSummary>& outbox,
                              std::optional<std::int64_t> now_utc_ms) {
    if (!outbox || !now_utc_ms) return "unknown";
    if (!outbox->oldest_unsent_created_at_utc_ms) return "none";
    std::int64_t age = 0;
    // A difference too large for 64 bits goes into the oldest bucket.
    if (__builtin_sub_overflow(*now_utc_ms, *outbox->oldest_unsent_created_at_utc_ms, &age)) {
        return "over_1d";
    }
    // The limits are one hour and one day in milliseconds, and a value equal to a limit falls into
    // the next bucket. An age of 5400000, an hour and a half, gives "under_1d"; a row dated in the
    // future has a negative age and gives "under_1h".
    if (age < 3'600'000) return "under_1h";
    if (age < 86'400'000) return "under_1d";
    return "over_1d";
}

// Goes through the fields of the tables and parses the formulas again to learn which kinds occur.
// Only counts and flags are returned, not the expressions. The kinds callback must be set, since
// it is called for each formula that parses.
std::expected<std::vector<std::pair<std::string, std::string>>, StorageError>
formula_survey_properties(const StoreHandle& writer,
                          const std::function<std::uint8_t(const formula::FormulaExpr&)>& kinds) {
    auto tables = list_tables_with_fields(writer, writer.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    std::uint64_t formulas = 0;
    std::uint64_t errors = 0;
    std::uint8_t mask = 0;
    for (const auto& table : *tables) {
        for (const auto& field : table.fields) {
            const auto* definition = field.field_type.if_formula();
            if (!definition) continue;
            ++formulas;
            auto parsed = formula::parse_formula(definition->expression);
            if (!parsed) {
                // A formula that does not parse counts in both totals and adds no kind to the
                // mask.
                ++errors;
                continue;
            }
            mask |= kinds(*parsed);
        }
    }
    // Tests one bit of the collected mask. Formulas returning 2 and 4 leave the mask at 6, so
    // kind_number and kind_text are "true" and the other three "false".
    auto flag = [&](std::uint8_t bit) { return std::string(mask & bit ? "true" : "false"); };
    return std::vector<std::pair<std::string, std::string>>{{"formulas", std::to_string(formulas)},
                                                            {"errors", std::to_string(errors)},
                                                            {"kind_boolean", flag(1)},
                                                            {"kind_number", flag(2)},
                                                            {"kind_text", flag(4)},
                                                            {"kind_date", flag(8)},
                                                            {"kind_any", flag(16)}};
}

// Some names differ from the fields behind them: history_bytes is version_control_bytes and rows
// is record_count. db_bytes is worked out from the page count, not from the size of the file on
// disk.
std::vector<std::pair<std::string, std::string>> storage_report_properties(
    const StorageStatistics& s, std::string_view outbox_age) {
    return {{"db_bytes", std::to_string(s.database_bytes)},
            {"wal_bytes", std::to_string(s.wal_file_bytes)},
            {"free_bytes", std::to_string(s.free_bytes)},
            {"history_bytes", std::to_string(s.version_control_bytes)},
            {"search_index_bytes", std::to_string(s.search_index_bytes)},
            {"agent_events_bytes", std::to_string(s.agent_event_bytes)},
            {"idempotency_bytes", std::to_string(s.idempotency_bytes)},
            {"rows", std::to_string(s.record_count)},
            {"tables", std::to_string(s.table_count)},
            {"outbox_age", std::string(outbox_age)}};
}

// The settings move into the tick, so the thread owns its copies and the caller's may go away.
// Upkeep lasts as long as the returned object, whose destruction stops the thread.
std::unique_ptr<UpkeepThread> start_workspace_upkeep(std::weak_ptr<GuardedStore> store,
                                                     std::optional<SnapshotRetention> retention,
                                                     fs::path data_folder, UpkeepServices services,
                                                     std::chrono::milliseconds interval) {
    UpkeepThread::Tick tick =
        [retention = std::move(retention), data_folder = std::move(data_folder),
         services = std::move(services)](const std::weak_ptr<GuardedStore>& weak) {
            run_upkeep_tick(weak, retention, data_folder, services);
        };
    return std::make_unique<UpkeepThread>(std::move(store), std::move(tick), interval);
}

}  // namespace zevadev::storage
