#pragma once

// What the command layer uses of the enrichment run engine: its shared state (the run map and the
// run groups), the plan of a table run and the three engine calls behind an interface. The engine
// itself lives elsewhere; tests use a stand-in.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime {

struct OpenWorkspace;

// Which rows a run covers: the model's one run mode.
using EnrichmentRunMode = model::EnrichmentRunMode;

// The outcome of a column run and of a table run.
enum class RunState : std::uint8_t {
    Stopped = 3,
    Finished = 4,
    Failed = 5,
};

// The engine's shared state as the command layer sees it: the run map and the groups of run ids
// that are stopped together. The run map is the process's one active-run registry: the engine
// start-up hands the same object to the `EnrichmentEngine` and to `install_run_registry`.
struct RunEngineState {
    std::shared_ptr<enrichment::ActiveRunRegistry> runs =
        std::make_shared<enrichment::ActiveRunRegistry>();
    std::mutex groups_mutex;
    std::vector<std::vector<std::string>> run_groups;  // run ids of one table run each
};

// A copy of the run's registry entry, or none.
std::optional<enrichment::ActiveRun> snapshot_run_record(RunEngineState& state,
                                                         std::string_view run_id);

// Stops every run of every group that holds `run_id`, and the run itself: each active one moves
// to stopping with the given stop reason.
void stop_run_groups_with(RunEngineState& state, std::string_view run_id,
                          std::string_view reason = "user");

// Removes every group equal to `run_ids`.
void remove_run_group(RunEngineState& state, const std::vector<std::string>& run_ids);

struct ColumnRunPlan {
    std::string column_id;
    std::string label;
    std::string provider_id;
    // Fingerprint of the column's resolved configuration (method, inputs, output, limits): a
    // changed configuration may cost more than what was approved.
    std::string configuration_fingerprint;
    std::uint64_t rows = 0;
    friend bool operator==(const ColumnRunPlan&, const ColumnRunPlan&) = default;
};

struct TableRunPlan {
    std::string table_id;
    std::vector<ColumnRunPlan> columns;  // upstream columns first
    std::optional<std::string> focus_column_id;
    EnrichmentRunMode run_mode{model::run_mode::All{}};
    std::uint64_t total = 0;
    bool force = false;
    friend bool operator==(const TableRunPlan&, const TableRunPlan&) = default;
};

struct ColumnRunRequest {
    std::string table_id;
    std::string column_id;
    std::optional<std::string> record_scope;  // one record id: the run covers only that row
    std::optional<std::string> trigger;
    EnrichmentRunMode run_mode{model::run_mode::All{}};
    bool force = false;
    std::optional<std::string> engine_option;  // set by the engine's other entry points
};

struct ColumnRunOutcome {
    std::string run_id;
    std::optional<std::string> note;
    // The engine's counts of the run; a table run sums the first of each width into its totals.
    std::uint64_t total_count = 0;
    std::uint64_t other_count = 0;
    std::uint32_t total_count32 = 0;
    std::uint32_t other_count32 = 0;
    RunState state = RunState::Finished;  // Finished, or Stopped
};

// Receives the run events of a column run, in order.
using RunEventSink = std::function<void(enrichment::RunEvent)>;

class RunEngine {
public:
    virtual ~RunEngine() = default;
    virtual std::expected<TableRunPlan, model::StorageError> plan_table_run(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view table_id,
        const std::optional<std::string>& focus_column_id, const EnrichmentRunMode& mode,
        bool force) = 0;
    // The new run id ("intent_" + 32 hex digits), its registry entry queued as "Queued".
    virtual std::expected<std::string, model::StorageError> register_run_intent(
        RunEngineState& state, const ColumnRunRequest& request) = 0;
    // Runs on a worker thread; calls `sink` for each run event in order.
    virtual std::expected<ColumnRunOutcome, model::StorageError> run_scheduled_column(
        RunEngineState& state, OpenWorkspace& workspace, const ColumnRunRequest& request,
        const std::string& run_id, const std::set<std::string>& earlier_columns,
        std::uint64_t approved_rows, std::uint32_t concurrency_share, const RunEventSink& sink) = 0;
};

}  // namespace zevadev::desktop_runtime
