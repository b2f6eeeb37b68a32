#pragma once

// The durable record of an enrichment run: one run_job_queue row and one run_job_queue_items row
// per chosen record, written before the first provider call.
//
// Run (run_job_queue.status), the owner of each transition in brackets:
//   (none) -> planned                                   [plan_enrichment_run]
//   planned -> running                                  [start_enrichment_run: both fingerprints]
//   running -> stopping ("user", or the run's own reason) [stop_enrichment_run]
//   running -> succeeded | failed | needs_review        [finish_enrichment_run]
//   stopping -> stopped | needs_review                  [finish_enrichment_run]
//   planned|running|stopping -> stopped (or failed), "app_exit"     [settle_interrupted_run]
//   planned -> stopped, running|stopping -> failed, "runtime_error" [the engine's failure path]
// Item (run_job_queue_items.status):
//   (none) -> queued (generation 0)                     [plan, or the engine's enqueue]
//   queued -> dispatched (generation + 1)               [the engine's claim]
//   dispatched -> failed | stopped | skipped            [finish_run_item, generation guarded]
//   dispatched -> succeeded | replayed | failed | needs_review  [the checkpoint]
//   queued -> stopped, dispatched -> failed             [finish and settlement]
// The schema's triggers refuse every other change, an identity change and an item delete; the
// unique index allows one running or stopping run per column.
//
// Live runs: a handle remembers the runs it planned or started; the process counts, per run, the
// handles holding it, so the start-up settlement leaves alone a run this process works on.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

template <class T>
using RunQueueResult = std::expected<T, model::StorageError>;

enum class RunJobStatus : std::uint8_t {
    planned,
    running,
    stopping,
    stopped,
    succeeded,
    failed,
    needs_review,
};

enum class RunItemStatus : std::uint8_t {
    queued,
    dispatched,
    succeeded,
    replayed,
    failed,
    stopped,
    needs_review,
    skipped,
};

// The end states finish_run_item writes.
enum class RunItemEnd : std::uint8_t { failed, stopped, skipped };

std::string_view run_job_status_text(RunJobStatus status) noexcept;
std::string_view run_item_status_text(RunItemStatus status) noexcept;
// StorageFailed for any other text.
RunQueueResult<RunJobStatus> parse_run_job_status(std::string_view text);
RunQueueResult<RunItemStatus> parse_run_item_status(std::string_view text);
bool is_final_run_status(RunJobStatus status) noexcept;

struct RunJobPlanItem {
    std::string record_id;
    std::string input_fingerprint;
    std::int64_t ordinal = 0;
    friend bool operator==(const RunJobPlanItem&, const RunJobPlanItem&) = default;
};

struct RunJobPlan {
    std::string run_id;
    std::string table_id;
    std::string field_id;
    std::string request_fingerprint;
    std::string snapshot_fingerprint;
    model::EnrichmentRunMode run_mode;
    bool force = false;
    std::int64_t created_at = 0;
    std::vector<RunJobPlanItem> items;
    AuditEvent audit_event;  // the run's ProviderRunPlanned record, written with it
};

// Writes the run and its items with the audit event, or finds the identical plan stored
// (Ok(true), nothing written). IntegrationParameterMismatch for a stored run that differs;
// InvalidValue "enrichment run", "request fingerprint", "snapshot fingerprint", "table", "field",
// "utc timestamp millis", "record", "input fingerprint", "enrichment run ordinal", "enrichment
// run range", "enrichment run records", "enrichment run audit", "enrichment field". Marks the
// run live in the handle.
RunQueueResult<bool> plan_enrichment_run(const StoreHandle& handle, const RunJobPlan& plan);
// planned -> running when both fingerprints match; InvalidValue "enrichment run transition"
// otherwise, StorageFailed when another run of the column is running or stopping.
RunQueueResult<void> start_enrichment_run(const StoreHandle& handle, std::string_view run_id,
                                          std::string_view request_fingerprint,
                                          std::string_view snapshot_fingerprint,
                                          std::int64_t now);
// running -> stopping with the reason ("user" for a user's stop; the run's own reason, such as
// "credential_rejected", when the run stopped itself); a stopping run is left as it is.
// InvalidValue "enrichment run transition" for another status, "stop reason" for a reason that
// is not 1 to 64 bytes; StorageFailed for a missing run.
RunQueueResult<void> stop_enrichment_run(const StoreHandle& handle, std::string_view run_id,
                                         std::int64_t now, std::string_view reason = "user");
// StorageFailed for a missing run.
RunQueueResult<RunJobStatus> read_enrichment_run_status(const StoreHandle& handle,
                                                        std::string_view run_id);
RunQueueResult<bool> is_enrichment_run_running(sqlite3* db, std::string_view run_id,
                                               std::string_view workspace_id);
// The heartbeat; succeeds when no row changed.
RunQueueResult<void> touch_enrichment_run(sqlite3* db, std::string_view run_id,
                                          std::string_view workspace_id, std::int64_t now);
// dispatched -> the end state for exactly this attempt generation while the run is running or
// stopping; InvalidValue "enrichment run checkpoint" otherwise (a late report changes nothing).
RunQueueResult<void> finish_run_item(const StoreHandle& handle, std::string_view run_id,
                                     std::string_view record_id, std::int64_t attempt_generation,
                                     RunItemEnd end, std::int64_t now,
                                     const std::optional<AuditEvent>& audit);
RunQueueResult<std::int64_t> count_run_job_items(sqlite3* db, std::string_view run_id);
// Checks the actor and workspace ids and the event's fields, then inserts it; unlike
// append_audit_event it does not tie the event to the store's workspace.
RunQueueResult<void> record_run_audit_event(sqlite3* db, const AuditEvent& event);

// Adds the run to the handle's live set; the process count rises only on its first entry.
void mark_run_live(std::set<std::string>& live_runs, std::string_view run_id);
// Counts the set's runs down in the process table and empties the set (a released handle).
void release_live_runs(std::set<std::string>& live_runs) noexcept;
// How many handles of this process hold the run live.
std::uint64_t live_run_holders(std::string_view run_id);

}  // namespace zevadev::storage
