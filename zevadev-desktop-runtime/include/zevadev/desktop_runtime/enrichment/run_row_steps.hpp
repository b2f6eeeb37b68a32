#pragma once

// The engine's row-by-row bookkeeping of a run: progress in the active-run registry and to the
// run's listeners, the pacing, stop, deadline and worker-limit hooks the row workers call, the
// found count of a run's result and its finished log line. The store's own steps of a row (claim
// and checkpoint) are the run queue's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/provider_rate_limits.hpp"
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"
#include "zevadev/desktop_runtime/enrichment/run_request.hpp"

namespace zevadev::desktop_runtime::enrichment {

// What `publish_row_outcome` needs of the run. `accepted` is set by the checkpoint hook when the
// store accepted the row it just settled; publishing reads and clears it.
struct RowContext {
    EnrichmentEngine* engine = nullptr;
    std::string run_id;
    std::shared_ptr<std::atomic<bool>> accepted = std::make_shared<std::atomic<bool>>(false);
    const RunProgressSink* sink = nullptr;
    std::string workspace_id;
    std::string table_id;
    std::string field_id;
};

// The record ids of a batch, sorted, each once.
std::set<std::string> batch_record_ids(std::span<const RunRow> rows);
// Rows settled as "skipped".
std::uint64_t count_skipped_outcomes(std::span<const RowRecord> outcomes);
// Rows released by an upstream wait: skipped ones count as settled; released ids that are not
// sent in the batch leave the pending set.
void note_released_rows(ActiveRunRegistry& registry, std::string_view run_id, std::uint64_t skipped,
                        const std::vector<std::string>& released,
                        const std::set<std::string>& batch_ids);
// One settled row: counted (unless skipped), dropped from the pending set, and sent to the run's
// listeners as RowSettled, with its value only when the store accepted it.
void publish_row_outcome(const RowContext& context, const RowRecord& outcome);

// Answered rows whose result envelope names a found class under "_zevadev_outcome".
std::uint64_t count_found_outcomes(std::span<const RowRecord> outcomes);
// "Queued", "Running", ..., "Paused".
std::string_view active_run_status_name(ActiveRunStatus status) noexcept;
// "[zevadev-enrichment] run=… provider=… method=… finished status=<name> <key=count …>", the
// rows tallied by error code, else status, keys in byte order.
std::string run_finished_log_line(std::string_view run_id, std::string_view provider_id,
                                  std::string_view method_id, std::span<const RowRecord> outcomes,
                                  ActiveRunStatus status);

// The row workers' pace, stop, deadline and worker-limit hooks of one run, set into `context`.
struct RunPacing {
    std::shared_ptr<ProviderRateLimits> limits;
    std::shared_ptr<ActiveRunRegistry> registry;
    std::string run_id;
    std::string limiter_key;
    std::chrono::nanoseconds spacing{0};
    std::uint32_t workers = 1;
    std::chrono::steady_clock::time_point deadline;
};
void install_run_hooks(RunColumnContext& context, const RunPacing& pacing);

}  // namespace zevadev::desktop_runtime::enrichment
