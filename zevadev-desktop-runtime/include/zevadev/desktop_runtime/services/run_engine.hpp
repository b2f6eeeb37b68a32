#pragma once

// What the command layer uses of the enrichment run engine: its shared state (run groups and the
// run table), the plan of a table run and the three engine calls behind an interface. The engine
// itself lives elsewhere; tests use a stand-in.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime {

struct OpenWorkspace;

// Which rows a run covers.
struct EnrichmentRunMode {
    enum class Kind : std::uint8_t { FirstN, Range, All, Record };
    Kind kind = Kind::All;
    std::uint64_t first_n = 0;
    std::uint64_t range_start = 0;
    std::uint64_t range_end = 0;
    std::string record_id;
    friend bool operator==(const EnrichmentRunMode&, const EnrichmentRunMode&) = default;
};

// A run record's state, stored as one byte. The engine's earlier states (0 and 1 before a run
// works, 7 while it waits) are its own and pass through as their numbers.
enum class RunState : std::uint8_t {
    StopRequested = 2,
    Stopped = 3,
    Finished = 4,
    Failed = 5,
    Paused = 9,
};

struct RunRecord {
    RunState state{0};
    std::optional<std::string> stop_reason;  // "user" when a user stopped it
    std::string status_text;
};

struct RunEngineState {
    std::mutex groups_mutex;
    std::vector<std::vector<std::string>> run_groups;  // run ids of one table run each
    std::mutex table_mutex;
    std::map<std::string, RunRecord> run_table;
};

// A copy of the run's record, or none.
std::optional<RunRecord> snapshot_run_record(RunEngineState& state, std::string_view run_id);

// Stops every run of every group that holds `run_id`: runs in states 0, 1, 2 or 7 move to 2 with
// the given stop reason.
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
    EnrichmentRunMode run_mode;
    std::uint64_t total = 0;
    bool force = false;
    friend bool operator==(const TableRunPlan&, const TableRunPlan&) = default;
};

struct ColumnRunRequest {
    std::string table_id;
    std::string column_id;
    std::optional<std::string> record_scope;
    std::optional<std::string> trigger;
    EnrichmentRunMode run_mode;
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

// One progress event of a column run, passed through unchanged.
struct RunProgressEvent {
    std::string run_id;
    std::string column_id;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string status_text;
};

using RunEventSink = std::function<void(RunProgressEvent)>;

class RunEngine {
public:
    virtual ~RunEngine() = default;
    virtual std::expected<TableRunPlan, model::StorageError> plan_table_run(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view table_id,
        const std::optional<std::string>& focus_column_id, const EnrichmentRunMode& mode,
        bool force) = 0;
    // The new run id ("intent_" + 32 hex digits), its record entered as "Queued".
    virtual std::expected<std::string, model::StorageError> register_queued_run(
        RunEngineState& state, const ColumnRunRequest& request) = 0;
    // Runs on a worker thread; calls `sink` for each progress event in order.
    virtual std::expected<ColumnRunOutcome, model::StorageError> execute_column_run(
        RunEngineState& state, OpenWorkspace& workspace, const ColumnRunRequest& request,
        const std::string& run_id, const std::set<std::string>& earlier_columns,
        std::uint64_t approved_rows, std::uint32_t concurrency_share, const RunEventSink& sink) = 0;
};

}  // namespace zevadev::desktop_runtime
