/*
 * Turns queued auto-run events into batches of records for one field, and reads back open batches
 * and the status of runs. Forming a batch is one transaction: reserve the day's allowance, order
 * the queued fields by dependency, choose the earliest event that is ready, then gather more rows
 * of the same field and source. The batch row, the claim on its events and the counters on the
 * grant are committed together, so the events are not left half claimed.
 */
#include "zevadev/storage/enrichment/auto_run_batches.hpp"

#include <sqlite3.h>


#include "auto_run_sql.hpp"
#include "zevadev/formula/compute.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;
using namespace detail::auto_run;

namespace {

// The one text form of an id list: it is stored in the batch row, hashed into the batch id and
// expanded by json_each in the queries. An empty list becomes an empty array, which matches no
// rows.
std::string text_array_json(const std::vector<std::string>& texts) {
    json::Value array = json::Value::array();
    for (const auto& text : texts) array.push_back(json::Value::string(text));
    return json::to_compact(array);
}

AutoRunResult<std::vector<std::string>> first_column_texts(Statement& st) {
    std::vector<std::string> out;
    for (;;) {
        auto row = st.step();
        if (!row) return failed();
        if (!*row) return out;
        out.push_back(st.text(0));
    }
}

// Recounts instead of adjusting the old number, since events may have been claimed or deleted in
// the same transaction. Imported events and claimed ones are left out, and the two-argument min()
// caps the stored figure.
AutoRunResult<void> refresh_pending_count(sqlite3* db, std::string_view table_id) {
    auto st = prepare_bound(db,
                        "UPDATE table_auto_run_grants SET pending_event_count = min((SELECT "
                        "count(*) FROM table_auto_run_events WHERE table_id = ?1 AND batch_id IS "
                        "NULL AND source = 'grant'), ?2) WHERE table_id = ?1",
                        table_id);
    if (!st) return std::unexpected(st.error());
    if (!st->bind_int64(2, kAutoRunPendingCountCap)) return failed();
    return run(*st);
}

// Includes fields whose events are already claimed by a batch, so the planner sees an upstream
// field that is still being worked on.
AutoRunResult<std::vector<std::string>> queued_fields(sqlite3* db, std::string_view table_id) {
    auto st = prepare_bound(db,
                        "SELECT DISTINCT field_id FROM table_auto_run_events WHERE table_id = ?1 "
                        "ORDER BY field_id",
                        table_id);
    if (!st) return std::unexpected(st.error());
    return first_column_texts(*st);
}

// Removes unclaimed events whose record no longer exists in the table. Left in place, they could
// be chosen for a batch and would hold back the same record in downstream fields.
AutoRunResult<void> drop_events_of_deleted_rows(sqlite3* db, std::string_view table_id,
                                                std::string_view field_id) {
    auto st = prepare_bound(db,
                        "DELETE FROM table_auto_run_events WHERE table_id = ?1 AND field_id = ?2 "
                        "AND batch_id IS NULL AND NOT EXISTS (SELECT 1 FROM local_records r "
                        "WHERE r.id = table_auto_run_events.record_id AND r.table_id = ?1)",
                        table_id, field_id);
    if (!st) return std::unexpected(st.error());
    return run(*st);
}

// Applies the same readiness rule and order as next_auto_run_event, so the event chosen there
// comes first here if the limit is above zero. Change both queries together. It matches one exact
// source, so a batch doesn't mix imported and grant rows, which have different limits and
// generations.
AutoRunResult<std::vector<std::string>> batch_rows(sqlite3* db, std::string_view table_id,
                                                   std::string_view field_id,
                                                   std::string_view source,
                                                   std::string_view upstream_json,
                                                   std::uint32_t limit) {
    auto st = prepare_bound(db,
                        "SELECT record_id FROM table_auto_run_events e WHERE table_id = ?1 AND "
                        "field_id = ?2 AND batch_id IS NULL AND source = ?3 AND NOT EXISTS "
                        "(SELECT 1 FROM table_auto_run_events u WHERE u.table_id = e.table_id "
                        "AND u.record_id = e.record_id AND u.field_id IN (SELECT value FROM "
                        "json_each(?4))) ORDER BY created_at_utc_ms, record_id LIMIT ?5",
                        table_id, field_id, source, upstream_json);
    if (!st) return std::unexpected(st.error());
    if (!st->bind_int64(5, limit)) return failed();
    return first_column_texts(*st);
}

// Needs the caller's transaction, as it writes the counter, the batch and the claim on the events
// in separate statements.
AutoRunResult<void> store_batch(sqlite3* db, const AutoRunBatch& batch,
                                const std::string& record_ids_json, bool grant_batch,
                                std::int64_t now) {
    // Charges the rows really taken, not those reserved: a reservation of 30 that finds 12 ready
    // records adds 12. Imported rows don't use up the daily allowance.
    if (grant_batch) {
        auto count = prepare_bound(db,
                               "UPDATE table_auto_run_grants SET rows_today = rows_today + ?2 "
                               "WHERE table_id = ?1",
                               std::string_view(batch.table_id));
        if (!count) return std::unexpected(count.error());
        if (!count->bind_int64(2, static_cast<std::int64_t>(batch.record_ids.size())))
            return failed();
        if (auto ok = run(*count); !ok) return ok;
    }
    auto insert = prepare_bound(db,
                            "INSERT INTO table_auto_run_batches (batch_id, table_id, field_id, "
                            "generation, source, record_ids_json, state, created_at_utc_ms, "
                            "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?7)",
                            std::string_view(batch.batch_id), std::string_view(batch.table_id),
                            std::string_view(batch.field_id));
    if (!insert) return std::unexpected(insert.error());
    if (!insert->bind_int64(4, batch.generation) || !insert->bind_text(5, batch.source) ||
        !insert->bind_text(6, record_ids_json) || !insert->bind_int64(7, now)) {
        return failed();
    }
    if (auto ok = run(*insert); !ok) return ok;
    auto mark = prepare_bound(db,
                          "UPDATE table_auto_run_events SET batch_id = ?3 WHERE table_id = ?1 AND "
                          "field_id = ?2 AND record_id IN (SELECT value FROM json_each(?4))",
                          std::string_view(batch.table_id), std::string_view(batch.field_id),
                          std::string_view(batch.batch_id), std::string_view(record_ids_json));
    if (!mark) return std::unexpected(mark.error());
    return run(*mark);
}

// A paused grant is let through because reserve_auto_run_rows is what finds out that a new day has
// begun and makes it active again. Other states must stay out, since that call would overwrite
// them.
bool admits_grant_rows(const std::optional<AutoRunGrant>& grant) {
    return grant && (grant->state.kind == AutoRunStateKind::active ||
                     grant->state.kind == AutoRunStateKind::paused_until_reset);
}

}  // namespace

