/*
 * Persists enrichment runs in two SQLite tables, one row per run and one per item, and guards
 * status changes by naming the expected old status in the UPDATE itself. Planning inserts a run as
 * planned with its items queued, starting moves it to running, and stopping moves it to stopping;
 * a dispatched item can then be closed as failed, stopped or skipped. Operations that need several
 * statements to succeed together open or join a Transaction and commit last. Beside the database,
 * a process-wide table counts how many handles hold a run live; planning and starting add to it
 * after their commit, and release_live_runs takes a handle's share away.
 */
#include "zevadev/storage/integration/run_queue.hpp"

#include <sqlite3.h>

#include <limits>
#include <map>
#include <mutex>
#include <type_traits>

#include "sql.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

// Returns a bare unexpected rather than a full result, so the same helper converts into whichever
// RunQueueResult type the calling function returns.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

RunQueueResult<void> check_id(std::string_view text, const char* label) {
    if (!model::is_valid_identifier(text)) return invalid(label);
    return {};
}

// Zero is refused along with negative values, so an unset timestamp of 0 cannot be stored; 1 is
// the smallest value accepted.
RunQueueResult<void> check_time(std::int64_t now) {
    if (now <= 0) return invalid("utc timestamp millis");
    return {};
}

// The process's live-run table: run id -> handles of this process holding it live.
struct LiveRunTable {
    // Guards counts. The functions below hold it for each lookup or change, since handles on
    // different threads share the one table.
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a std::string. An
    // entry is present while at least one handle holds the run, because the last release erases
    // it.
    std::map<std::string, std::uint64_t, std::less<>> counts;
};

// The function-local static is built on first use, with initialization that C++ makes thread-safe,
// and every caller in the process gets the same table.
LiveRunTable& live_run_table() {
    static LiveRunTable table;
    return table;
}

// The run mode in the form of its four columns. The numbers stay empty unless the mode uses them,
// so they are stored as NULL and compare equal to NULL on a repeat.
struct StoredMode {
    std::string mode;
    std::optional<std::int64_t> first_count;
    std::optional<std::int64_t> range_start;
    std::optional<std::int64_t> range_end;
};

// Turns the mode variant into column values and rejects what the columns cannot hold. It also
// needs the plan's items, because a single-record mode is checked against them.
RunQueueResult<StoredMode> stored_mode(const RunJobPlan& plan) {
    StoredMode out;
    return std::visit(
        [&](const auto& m) -> RunQueueResult<StoredMode> {
            using M = std::decay_t<decltype(m)>;
            // SQLite integers are signed 64-bit. A count of 9223372036854775808 would turn
            // negative in the casts below, so anything above the signed maximum is refused first.
            constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            if constexpr (std::is_same_v<M, model::run_mode::First>) {
                if (m.count > kMax) return invalid("enrichment run range");
                out.mode = "first";
                out.first_count = static_cast<std::int64_t>(m.count);
            } else if constexpr (std::is_same_v<M, model::run_mode::Range>) {
                if (m.start > kMax || m.end > kMax) return invalid("enrichment run range");
                out.mode = "range";
                out.range_start = static_cast<std::int64_t>(m.start);
                out.range_end = static_cast<std::int64_t>(m.end);
            } else if constexpr (std::is_same_v<M, model::run_mode::All>) {
                out.mode = "all";
            } else {
                // The remaining mode names one record, so the plan may hold that record's item or
                // no item at all; two items, or an item for another record, are rejected.
                if (plan.items.size() > 1) return invalid("enrichment run records");
                for (const auto& item : plan.items) {
                    if (item.record_id != m.record_id) return invalid("enrichment run records");
                }
                // Stored as "all" because the item row already fixes which record is meant. The
                // mode column therefore does not tell a single-record run from an "all" run with
                // the same item.
                out.mode = "all";
            }
            return out;
        },
        plan.run_mode.mode);
}

// Ties the audit event to the plan it is stored with: same workspace, same creation time, an
// approved provider call, and the field as its one object. The size test must come before front(),
// which is undefined on an empty list.
RunQueueResult<void> check_plan_audit(const RunJobPlan& plan, std::string_view workspace_id) {
    const AuditEvent& e = plan.audit_event;
    if (e.workspace_id != workspace_id || e.created_at_utc_ms != plan.created_at ||
        e.capability != AuditCapability::ProviderCall ||
        e.action != AuditAction::ProviderRunPlanned || e.decision != AuditDecision::Approved ||
        e.object_ids.size() != 1 || e.object_ids.front() != plan.field_id) {
        return invalid("enrichment run audit");
    }
    return {};
}

