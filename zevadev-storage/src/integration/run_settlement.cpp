/*
 * Moves runs and provider calls to their end states, either when a run has worked through its
 * items or when an earlier process left it open. For recovery, settle_at_writer_open first marks
 * unanswered calls as lost, once per database and workspace in a process, and then settles the
 * open runs that nobody holds. Each such run is first offered to salvage_settled_answers, then
 * closed with a summary commit, or closed as failed if that does not work. Status changes and the
 * summary commit share one transaction, so a run is not closed without the commit prepared for it.
 */
#include "zevadev/storage/integration/run_settlement.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/integration/run_salvage.hpp"
#include "zevadev/storage/integration/run_summary.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Recovery problems go to standard error as one line each, not to the log.
void print_recovery_line(std::string_view run_id, std::string_view what, const StorageError& e) {
    std::string line = "enrichment run " + std::string(run_id) + ": " + std::string(what) + ": " +
                       e.display() + "\n";
    std::fputs(line.c_str(), stderr);
}

// Runs an update whose SQL takes the run id as ?1 and the time as ?2. Matching no rows is a
// success, so callers need not check first whether there are such items.
RunQueueResult<void> run_bound(sqlite3* db, std::string_view sql, std::string_view run_id,
                               std::int64_t now) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_int64(2, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    return {};
}