// Derives the id from the content, so the same table, field, source, generation and record list
// give the same id, and a different record order gives another. The newlines keep neighbouring
// parts apart: "ab" then "c" differs from "a" then "bc". The result is "arb_" plus the first 32
// hex digits of the hash, 36 characters in all.
std::string auto_run_batch_id(std::string_view table_id, std::string_view field_id,
                              std::string_view source, std::int64_t generation,
                              std::string_view record_ids_json) {
    std::string text;
    text.append(table_id).append("\n").append(field_id).append("\n").append(source);
    text.append("\n").append(std::to_string(generation)).append("\n").append(record_ids_json);
    const auto digest = platform::sha256(platform::as_bytes(text));
    return "arb_" + platform::to_hex(platform::ByteView(digest.data(), digest.size())).substr(0, 32);
}

// Returns the earliest batch that is pending or dispatched, with the batch id settling equal
// times. The run id is empty for a batch that was put back in the queue.
AutoRunResult<std::optional<AutoRunBatch>> oldest_open_auto_run_batch(const StoreHandle& handle,
                                                                      std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    auto st = prepare_bound(handle.connection(),
                        "SELECT batch_id, table_id, field_id, generation, record_ids_json, run_id, "
                        "source FROM table_auto_run_batches WHERE table_id = ?1 AND state IN "
                        "('pending', 'dispatched') ORDER BY created_at_utc_ms, batch_id LIMIT 1",
                        table_id);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return failed();
    if (!*row) return std::optional<AutoRunBatch>{};
    auto records = detail::parse_string_array_json(st->text(4));
    if (!records) return invalid("auto-run batch");
    return std::optional<AutoRunBatch>(AutoRunBatch{st->text(0), st->text(1), st->text(2),
                                                    st->int64(3), std::move(*records),
                                                    st->optional_text(5), st->text(6)});
}