// Swaps the error of a failed prepare for a plain storage_failed, so callers can pass it on
// without leaking the SQLite message.
RunQueueResult<Statement> prepare(sqlite3* db, std::string_view sql) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(StorageError::storage_failed());
    return st;
}

// Every SQLite failure, the schema guards' aborts included, is StorageFailed without its text.
template <class T>
RunQueueResult<T> as_failed(RunQueueResult<T> r) {
    // Building the error anew is what drops the text. Errors of another kind pass through
    // unchanged, so the caller can still tell them apart.
    if (!r && r.error().kind() == model::StorageErrorKind::StorageFailed) {
        return std::unexpected(StorageError::storage_failed());
    }
    return r;
}

// An empty optional is bound as an explicit NULL, which keeps "not set" distinct from a stored 0.
RunQueueResult<void> bind_optional_int(Statement& st, int index, std::optional<std::int64_t> v) {
    return v ? st.bind_int64(index, *v) : st.bind_null(index);
}

// The null test must come first, since SQLite reads a NULL column as the integer 0 and an absent
// count would look like a count of zero.
std::optional<std::int64_t> optional_int(const Statement& st, int column) {
    if (st.is_null(column)) return std::nullopt;
    return st.int64(column);
}

// Whether the stored run equals the plan in every planned column and item.
RunQueueResult<bool> stored_run_is_repeat(sqlite3* db, const RunJobPlan& plan,
                                          const StoredMode& mode, std::string_view workspace_id,
                                          const Statement& row) {
    // The column numbers follow the SELECT list in plan_enrichment_run; changing the order there
    // means changing it here. The audit event is not part of the comparison.
    const bool same_row =
        row.text(0) == workspace_id && row.text(1) == plan.table_id &&
        row.text(2) == plan.field_id && row.text(3) == plan.request_fingerprint &&
        row.text(4) == plan.snapshot_fingerprint && row.text(5) == mode.mode &&
        optional_int(row, 6) == mode.first_count && optional_int(row, 7) == mode.range_start &&
        optional_int(row, 8) == mode.range_end && row.int64(9) == (plan.force ? 1 : 0) &&
        row.int64(10) == static_cast<std::int64_t>(plan.items.size()) &&
        row.int64(11) == plan.created_at;
    if (!same_row) return false;
    // The run row matched, so the items are compared next. Ordering by ordinal lines the rows up
    // with plan.items, whose ordinals were checked to equal their indexes.
    auto items = prepare(db,
                         "SELECT ordinal, record_id, input_fingerprint FROM run_job_queue_items "
                         "WHERE run_id = ?1 ORDER BY ordinal");
    if (!items) return std::unexpected(items.error());
    if (auto ok = items->bind_text(1, plan.run_id); !ok) return std::unexpected(ok.error());
    std::size_t index = 0;
    for (;;) {
        auto more = items->step();
        if (!more) return std::unexpected(StorageError::storage_failed());
        if (!*more) break;
        // More rows are stored than planned. This has to be tested before the index is used on the
        // vector.
        if (index >= plan.items.size()) return false;
        const auto& want = plan.items[index++];
        if (items->int64(0) != want.ordinal || items->text(1) != want.record_id ||
            items->text(2) != want.input_fingerprint) {
            return false;
        }
    }
    // Catches the opposite case: with three planned items and two stored, the loop ends at index 2
    // and the run is no repeat.
    return index == plan.items.size();
}

