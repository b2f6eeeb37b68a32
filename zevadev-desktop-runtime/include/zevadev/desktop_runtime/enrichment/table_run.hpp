#pragma once

// What the window and the run commands read of the runs on one table: the summary the status
// bar and the restart prompt show, and which of a table run's runs were asked to stop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

namespace zevadev::desktop_runtime::enrichment {

// The run that represents a table (the relevant entry updated last; the first of equal times
// in run-id order) and the sums over the table's relevant entries. Relevant: not finished, or
// finished with a follow-up value (`runner_value`) still set. `counted`, `done` and `total` take
// only entries that are not list imports and have a target; all counts saturate.
struct TableRunSummary {
    ActiveRun run;
    std::uint32_t runs = 0;
    std::uint32_t counted = 0;
    bool several = false;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};

// None when no entry of the table is relevant. Reads only.
std::optional<TableRunSummary> table_run_summary(const ActiveRunRegistry& registry,
                                                 std::string_view table_id);

// Queued, running, stopping or paused: work still going on the table for the restart prompt
// and the start of a list import.
bool is_table_work_running(ActiveRunStatus status) noexcept;

// The ids of the list, in its order, whose entry is stopping.
std::vector<std::string> stop_requested_run_ids(const ActiveRunRegistry& registry,
                                                const std::vector<std::string>& run_ids);

}  // namespace zevadev::desktop_runtime::enrichment
