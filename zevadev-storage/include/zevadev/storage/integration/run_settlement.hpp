#pragma once

// How an enrichment run ends in the store: the executor finishes it once its workers stopped;
// a run an earlier process left planned, running or stopping is settled when the workspace's
// store is next opened ("app_exit"), and so are the provider calls that process had in flight.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

struct RunItemCounts {
    std::int64_t total = 0;
    std::int64_t queued = 0;
    std::int64_t dispatched = 0;
    std::int64_t failed = 0;
    std::int64_t needs_review = 0;
    friend bool operator==(const RunItemCounts&, const RunItemCounts&) = default;
};

struct FinishedRun {
    RunJobStatus status = RunJobStatus::succeeded;
    std::optional<CommitRow> commit;  // the summary commit, when this call wrote it
};

RunQueueResult<RunItemCounts> count_run_items(sqlite3* db, std::string_view run_id);

// The final status from the items (needs review before failed; a stopping run never ends
// succeeded, its queued items become stopped), the run row closed and the summary commit written,
// all in one transaction. A run already final is returned as it is, nothing written.
// InvalidValue "enrichment run", "utc timestamp millis", "enrichment run transition" (planned),
// "enrichment run state" (items missing or dispatched, or queued while running).
RunQueueResult<FinishedRun> finish_enrichment_run(const StoreHandle& handle,
                                                  std::string_view run_id, std::int64_t now);

// Dispatched items failed, queued ones stopped, the run stopped (with summary) or failed
// (without) with stop reason "app_exit", while it is planned, running or stopping.
RunQueueResult<void> settle_interrupted_run(const StoreHandle& handle, std::string_view run_id,
                                            std::int64_t now, bool with_summary);

// Every planned, running or stopping run of the workspace that no handle of this process holds
// live, oldest first, is settled; a run's failure is written to standard error and the next one
// follows. Only reading the runs or the clock fails.
RunQueueResult<void> settle_orphaned_runs(const StoreHandle& handle);

// Calls a killed process left out at a provider: dispatched attempts and pending idempotency
// records of the workspace become needs_review with {"error":"provider_response_lost"}, so the
// paid-call guard keeps refusing them and the review explains the row. Only safe while no call
// of this process is in flight: the store runs it at the first writer open of the workspace.
RunQueueResult<std::int64_t> settle_lost_provider_calls(const StoreHandle& handle,
                                                        std::int64_t now);

// The start-up settlement of a writer: lost calls at the first open of the workspace's database
// in this process, then the orphaned runs.
RunQueueResult<void> settle_at_writer_open(const StoreHandle& handle);

}  // namespace zevadev::storage