// Checks that the field belongs to the table, that the table belongs to this workspace, and that
// the field's type is an enrichment. The join covers the first two, so a field from another
// workspace looks the same as a missing one.
RunQueueResult<void> check_enrichment_field(sqlite3* db, const RunJobPlan& plan,
                                            std::string_view workspace_id) {
    auto st = prepare(db,
                      "SELECT f.field_type_json FROM local_fields f JOIN local_tables t ON t.id = "
                      "f.table_id WHERE f.table_id = ?1 AND f.id = ?2 AND t.workspace_id = ?3");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, plan.table_id); !ok) return ok;
    if (auto ok = st->bind_text(2, plan.field_id); !ok) return ok;
    if (auto ok = st->bind_text(3, workspace_id); !ok) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(StorageError::storage_failed());
    if (!*row || st->is_null(0)) return invalid("enrichment field");
    auto type = model::FieldType::deserialize(st->text(0));
    // Stored JSON that does not parse is reported as a storage failure, not as invalid input,
    // because the caller did not supply it.
    if (!type) return std::unexpected(StorageError::storage_failed());
    if (type->if_enrichment() == nullptr) return invalid("enrichment field");
    return {};
}

// Writes the run row, then its items, then counts them. It opens no transaction itself, so it must
// run inside the caller's; otherwise an error halfway would leave a run with part of its items.
RunQueueResult<void> insert_plan(sqlite3* db, const RunJobPlan& plan, const StoredMode& mode,
                                 std::string_view workspace_id) {
    auto run = prepare(db,
                       "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, "
                       "request_fingerprint, snapshot_fingerprint, run_mode, first_count, "
                       "range_start, range_end, force, total_items, status, stop_reason, "
                       "created_at_utc_ms, updated_at_utc_ms, finished_at_utc_ms) VALUES (?1, "
                       "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'planned', NULL, ?13, ?13, "
                       "NULL)");
    if (!run) return std::unexpected(run.error());
    // The loop binds parameters 1 to 7 in the order of the list, so the list must keep the order
    // of the first seven columns. Parameters 8 to 13 are bound by number, and 13 fills both the
    // created and updated times.
    int i = 1;
    for (std::string_view t : {std::string_view(plan.run_id), workspace_id,
                               std::string_view(plan.table_id), std::string_view(plan.field_id),
                               std::string_view(plan.request_fingerprint),
                               std::string_view(plan.snapshot_fingerprint),
                               std::string_view(mode.mode)}) {
        if (auto ok = run->bind_text(i++, t); !ok) return ok;
    }
    if (auto ok = bind_optional_int(*run, 8, mode.first_count); !ok) return ok;
    if (auto ok = bind_optional_int(*run, 9, mode.range_start); !ok) return ok;
    if (auto ok = bind_optional_int(*run, 10, mode.range_end); !ok) return ok;
    if (auto ok = run->bind_int64(11, plan.force ? 1 : 0); !ok) return ok;
    if (auto ok = run->bind_int64(12, static_cast<std::int64_t>(plan.items.size())); !ok) return ok;
    if (auto ok = run->bind_int64(13, plan.created_at); !ok) return ok;
    if (auto ok = run->run(); !ok) return std::unexpected(StorageError::storage_failed());

    // Items begin queued at generation 0. finish_run_item demands a generation of at least 1 and
    // the status dispatched, so an item still in this first state cannot be finished.
    auto item = prepare(db,
                        "INSERT INTO run_job_queue_items (run_id, ordinal, record_id, "
                        "input_fingerprint, attempt_generation, status, created_at_utc_ms, "
                        "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, 0, 'queued', ?5, ?5)");
    if (!item) return std::unexpected(item.error());
    for (const auto& it : plan.items) {
        if (it.ordinal < 0) return invalid("enrichment run ordinal");
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to precede the binds on every pass after the first.
        item->reset();
        if (auto ok = item->bind_text(1, plan.run_id); !ok) return ok;
        if (auto ok = item->bind_int64(2, it.ordinal); !ok) return ok;
        if (auto ok = item->bind_text(3, it.record_id); !ok) return ok;
        if (auto ok = item->bind_text(4, it.input_fingerprint); !ok) return ok;
        if (auto ok = item->bind_int64(5, plan.created_at); !ok) return ok;
        if (auto ok = item->run(); !ok) return std::unexpected(StorageError::storage_failed());
    }
    // Reads the rows back so that total_items in the run row agrees with what the item table
    // really holds; a difference fails the plan before the commit.
    auto count = count_run_job_items(db, plan.run_id);
    if (!count) return std::unexpected(count.error());
    if (*count != static_cast<std::int64_t>(plan.items.size())) {
        return std::unexpected(StorageError::storage_failed());
    }
    return {};
}

}  // namespace

