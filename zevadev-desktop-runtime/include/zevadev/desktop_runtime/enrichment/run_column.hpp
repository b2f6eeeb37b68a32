#pragma once

// The run of one enrichment column over a batch of planned rows. The calling thread (the run
// engine's run thread) coordinates; a scoped pool of worker threads makes one row's provider call
// each, joined to it by two unbounded queues (jobs out, results back).
//
// A row goes from pending to one of: skipped (stop, budget or spend cap before dispatch); claimed
// and then failed at preparation, skipped (stop seen after the claim) or in flight; in flight to
// finished with a record. A stop, a stop reason or a first error ends dispatching only: rows in
// flight always run to their result and are recorded before the run returns.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"
#include "zevadev/model/cell_value.hpp"

namespace zevadev::desktop_runtime {

struct RunRow {
    std::string record_id;
    platform::json::Value input;
};

struct RowRecord {
    std::string record_id;
    std::optional<model::CellValue> cell;  // none keeps the cell as it is
    std::string status;                    // succeeded, replayed, failed, skipped, stopped
    std::optional<std::string> error_code;
    std::optional<std::uint16_t> http_status;
    friend bool operator==(const RowRecord&, const RowRecord&) = default;
};

struct RunColumnSummary {
    std::vector<RowRecord> records;  // rows that finished, in row order
    std::uint64_t dispatch_budget = 0;
    std::uint64_t dispatched = 0;           // outcomes with an attempt, 429 answers excluded
    std::optional<std::string> stop_reason;  // "credential_rejected" or "spend_cap"
};

template <class T>
using RunResult = std::expected<T, model::StorageError>;

// Borrowed for the run. `acquire_permit`, `stop_requested` and `deadline_passed` are called from
// the workers too and must be safe to call from several threads; the others only from the run's.
struct RunColumnContext {
    std::string project_id;
    std::string provider_id;
    std::string operation;
    std::string limiter_key;
    std::string config_hash;
    std::optional<std::string> force_salt;
    std::chrono::milliseconds pace{0};
    bool pace_attempts_only = false;
    std::uint64_t dispatch_budget = 0;
    std::uint32_t concurrency = 1;
    std::function<RunResult<std::chrono::milliseconds>()> acquire_permit;
    std::function<bool()> stop_requested;
    // One attempt generation per row of the slice, in order.
    std::function<RunResult<std::vector<std::uint64_t>>(std::span<const RunRow>)> claim_rows;
    std::function<RunResult<void>(const RowRecord&, std::uint64_t generation)> checkpoint_row;
    // Runs the checkpoints and reports of rows that finished together, so they can share one
    // store commit; none: each row's checkpoint stands alone.
    std::function<RunResult<void>(const std::function<void()>&)> checkpoint_together;
    // Publishes a finished row in the run's live progress.
    std::function<RunResult<void>(const RowRecord&)> report_row;
    std::function<bool()> deadline_passed;
    std::function<std::uint32_t()> in_flight_limit;
};

// {"error": class} with the class's error object for the provider, as a cell.
model::CellValue failure_cell(storage::ProblemClass problem, std::string_view provider_id);

// 1 for concurrency 0, else the smaller of concurrency and the row count (an empty list counts 1).
std::size_t run_worker_count(std::uint32_t concurrency, std::size_t rows) noexcept;

// Starts the pool, runs the column on the calling thread, closes the job queue and joins.
RunResult<RunColumnSummary> run_with_workers(const RunColumnContext& context,
                                             std::span<const RunRow> rows,
                                             const RowDispatchContext& dispatch);

// True when a stop was seen before the duration ran out; sleeps in slices of at most 100 ms.
bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::function<bool()>& stop_requested);

// A per-thread keyed hash of the monotonic clock: the random source of every retry delay. A delay
// with bound B is this number modulo (B + 1) milliseconds. Not for cryptographic use.
std::uint64_t jitter_random_u64();

}  // namespace zevadev::desktop_runtime
