#pragma once

// A table run: several enrichment columns of one table run at once, one worker thread each, their
// run events forwarded to the caller through a bounded channel.
//
// run_enrichment_table holds neither the workspace lock nor the access lock while the columns
// run: the frame checks authorisation and access, the plan is re-checked and the columns are
// registered, and then the access generation is checked at checkpoints (every forwarded event and
// at least every 100 ms). When access changed, every run of the group is asked to stop, no
// further event reaches the caller, and once the workers have returned the command answers
// ZEVADEV_AUTH_REVOKED. A sign-out therefore never waits for a run.
//
// Back-pressure: the channel holds at most max(n, 1) events and a column waits for the caller to
// have handled its event before it goes on, so a slow callback slows the columns down instead of
// queuing events without bound.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::desktop_runtime {

struct ColumnRunSummary {
    std::string column_id;
    ColumnRunOutcome outcome;
};

struct ColumnRunFailure {
    std::string column_id;
    model::StorageError error;
};

struct TableRunResult {
    std::vector<ColumnRunSummary> summaries;     // plan order
    std::vector<ColumnRunFailure> failures;      // refused at registration, then failed runs
    std::uint64_t total_count = 0;               // saturating
    std::uint32_t total_count32 = 0;             // saturating
    RunState status = RunState::Finished;        // Failed with failures, Stopped by the user
};

// Each column's limit on work done at the same time: 128 shared evenly, at least 1.
std::uint32_t column_concurrency_share(std::size_t accepted_columns) noexcept;

// The planner's answer, unchanged. Registers nothing.
std::expected<TableRunPlan, CommandError> preview_enrichment_table(
    OpenWorkspace& workspace, const AccessState& access, RunEngine& engine, RunEngineState& state,
    std::string table_id, std::optional<std::string> focus_column_id, EnrichmentRunMode mode,
    bool force);

// Runs the approved plan. IntegrationParameterMismatch when the fresh plan differs in columns,
// providers or column configurations, or covers more rows than approved; nothing is registered
// then. `progress` is called on the calling thread, one event at a time.
std::expected<TableRunResult, CommandError> run_enrichment_table(
    OpenWorkspace& workspace, const AccessState& access, RunEngine& engine, RunEngineState& state,
    TableRunPlan approved, const std::function<void(const enrichment::RunEvent&)>& progress);

}  // namespace zevadev::desktop_runtime

namespace zevadev::desktop_runtime {

// One enrichment column run on the calling thread: the frame checks authorisation and access and
// registers the run; the run then goes on with no lock held, its events handed to `sink` in
// order. Access is compared again before every event: when it changed, the run is asked to stop,
// no further event reaches the sink, and the answer is ZEVADEV_AUTH_REVOKED once it returned.
// A step of a waterfall then runs the steps after it in order, each over the rows the earlier
// ones left unanswered, unless the run was stopped; the outcome adds up their counts.
std::expected<ColumnRunOutcome, CommandError> start_enrichment_column_run(
    OpenWorkspace& workspace, const AccessState& access, RunEngine& engine, RunEngineState& state,
    ColumnRunRequest request, const RunEventSink& sink);

}  // namespace zevadev::desktop_runtime