// These texts are what the status column holds, and the SQL in this file spells several of them as
// literals, so a renamed text must change in both places. The return after the switch serves
// values outside the enumerators.
std::string_view run_job_status_text(RunJobStatus status) noexcept {
    switch (status) {
    case RunJobStatus::planned: return "planned";
    case RunJobStatus::running: return "running";
    case RunJobStatus::stopping: return "stopping";
    case RunJobStatus::stopped: return "stopped";
    case RunJobStatus::succeeded: return "succeeded";
    case RunJobStatus::failed: return "failed";
    case RunJobStatus::needs_review: return "needs_review";
    }
    return "planned";
}

// Gives the stored text of an item status. insert_plan and finish_run_item write some of the same
// words directly, so they have to stay in step with this list.
std::string_view run_item_status_text(RunItemStatus status) noexcept {
    switch (status) {
    case RunItemStatus::queued: return "queued";
    case RunItemStatus::dispatched: return "dispatched";
    case RunItemStatus::succeeded: return "succeeded";
    case RunItemStatus::replayed: return "replayed";
    case RunItemStatus::failed: return "failed";
    case RunItemStatus::stopped: return "stopped";
    case RunItemStatus::needs_review: return "needs_review";
    case RunItemStatus::skipped: return "skipped";
    }
    return "queued";
}

// Reverses run_job_status_text by trying each listed status, which keeps the spelling in one
// place. A new status must be added to this list too, or its stored text will be refused as a
// storage failure.
RunQueueResult<RunJobStatus> parse_run_job_status(std::string_view text) {
    for (auto s : {RunJobStatus::planned, RunJobStatus::running, RunJobStatus::stopping,
                   RunJobStatus::stopped, RunJobStatus::succeeded, RunJobStatus::failed,
                   RunJobStatus::needs_review}) {
        if (run_job_status_text(s) == text) return s;
    }
    return std::unexpected(StorageError::storage_failed());
}

// Works like parse_run_job_status, for items: unknown text is an error and does not fall back to
// queued.
RunQueueResult<RunItemStatus> parse_run_item_status(std::string_view text) {
    for (auto s : {RunItemStatus::queued, RunItemStatus::dispatched, RunItemStatus::succeeded,
                   RunItemStatus::replayed, RunItemStatus::failed, RunItemStatus::stopped,
                   RunItemStatus::needs_review, RunItemStatus::skipped}) {
        if (run_item_status_text(s) == text) return s;
    }
    return std::unexpected(StorageError::storage_failed());
}

// Planned, running and stopping are not final: a stopping run can still have dispatched items that
// finish_run_item will close.
bool is_final_run_status(RunJobStatus status) noexcept {
    return status == RunJobStatus::stopped || status == RunJobStatus::succeeded ||
           status == RunJobStatus::failed || status == RunJobStatus::needs_review;
}

