/*
 * Moves the items of an enrichment run through its queue. Items are appended as 'queued' at
 * generation 0, and claiming turns them into 'dispatched' and raises the generation, which the
 * answer must later match. When a run breaks down, it is closed together with the items still
 * open. The writes depend on the run's status and workspace and are grouped in a transaction, so a
 * batch is appended or claimed as a whole.
 */
#include "zevadev/storage/integration/run_items.hpp"

#include <sqlite3.h>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/integration/run_salvage.hpp"
#include "zevadev/storage/integration/run_summary.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage {

using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Checks the full batch before a transaction is opened, so one bad item rejects it without a
// write. An empty batch passes.
RunQueueResult<void> check_items(std::string_view run_id, std::span<const RunItemInput> items,
                                 std::int64_t now) {
    if (!model::is_valid_identifier(run_id)) return invalid("enrichment run");
    for (const auto& item : items) {
        if (!model::is_valid_identifier(item.record_id)) return invalid("record");
        if (!model::is_valid_identifier(item.input_fingerprint)) return invalid("input fingerprint");
    }
    if (now <= 0) return invalid("utc timestamp millis");
    return {};
}

// Reports a failed prepare as a plain storage failure, whatever the underlying error was.
RunQueueResult<Statement> prepare(sqlite3* db, std::string_view sql) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(StorageError::storage_failed());
    return st;
}

// Moves the run's items from one status to another and treats zero moved rows as success. It has
// an effect only while the run itself is planned, running or stopping, so it must be called before
// the run row is closed.
RunQueueResult<void> set_items(sqlite3* db, std::string_view run_id,
                               std::string_view workspace_id, std::string_view from,
                               std::string_view to, std::int64_t now) {
    auto st = prepare(db,
                      "UPDATE run_job_queue_items SET status = ?4, updated_at_utc_ms = ?5 WHERE "
                      "run_id = ?1 AND status = ?3 AND EXISTS (SELECT 1 FROM run_job_queue q "
                      "WHERE q.run_id = ?1 AND q.workspace_id = ?2 AND q.status IN ('planned', "
                      "'running', 'stopping'))");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, workspace_id); !ok) return ok;
    if (auto ok = st->bind_text(3, from); !ok) return ok;
    if (auto ok = st->bind_text(4, to); !ok) return ok;
    if (auto ok = st->bind_int64(5, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    return {};
}

}  // namespace

// Accepts items only while the run is running. The new items, the run's update time and the audit
// event are committed together.
RunQueueResult<void> append_run_job_items(const StoreHandle& handle, std::string_view run_id,
                                          std::span<const RunItemInput> items, std::int64_t now,
                                          const AuditEvent& audit) {
    if (auto ok = check_items(run_id, items, now); !ok) return ok;
    sqlite3* db = handle.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto running = is_enrichment_run_running(db, run_id, handle.workspace_id());
    if (!running) return std::unexpected(running.error());
    if (!*running) return invalid("enrichment run transition");
    // The current count serves as the next ordinal: with 5 items present, new ones get 5, 6 and so
    // on. This relies on ordinals that start at 0 and have no gaps.
    auto base = count_run_job_items(db, run_id);
    if (!base) return std::unexpected(base.error());
    auto insert = prepare(db,
                          "INSERT INTO run_job_queue_items (run_id, ordinal, record_id, "
                          "input_fingerprint, attempt_generation, status, created_at_utc_ms, "
                          "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, 0, 'queued', ?5, ?5)");
    if (!insert) return std::unexpected(insert.error());
    std::int64_t ordinal = *base;
    for (const auto& item : items) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before the binds in each round.
        insert->reset();
        if (auto ok = insert->bind_text(1, run_id); !ok) return ok;
        if (auto ok = insert->bind_int64(2, ordinal++); !ok) return ok;
        if (auto ok = insert->bind_text(3, item.record_id); !ok) return ok;
        if (auto ok = insert->bind_text(4, item.input_fingerprint); !ok) return ok;
        if (auto ok = insert->bind_int64(5, now); !ok) return ok;
        if (auto ok = insert->run(); !ok) return std::unexpected(StorageError::storage_failed());
    }
    if (auto ok = touch_enrichment_run(db, run_id, handle.workspace_id(), now); !ok) return ok;
    if (auto ok = record_run_audit_event(db, audit); !ok) return ok;
    return tx->commit();
}