// Sets the status whatever the current one is, so the caller must have checked the transition
// inside the same transaction. Both time columns get the same value.
RunQueueResult<void> set_run_final(sqlite3* db, std::string_view run_id,
                                   std::string_view workspace_id, RunJobStatus status,
                                   std::int64_t now) {
    auto st = Statement::prepare(db,
                                 "UPDATE run_job_queue SET status = ?3, updated_at_utc_ms = ?4, "
                                 "finished_at_utc_ms = ?4 WHERE run_id = ?1 AND workspace_id = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, workspace_id); !ok) return ok;
    if (auto ok = st->bind_text(3, run_job_status_text(status)); !ok) return ok;
    if (auto ok = st->bind_int64(4, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    return {};
}

// Workspace databases whose first writer of this process already settled their lost calls.
struct OpenedDatabases {
    // Guards keys, since writers may open on several threads at once.
    std::mutex mutex;
    std::set<std::string> keys;
};

// A function-local static is created on first use, with thread-safe initialisation, and then lasts
// as long as the process.
OpenedDatabases& opened_databases() {
    static OpenedDatabases opened;
    return opened;
}

}  // namespace

// Each comparison yields 1 or 0, so its SUM is a count. For items queued, failed, failed and
// succeeded the result is total 4, queued 1, dispatched 0, failed 2, needs_review 0. SUM over no
// rows is NULL, which COALESCE turns into 0 for a run without items.
RunQueueResult<RunItemCounts> count_run_items(sqlite3* db, std::string_view run_id) {
    auto st = Statement::prepare(db,
                                 "SELECT COUNT(*), COALESCE(SUM(status = 'queued'), 0), "
                                 "COALESCE(SUM(status = 'dispatched'), 0), COALESCE(SUM(status = "
                                 "'failed'), 0), COALESCE(SUM(status = 'needs_review'), 0) FROM "
                                 "run_job_queue_items WHERE run_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    // An aggregate without GROUP BY yields one row even for an unknown run, so a missing row means
    // that the query failed.
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    // The values are assigned by position: the order of the selected columns has to match the
    // order of the fields in RunItemCounts.
    return RunItemCounts{st->int64(0), st->int64(1), st->int64(2), st->int64(3), st->int64(4)};
}

// Closes a run whose items are done. The state checks, the item updates, the final status and the
// summary commit happen in one transaction, and an error returns before the commit. Calling it
// again for a finished run is allowed and reports the stored status without a commit.
RunQueueResult<FinishedRun> finish_enrichment_run(const StoreHandle& handle,
                                                  std::string_view run_id, std::int64_t now) {
    if (!model::is_valid_identifier(run_id)) return invalid("enrichment run");
    if (now <= 0) return invalid("utc timestamp millis");
    sqlite3* db = handle.connection();
    const std::string& workspace_id = handle.workspace_id();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Prepared while queued items of a stopping run are still 'queued'. The later change to
    // 'stopped' does not alter the summary, which counts both statuses in the total and in neither
    // the calls nor the failures.
    auto summary = prepare_run_summary_commit(handle, run_id);
    if (!summary) return std::unexpected(summary.error());

    auto st = Statement::prepare(db,
                                 "SELECT status, total_items FROM run_job_queue WHERE run_id = ?1 "
                                 "AND workspace_id = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, workspace_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    auto status = parse_run_job_status(st->text(0));
    if (!status) return std::unexpected(status.error());
    const std::int64_t total_items = st->int64(1);
    // Ends the read of the run row before the same row is updated further down.
    st->reset();
    if (is_final_run_status(*status)) {
        if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
        return FinishedRun{*status, std::nullopt};
    }
    if (*status == RunJobStatus::planned) return invalid("enrichment run transition");
    auto counts = count_run_items(db, run_id);
    if (!counts) return std::unexpected(counts.error());
    const bool stopping = *status == RunJobStatus::stopping;
    // A run can finish when all its planned items exist and none is still out. With total_items 10
    // and 9 item rows it is refused, as it is with one item dispatched. Queued items are accepted
    // just for a stopping run, where they are about to be marked stopped.
    if (counts->total < total_items || counts->dispatched > 0 || (!stopping && counts->queued > 0))
        return invalid("enrichment run state");

    RunJobStatus final_status;
    // needs_review outranks the other results in both branches. Two failed items and none to
    // review give 'stopped' for a stopping run but 'failed' for a running one. The counts taken
    // above stay valid, because the update touches queued items alone.
    if (stopping) {
        if (auto ok = run_bound(db,
                                "UPDATE run_job_queue_items SET status = 'stopped', "
                                "updated_at_utc_ms = ?2 WHERE run_id = ?1 AND status = 'queued'",
                                run_id, now);
            !ok)
            return std::unexpected(ok.error());
        final_status = counts->needs_review > 0 ? RunJobStatus::needs_review : RunJobStatus::stopped;
    } else {
        final_status = counts->needs_review > 0 ? RunJobStatus::needs_review
                       : counts->failed > 0     ? RunJobStatus::failed
                                                : RunJobStatus::succeeded;
    }
    if (auto ok = set_run_final(db, run_id, workspace_id, final_status, now); !ok)
        return std::unexpected(ok.error());
    FinishedRun out{final_status, std::nullopt};
    // The inner optional is empty when there is nothing to record, for example because the run
    // already has its commit; the run is still closed.
    if (*summary) {
        if (auto ok = write_run_summary_commit(**summary, db, workspace_id); !ok)
            return std::unexpected(ok.error());
        out.commit = (*summary)->commit;
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return out;
}

// Closes a run that its process abandoned: dispatched items become failed, queued ones stopped.
// With a summary the run ends as 'stopped'; without one it ends as 'failed', which is the simpler
// second try of settle_orphaned_runs. Answers worth keeping must be salvaged beforehand, since
// afterwards no item is 'dispatched'.
RunQueueResult<void> settle_interrupted_run(const StoreHandle& handle, std::string_view run_id,
                                            std::int64_t now, bool with_summary) {
    sqlite3* db = handle.connection();
    const std::string& workspace_id = handle.workspace_id();
    std::optional<RunSummaryCommit> summary;
    if (with_summary) {
        auto prepared = prepare_run_summary_commit(handle, run_id);
        // A summary that cannot be prepared is printed and dropped, so that damaged column data
        // does not keep the run open.
        if (prepared)
            summary = std::move(*prepared);
        else
            print_recovery_line(run_id, "summary commit skipped", prepared.error());
    }
    const RunJobStatus final_status = with_summary ? RunJobStatus::stopped : RunJobStatus::failed;
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = run_bound(db,
                            "UPDATE run_job_queue_items SET status = 'failed', updated_at_utc_ms = "
                            "?2 WHERE run_id = ?1 AND status = 'dispatched'",
                            run_id, now);
        !ok)
        return ok;
    if (auto ok = run_bound(db,
                            "UPDATE run_job_queue_items SET status = 'stopped', updated_at_utc_ms "
                            "= ?2 WHERE run_id = ?1 AND status = 'queued'",
                            run_id, now);
        !ok)
        return ok;
    // The status filter leaves a run that is already final untouched, so its status and finish
    // time are not overwritten.
    auto st = Statement::prepare(db,
                                 "UPDATE run_job_queue SET status = ?3, stop_reason = 'app_exit', "
                                 "updated_at_utc_ms = ?4, finished_at_utc_ms = ?4 WHERE run_id = "
                                 "?1 AND workspace_id = ?2 AND status IN ('planned', 'running', "
                                 "'stopping')");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, workspace_id); !ok) return ok;
    if (auto ok = st->bind_text(3, run_job_status_text(final_status)); !ok) return ok;
    if (auto ok = st->bind_int64(4, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    // sqlite3_changes reports on the latest data change of the connection, so no other write may
    // come between the update and this test. A run that was already final gives 0, and no summary
    // commit is added for it.
    if (sqlite3_changes(db) == 1 && summary) {
        if (auto ok = write_run_summary_commit(*summary, db, workspace_id); !ok) return ok;
    }
    return tx->commit();
}

// Handles runs oldest first, all with the same timestamp. Failing to list the runs is an error for
// the caller, whereas a problem with one run is printed and the next run gets its turn.
RunQueueResult<void> settle_orphaned_runs(const StoreHandle& handle) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // The ids are collected first, so the query is closed before the loop changes the very status
    // it selects on.
    std::vector<std::string> runs;
    {
        auto st = Statement::prepare(handle.connection(),
                                     "SELECT run_id FROM run_job_queue WHERE workspace_id = ?1 AND "
                                     "status IN ('planned', 'running', 'stopping') ORDER BY "
                                     "created_at_utc_ms, run_id");
        if (!st) return std::unexpected(st.error());
        if (auto ok = st->bind_text(1, handle.workspace_id()); !ok) return ok;
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            runs.push_back(st->text(0));
        }
    }
    for (const auto& run_id : runs) {
        // A run that still has a live holder is not orphaned and is left to that holder.
        if (live_run_holders(run_id) > 0) continue;
        // Must come before settling, which turns the dispatched items it looks for into failed
        // ones.
        salvage_settled_answers(handle, run_id);
        auto settled = settle_interrupted_run(handle, run_id, *now, true);
        if (settled) continue;
        print_recovery_line(run_id, "recovery failed, run marked failed", settled.error());
        // The second try leaves out the summary, so an error in preparing or writing it cannot
        // come up again.
        auto fallback = settle_interrupted_run(handle, run_id, *now, false);
        if (!fallback) print_recovery_line(run_id, "could not be marked failed", fallback.error());
    }
    return {};
}

// Expects that no call of the workspace is in flight, because it cannot tell a running call from a
// lost one and marks both for review. The result counts rows, not calls: 3 attempts and 2 records
// give 5, and a call with a row in each table counts twice.
RunQueueResult<std::int64_t> settle_lost_provider_calls(const StoreHandle& handle,
                                                        std::int64_t now) {
    sqlite3* db = handle.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto attempts = Statement::prepare(db,
                                       "UPDATE integration_attempts SET status = 'needs_review', "
                                       "error_class = 'provider_response_lost', finalized_at = ?2 "
                                       "WHERE workspace_id = ?1 AND status = 'dispatched'");
    if (!attempts) return std::unexpected(attempts.error());
    if (auto ok = attempts->bind_text(1, handle.workspace_id()); !ok) return std::unexpected(ok.error());
    if (auto ok = attempts->bind_int64(2, now); !ok) return std::unexpected(ok.error());
    if (auto ok = attempts->run(); !ok) return std::unexpected(ok.error());
    // Has to be read before the next update replaces the connection's change count.
    const std::int64_t lost_attempts = sqlite3_changes(db);
    // Touches pending records alone. Succeeded ones keep their response, which
    // salvage_settled_answers reads afterwards.
    auto records = Statement::prepare(db,
                                      "UPDATE integration_idempotency_records SET status = "
                                      "'needs_review', response_json = "
                                      "'{\"error\":\"provider_response_lost\"}', finalized_at = ?2 "
                                      "WHERE workspace_id = ?1 AND status = 'pending'");
    if (!records) return std::unexpected(records.error());
    if (auto ok = records->bind_text(1, handle.workspace_id()); !ok) return std::unexpected(ok.error());
    if (auto ok = records->bind_int64(2, now); !ok) return std::unexpected(ok.error());
    if (auto ok = records->run(); !ok) return std::unexpected(ok.error());
    const std::int64_t lost_records = sqlite3_changes(db);
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return lost_attempts + lost_records;
}

// Does nothing for a reader or a handle without a workspace. Lost calls are settled on the first
// open, but orphaned runs on each one, since the holder check protects runs that are still being
// worked on.
RunQueueResult<void> settle_at_writer_open(const StoreHandle& handle) {
    if (handle.is_reader() || handle.workspace_id().empty()) return {};
    // Another writer of this process may have calls in flight; only the first open of a
    // database in the process knows that every call still out belongs to a dead process.
    bool first = handle.is_in_memory();
    if (!first) {
        auto& opened = opened_databases();
        std::lock_guard lock(opened.mutex);
        // insert reports true for a new key, so exactly one opener per key goes on to settle
        // calls. The workspace id is part of the key, so two workspaces in the same file are each
        // handled once. The lock ends with this block and is not held during database work.
        first = opened.keys.insert(handle.path() + '\n' + handle.workspace_id()).second;
    }
    if (first) {
        auto now = model::now_utc_ms();
        if (!now) return std::unexpected(now.error());
        if (auto lost = settle_lost_provider_calls(handle, *now); !lost)
            return std::unexpected(lost.error());
    }
    return settle_orphaned_runs(handle);
}

}  // namespace zevadev::storage