// Stores a new run and returns false, or returns true when the same plan is already stored, so a
// caller can safely send one plan twice. A known run id with any differing value is a parameter
// mismatch, and the stored run is left as it was.
RunQueueResult<bool> plan_enrichment_run(const StoreHandle& handle, const RunJobPlan& plan) {
    if (auto ok = check_id(plan.run_id, "enrichment run"); !ok) return std::unexpected(ok.error());
    if (auto ok = check_id(plan.request_fingerprint, "request fingerprint"); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_id(plan.snapshot_fingerprint, "snapshot fingerprint"); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_id(plan.table_id, "table"); !ok) return std::unexpected(ok.error());
    if (auto ok = check_id(plan.field_id, "field"); !ok) return std::unexpected(ok.error());
    if (auto ok = check_time(plan.created_at); !ok) return std::unexpected(ok.error());
    // A plan carries just the mode and the force flag, so the two optional members of the options
    // are passed empty.
    if (auto ok = model::validate_enrichment_run_mode(
            model::EnrichmentRunOptions{plan.run_mode, std::nullopt, plan.force, std::nullopt});
        !ok) {
        return std::unexpected(ok.error());
    }
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const auto& item = plan.items[i];
        if (auto ok = check_id(item.record_id, "record"); !ok) return std::unexpected(ok.error());
        if (auto ok = check_id(item.input_fingerprint, "input fingerprint"); !ok)
            return std::unexpected(ok.error());
        // Ordinals must be exactly 0, 1, 2 and so on, in list order. A list with ordinals 0 and 2
        // fails at i = 1. The repeat check relies on this when it compares rows by index.
        if (item.ordinal != static_cast<std::int64_t>(i)) return invalid("enrichment run ordinal");
    }
    // The mode and the audit event are checked before the transaction opens, so a malformed plan
    // is turned away without touching the database.
    auto mode = stored_mode(plan);
    if (!mode) return std::unexpected(mode.error());
    if (auto ok = check_plan_audit(plan, handle.workspace_id()); !ok)
        return std::unexpected(ok.error());

    sqlite3* db = handle.connection();
    // The lookup and the inserts share this transaction, so what the lookup found still holds when
    // the rows are written. Each error return below leaves before the commit.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto existing = prepare(db,
                            "SELECT workspace_id, table_id, field_id, request_fingerprint, "
                            "snapshot_fingerprint, run_mode, first_count, range_start, range_end, "
                            "force, total_items, created_at_utc_ms FROM run_job_queue WHERE "
                            "run_id = ?1");
    if (!existing) return std::unexpected(existing.error());
    if (auto ok = existing->bind_text(1, plan.run_id); !ok) return std::unexpected(ok.error());
    auto found = existing->step();
    if (!found) return std::unexpected(StorageError::storage_failed());
    if (*found) {
        auto repeat = stored_run_is_repeat(db, plan, *mode, handle.workspace_id(), *existing);
        if (!repeat) return std::unexpected(repeat.error());
        if (!*repeat) return std::unexpected(StorageError::integration_parameter_mismatch());
        if (auto ok = as_failed(tx->commit()); !ok) return std::unexpected(ok.error());
        // A repeat also marks the run live, since the handle asking now may not be the one that
        // first planned it. If it is, the mark changes nothing.
        mark_run_live(handle.live_runs(), plan.run_id);
        return true;
    }
    // Checked for new runs alone. A repeat has returned above, so it still succeeds if the field
    // was changed or removed after the first plan.
    if (auto ok = check_enrichment_field(db, plan, handle.workspace_id()); !ok)
        return std::unexpected(ok.error());
    if (auto ok = insert_plan(db, plan, *mode, handle.workspace_id()); !ok)
        return std::unexpected(ok.error());
    // Appended before the commit, so a failure to record the audit event also prevents the run
    // from being committed.
    if (auto ok = append_audit_event(db, plan.audit_event); !ok) return std::unexpected(ok.error());
    if (auto ok = as_failed(tx->commit()); !ok) return std::unexpected(ok.error());
    // Marked after the commit, so a plan that fails to commit does not count as live.
    mark_run_live(handle.live_runs(), plan.run_id);
    return false;
}