// Forms and stores at most one batch for the table. An empty result means that nothing is ready or
// that the fields can't be ordered, and the bookkeeping done on the way is still committed.
AutoRunResult<std::optional<AutoRunBatch>> form_auto_run_batch(const StoreHandle& handle,
                                                               std::string_view table_id,
                                                               std::int64_t now_utc_ms) {
    sqlite3* db = handle.connection();
    auto grant = load_auto_run_grant(handle, table_id);
    if (!grant) return std::unexpected(grant.error());
    auto table = load_table(handle, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return invalid("table");

    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    AutoRunReservation reservation;
    if (admits_grant_rows(*grant)) {
        auto reserved = reserve_auto_run_rows(db, table_id, (*grant)->max_rows_per_batch,
                                              (*grant)->max_rows_per_day, now_utc_ms);
        if (!reserved) return std::unexpected(reserved.error());
        reservation = *reserved;
    }
    // When the daily allowance is used up this is false, and events from other sources, such as
    // imports, can still form a batch.
    const bool grant_rows = reservation.allowed;

    auto fields = queued_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto order = formula::plan_enrichment_run_order((*table)->fields, *fields);
    // Without an order no field can be picked. The grant is marked refused only if its rows were
    // admitted, so one that is paused or disabled keeps its state. The commit then saves that
    // mark.
    if (!order) {
        if (grant_rows) {
            if (auto refused = refuse_auto_run_grant(db, table_id); !refused)
                return std::unexpected(refused.error());
        }
        if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
        return std::optional<AutoRunBatch>{};
    }

    struct Candidate {
        AutoRunEvent event;
        std::string field_id;
        std::string upstream_json;
    };
    // Finds the earliest ready event over the queued fields, by time and then by record id. With A
    // offering time 100 and record r5, and B offering time 100 and record r2, B wins.
    std::optional<Candidate> best;
    for (const auto& step : *order) {
        // Runs before the search, so an event of a deleted record can't be the one that is found.
        if (auto ok = drop_events_of_deleted_rows(db, table_id, step.column_id); !ok)
            return std::unexpected(ok.error());
        std::string upstream = text_array_json(step.depends_on);
        auto next = next_auto_run_event(db, table_id, step.column_id, grant_rows, upstream);
        if (!next) return std::unexpected(next.error());
        if (!*next) continue;
        const auto& e = **next;
        // Strictly earlier only: on a full tie the column earlier in dependency order keeps it.
        if (!best || e.created_at_utc_ms < best->event.created_at_utc_ms ||
            (e.created_at_utc_ms == best->event.created_at_utc_ms &&
             e.record_id < best->event.record_id)) {
            best = Candidate{e, step.column_id, std::move(upstream)};
        }
    }

    std::optional<AutoRunBatch> formed;
    if (best) {
        const bool grant_batch = best->event.source == "grant";
        AutoRunBatch batch;
        batch.table_id = std::string(table_id);
        batch.field_id = best->field_id;
        batch.source = best->event.source;
        // Generation 0 marks a batch that belongs to no grant; the dereference is reached only for
        // grant events, which are admitted only after a reservation on an existing grant.
        batch.generation = grant_batch ? (*grant)->generation : 0;
        // Grant batches are bounded by what is left of the day's allowance, other batches by a
        // fixed size.
        const std::uint32_t limit = grant_batch ? reservation.rows : kAutoRunImportBatchRows;
        auto rows = batch_rows(db, table_id, batch.field_id, batch.source, best->upstream_json,
                               limit);
        if (!rows) return std::unexpected(rows.error());
        batch.record_ids = std::move(*rows);
        const std::string ids_json = text_array_json(batch.record_ids);
        batch.batch_id = auto_run_batch_id(table_id, batch.field_id, batch.source,
                                           batch.generation, ids_json);
        if (auto ok = store_batch(db, batch, ids_json, grant_batch, now_utc_ms); !ok)
            return std::unexpected(ok.error());
        formed = std::move(batch);
    }
    // Needed even if no batch was formed, because events of deleted records may have been dropped
    // above.
    if (auto ok = refresh_pending_count(db, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return formed;
}

// Reads the queue entry of a run within the handle's workspace. Unlike the lookups above, a
// missing row is an error here, as is a status text that can't be parsed.
AutoRunResult<RunQueueState> run_queue_status(const StoreHandle& handle, std::string_view run_id) {
    if (!model::is_valid_identifier(run_id)) return invalid("enrichment run");
    auto st = prepare_bound(handle.connection(),
                        "SELECT status, stop_reason FROM run_job_queue WHERE run_id = ?1 AND "
                        "workspace_id = ?2",
                        run_id, std::string_view(handle.workspace_id()));
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row || !*row) return failed();
    auto status = parse_run_job_status(st->text(0));
    if (!status) return failed();
    return RunQueueState{*status, st->optional_text(1)};
}

}  // namespace zevadev::storage