// Keeps the ids whose record is at present in the run's table. Order and duplicates are preserved,
// and ids of deleted records or of other tables drop out. An unknown run gives an empty list, not
// an error.
RunQueueResult<std::vector<std::string>> records_in_run_table(
    const StoreHandle& handle, std::string_view run_id, std::span<const std::string> record_ids) {
    auto present = prepare(handle.connection(),
                           "SELECT 1 FROM run_job_queue AS q JOIN local_records AS r ON "
                           "r.table_id = q.table_id WHERE q.run_id = ?1 AND r.id = ?2");
    if (!present) return std::unexpected(present.error());
    std::vector<std::string> out;
    for (const auto& id : record_ids) {
        present->reset();
        if (auto ok = present->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
        if (auto ok = present->bind_text(2, id); !ok) return std::unexpected(ok.error());
        auto row = present->step();
        if (!row) return std::unexpected(row.error());
        if (*row) out.push_back(id);
    }
    return out;
}

// Claims the whole batch or none of it. The generations come back in the order of the items, and
// the caller needs them later to check in each answer through checkpoint_run_item.
RunQueueResult<std::vector<std::int64_t>> claim_run_job_items(const StoreHandle& handle,
                                                              std::string_view run_id,
                                                              std::span<const RunItemInput> items,
                                                              std::int64_t now) {
    if (auto ok = check_items(run_id, items, now); !ok) return std::unexpected(ok.error());
    sqlite3* db = handle.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The status test and the change to 'dispatched' are one statement, so an item cannot be
    // claimed twice from the same queued state. RETURNING gives the raised value: an item at
    // generation 0 comes back as 1. The fingerprint must match too, so a caller holding an
    // outdated input cannot claim the item.
    auto claim = prepare(db,
                         "UPDATE run_job_queue_items SET status = 'dispatched', attempt_generation "
                         "= attempt_generation + 1, updated_at_utc_ms = ?4 WHERE run_id = ?1 AND "
                         "record_id = ?2 AND input_fingerprint = ?3 AND status = 'queued' AND "
                         "EXISTS (SELECT 1 FROM run_job_queue q WHERE q.run_id = ?1 AND "
                         "q.workspace_id = ?5 AND q.status = 'running') RETURNING "
                         "attempt_generation");
    if (!claim) return std::unexpected(claim.error());
    std::vector<std::int64_t> generations;
    generations.reserve(items.size());
    for (const auto& item : items) {
        claim->reset();
        if (auto ok = claim->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
        if (auto ok = claim->bind_text(2, item.record_id); !ok) return std::unexpected(ok.error());
        if (auto ok = claim->bind_text(3, item.input_fingerprint); !ok)
            return std::unexpected(ok.error());
        if (auto ok = claim->bind_int64(4, now); !ok) return std::unexpected(ok.error());
        if (auto ok = claim->bind_text(5, handle.workspace_id()); !ok)
            return std::unexpected(ok.error());
        auto row = claim->step();
        if (!row) return std::unexpected(StorageError::storage_failed());
        // No row means the item is not queued, has another input, or belongs to a run that is not
        // running in this workspace. The function then leaves without committing the earlier
        // claims. Listing the same item twice also ends here, because the first claim has already
        // dispatched it.
        if (!*row) return invalid("enrichment run claim");
        const std::int64_t generation = claim->int64(0);
        if (generation < 0) return std::unexpected(StorageError::storage_failed());
        generations.push_back(generation);
        // RETURNING rows are only all written once the statement has run to its end.
        if (auto done = claim->step(); !done) return std::unexpected(StorageError::storage_failed());
    }
    if (auto ok = touch_enrichment_run(db, run_id, handle.workspace_id(), now); !ok)
        return std::unexpected(ok.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return generations;
}

// Closes a run that broke down with a runtime error. Answers that can still be saved are salvaged
// first, because afterwards the items left in 'dispatched' are marked failed. What salvage has
// committed stays in place even if a later step here returns an error.
RunQueueResult<void> settle_failed_run_job(const StoreHandle& handle, std::string_view run_id,
                                           std::int64_t now) {
    if (!model::is_valid_identifier(run_id)) return invalid("enrichment run");
    if (now <= 0) return invalid("utc timestamp millis");
    // Salvage commits item by item, before and outside the closing transaction.
    salvage_settled_answers(handle, run_id);
    sqlite3* db = handle.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto summary = prepare_run_summary_commit(handle, run_id);
    if (!summary) return std::unexpected(summary.error());
    // Read before the updates below, since the closing status depends on whether the run had
    // started and the update overwrites it.
    auto status = read_enrichment_run_status(handle, run_id);
    if (!status) return std::unexpected(status.error());
    const std::string& workspace_id = handle.workspace_id();
    // A dispatched item was already handed out for a call, so it ends as 'failed', while a queued
    // one was never sent and ends as 'stopped'. With 2 dispatched and 3 queued items left, the
    // result is 2 failed and 3 stopped. Both moves must precede the update of the run, because
    // set_items ignores a run that is already closed.
    if (auto ok = set_items(db, run_id, workspace_id, "dispatched", "failed", now); !ok) return ok;
    if (auto ok = set_items(db, run_id, workspace_id, "queued", "stopped", now); !ok) return ok;
    auto st = prepare(db,
                      "UPDATE run_job_queue SET status = ?3, stop_reason = 'runtime_error', "
                      "updated_at_utc_ms = ?4, finished_at_utc_ms = ?4 WHERE run_id = ?1 AND "
                      "workspace_id = ?2 AND status IN ('planned', 'running', 'stopping')");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, workspace_id); !ok) return ok;
    // A run that was only planned has done no work and ends as 'stopped', whereas a running or
    // stopping one ends as 'failed'. The stop reason is the same for both.
    if (auto ok = st->bind_text(3, *status == RunJobStatus::planned ? "stopped" : "failed"); !ok)
        return ok;
    if (auto ok = st->bind_int64(4, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    // Counts the rows changed by the update just run. Zero means the run was already closed or
    // belongs to another workspace, and returning here skips the commit of the item changes.
    if (sqlite3_changes(db) != 1) return invalid("enrichment run transition");
    // The summary was prepared before the items moved and is written only once the run row has
    // been closed, within the same transaction. An empty one means there is nothing to write, and
    // the run is still closed.
    if (*summary) {
        if (auto ok = write_run_summary_commit(**summary, db, workspace_id); !ok) return ok;
    }
    return tx->commit();
}

}  // namespace zevadev::storage