// Moves a planned run to running, provided both fingerprints equal those stored at planning. The
// conditions sit in the UPDATE, so testing and changing the status is one step, and a second start
// of the same run fails.
RunQueueResult<void> start_enrichment_run(const StoreHandle& handle, std::string_view run_id,
                                          std::string_view request_fingerprint,
                                          std::string_view snapshot_fingerprint,
                                          std::int64_t now) {
    if (auto ok = check_id(run_id, "enrichment run"); !ok) return ok;
    if (auto ok = check_id(request_fingerprint, "request fingerprint"); !ok) return ok;
    if (auto ok = check_id(snapshot_fingerprint, "snapshot fingerprint"); !ok) return ok;
    if (auto ok = check_time(now); !ok) return ok;
    sqlite3* db = handle.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto st = prepare(db,
                      "UPDATE run_job_queue SET status = 'running', updated_at_utc_ms = ?5 WHERE "
                      "run_id = ?1 AND workspace_id = ?2 AND request_fingerprint = ?3 AND "
                      "snapshot_fingerprint = ?4 AND status = 'planned'");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, handle.workspace_id()); !ok) return ok;
    if (auto ok = st->bind_text(3, request_fingerprint); !ok) return ok;
    if (auto ok = st->bind_text(4, snapshot_fingerprint); !ok) return ok;
    if (auto ok = st->bind_int64(5, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    // Zero changed rows covers an unknown run, another workspace, a differing fingerprint and a
    // run past planned; the caller gets the same error for all. The count belongs to the
    // connection's latest write, so it must be read before another one.
    if (sqlite3_changes(db) != 1) return invalid("enrichment run transition");
    if (auto ok = as_failed(tx->commit()); !ok) return ok;
    mark_run_live(handle.live_runs(), run_id);
    return {};
}

// Requests a stop by moving the run from running to stopping; the items are not touched here.
// Stopping twice succeeds, and the second call keeps the reason and time of the first.
RunQueueResult<void> stop_enrichment_run(const StoreHandle& handle, std::string_view run_id,
                                         std::int64_t now, std::string_view reason) {
    if (auto ok = check_id(run_id, "enrichment run"); !ok) return ok;
    if (auto ok = check_time(now); !ok) return ok;
    // The length is counted in bytes, so text with multi-byte characters reaches the limit of 64
    // sooner.
    if (reason.empty() || reason.size() > 64) return invalid("stop reason");
    sqlite3* db = handle.connection();
    auto st = prepare(db,
                      "UPDATE run_job_queue SET status = 'stopping', stop_reason = ?4, "
                      "updated_at_utc_ms = ?3 WHERE run_id = ?1 AND workspace_id = ?2 AND status "
                      "= 'running'");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, handle.workspace_id()); !ok) return ok;
    if (auto ok = st->bind_int64(3, now); !ok) return ok;
    if (auto ok = st->bind_text(4, reason); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    if (sqlite3_changes(db) == 1) return {};
    // No row changed, so the status is read to tell a repeated stop from a wrong one. A stopping
    // run counts as success, a planned or finished one is an invalid transition, and a missing one
    // returns the storage failure of the read.
    auto status = read_enrichment_run_status(handle, run_id);
    if (!status) return std::unexpected(status.error());
    if (*status == RunJobStatus::stopping) return {};
    return invalid("enrichment run transition");
}

