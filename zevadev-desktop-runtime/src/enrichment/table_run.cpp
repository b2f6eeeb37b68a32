/*
 * Condenses the registry's runs for one table into a single summary, and answers two smaller
 * questions about run status. The summary is built from a snapshot, so it does not change the
 * registry.
 */
#include "zevadev/desktop_runtime/enrichment/table_run.hpp"

#include <algorithm>
#include <limits>

namespace zevadev::desktop_runtime::enrichment {

namespace {

std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<TableRunSummary> table_run_summary(const ActiveRunRegistry& registry,
                                                 std::string_view table_id) {
    std::optional<TableRunSummary> summary;
    for (ActiveRun& run : registry.snapshot()) {
        if (run.table_id != table_id) continue;
        // A finished run is left out unless it still has a runner_value.
        if (is_finished_status(run.status) && !run.runner_value) continue;
        const bool first = !summary;
        if (first) summary.emplace();
        summary->runs = add_saturating(summary->runs, 1);
        // Runs without a total, and list imports, count as runs but add nothing to progress.
        // Capping complete at the total keeps 12 of 10 from showing as more than 10.
        if (!run.list_import && run.total) {
            summary->counted = add_saturating(summary->counted, 1);
            summary->done = add_saturating(summary->done, std::min(run.complete, *run.total));
            summary->total = add_saturating(summary->total, *run.total);
        }
        // The most recently updated run represents the table; on a tie the earlier one stays.
        // Moving is fine because the loop owns the snapshot.
        if (first || run.updated_at_utc_ms > summary->run.updated_at_utc_ms) {
            summary->run = std::move(run);
        }
    }
    if (summary) summary->several = summary->counted > 1;
    return summary;
}

bool is_table_work_running(ActiveRunStatus status) noexcept {
    return status == ActiveRunStatus::Queued || status == ActiveRunStatus::Running ||
           status == ActiveRunStatus::Stopping || status == ActiveRunStatus::Paused;
}

std::vector<std::string> stop_requested_run_ids(const ActiveRunRegistry& registry,
                                                const std::vector<std::string>& run_ids) {
    std::vector<std::string> stopping;
    for (const auto& id : run_ids) {
        auto run = registry.find(id);
        if (run && run->status == ActiveRunStatus::Stopping) stopping.push_back(id);
    }
    return stopping;
}

}  // namespace zevadev::desktop_runtime::enrichment