// A run that is missing, or that belongs to another workspace, is an error here and not an empty
// result.
RunQueueResult<RunJobStatus> read_enrichment_run_status(const StoreHandle& handle,
                                                        std::string_view run_id) {
    if (auto ok = check_id(run_id, "enrichment run"); !ok) return std::unexpected(ok.error());
    auto st = prepare(handle.connection(),
                      "SELECT status FROM run_job_queue WHERE run_id = ?1 AND workspace_id = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, handle.workspace_id()); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    return parse_run_job_status(st->text(0));
}

// EXISTS yields a row in either case, so a missing run reads as false, unlike in
// read_enrichment_run_status. No row at all is therefore a failure.
RunQueueResult<bool> is_enrichment_run_running(sqlite3* db, std::string_view run_id,
                                               std::string_view workspace_id) {
    auto st = prepare(db,
                      "SELECT EXISTS(SELECT 1 FROM run_job_queue WHERE run_id = ?1 AND "
                      "workspace_id = ?2 AND status = 'running')");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, workspace_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    return st->int64(0) != 0;
}

// Renews the run's update time and leaves its status alone. The number of changed rows is not
// checked, so a run that does not exist still gives success. Its writes fall under whatever
// transaction the caller has open on db.
RunQueueResult<void> touch_enrichment_run(sqlite3* db, std::string_view run_id,
                                          std::string_view workspace_id, std::int64_t now) {
    auto st = prepare(db,
                      "UPDATE run_job_queue SET updated_at_utc_ms = ?3 WHERE run_id = ?1 AND "
                      "workspace_id = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, workspace_id); !ok) return ok;
    if (auto ok = st->bind_int64(3, now); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    return {};
}

// Closes one dispatched item, renews the run's update time and, if given, records an audit event,
// all in one transaction. Success is not among the ends offered here.
RunQueueResult<void> finish_run_item(const StoreHandle& handle, std::string_view run_id,
                                     std::string_view record_id, std::int64_t attempt_generation,
                                     RunItemEnd end, std::int64_t now,
                                     const std::optional<AuditEvent>& audit) {
    if (auto ok = check_id(run_id, "enrichment run"); !ok) return ok;
    if (auto ok = check_id(record_id, "record"); !ok) return ok;
    if (auto ok = check_time(now); !ok) return ok;
    if (attempt_generation < 1) return invalid("enrichment run generation");
    const std::string_view status = end == RunItemEnd::failed    ? "failed"
                                    : end == RunItemEnd::stopped ? "stopped"
                                                                 : "skipped";
    sqlite3* db = handle.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The generation keeps a late result from closing a newer attempt: if the row has moved on to
    // generation 2, a call with 1 matches nothing. Stopping runs are accepted beside running ones
    // so that items already dispatched can still be closed.
    auto st = prepare(db,
                      "UPDATE run_job_queue_items SET status = ?4, updated_at_utc_ms = ?5 WHERE "
                      "run_id = ?1 AND record_id = ?2 AND attempt_generation = ?3 AND status = "
                      "'dispatched' AND EXISTS (SELECT 1 FROM run_job_queue q WHERE q.run_id = "
                      "?1 AND q.workspace_id = ?6 AND q.status IN ('running', 'stopping'))");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return ok;
    if (auto ok = st->bind_text(2, record_id); !ok) return ok;
    if (auto ok = st->bind_int64(3, attempt_generation); !ok) return ok;
    if (auto ok = st->bind_text(4, status); !ok) return ok;
    if (auto ok = st->bind_int64(5, now); !ok) return ok;
    if (auto ok = st->bind_text(6, handle.workspace_id()); !ok) return ok;
    if (auto ok = st->run(); !ok) return std::unexpected(StorageError::storage_failed());
    // Has to be read before touch_enrichment_run, whose own UPDATE would replace the count.
    if (sqlite3_changes(db) != 1) return invalid("enrichment run checkpoint");
    if (auto ok = touch_enrichment_run(db, run_id, handle.workspace_id(), now); !ok) return ok;
    if (audit) {
        if (auto ok = record_run_audit_event(db, *audit); !ok) return ok;
    }
    return as_failed(tx->commit());
}

// Counts the rows themselves rather than reading total_items, which lets insert_plan compare the
// two. An unknown run gives 0.
RunQueueResult<std::int64_t> count_run_job_items(sqlite3* db, std::string_view run_id) {
    auto st = prepare(db, "SELECT COUNT(*) FROM run_job_queue_items WHERE run_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    return st->int64(0);
}

// Checks the actor and workspace ids and the event as a whole before inserting it. It opens no
// transaction, so finish_run_item can make the event part of its own.
RunQueueResult<void> record_run_audit_event(sqlite3* db, const AuditEvent& event) {
    if (auto ok = check_id(event.actor_id, "actor"); !ok) return ok;
    if (auto ok = check_id(event.workspace_id, "workspace"); !ok) return ok;
    if (auto ok = validate_audit_event(event); !ok) return ok;
    return insert_audit_event(db, event);
}

// The handle's own set makes this idempotent, so the shared table counts handles and not calls. If
// handles A and B both mark a run the count is 2, and a second mark by A leaves it at 2.
void mark_run_live(std::set<std::string>& live_runs, std::string_view run_id) {
    if (!live_runs.emplace(run_id).second) return;
    auto& table = live_run_table();
    std::lock_guard lock(table.mutex);
    auto [it, added] = table.counts.try_emplace(std::string(run_id), 0);
    // Stops at the maximum instead of wrapping to 0, which would make a held run look free.
    if (it->second < std::numeric_limits<std::uint64_t>::max()) ++it->second;
}

// Gives back one count for each run in the handle's set. The set is read and cleared without a
// lock of its own, so its owner must not mark runs on another thread meanwhile.
void release_live_runs(std::set<std::string>& live_runs) noexcept {
    if (live_runs.empty()) return;
    auto& table = live_run_table();
    {
        std::lock_guard lock(table.mutex);
        for (const auto& id : live_runs) {
            auto it = table.counts.find(id);
            if (it == table.counts.end()) continue;
            // The last holder erases the entry instead of leaving a 0, so the table does not grow
            // with runs that nobody holds.
            if (it->second <= 1)
                table.counts.erase(it);
            else
                --it->second;
        }
    }
    // Emptying the set makes a second release do nothing, so no count is given back twice.
    live_runs.clear();
}

// Counts holders within this process; a run held live by another process does not show up here.
std::uint64_t live_run_holders(std::string_view run_id) {
    auto& table = live_run_table();
    std::lock_guard lock(table.mutex);
    auto it = table.counts.find(run_id);
    return it == table.counts.end() ? 0 : it->second;
}

}  // namespace zevadev::storage
