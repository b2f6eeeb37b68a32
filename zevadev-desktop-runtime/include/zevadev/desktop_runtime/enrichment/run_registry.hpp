#pragma once

// The process's registry of enrichment runs as the window reads it: one status snapshot per table
// with a run, the active runs with the records they cover, and the stop requests the window
// hands over for the run engine to honour.
//
// Design notes
// - One registry per process. Until the run engine installs it the registry is "not set up":
//   lookups answer none or false and requests are refused, so a caller can tell a lost request
//   from a delivered one.
// - Every member takes the registry's own lock for the length of one call and never waits on
//   anything else while holding it, so the UI thread may read it while drawing.
// - Stop requests: Pending (queued here, in arrival order) -> Taken (`take_stop_requests`, the
//   engine's). A stop of a local run also moves its table's status from Starting, Running,
//   Waiting or WaitingWithReason to Stopping at once, as the engine's own stop does, so the window
//   shows the stop before the engine has answered.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::desktop_runtime::enrichment {

enum class RunStatusState : std::uint8_t {
    Starting = 0,
    Running = 1,
    Stopping = 2,
    Stopped = 3,
    Done = 4,
    Failed = 5,
    NeedsReview = 6,
    Waiting = 7,
    WaitingWithReason = 8,
    Paused = 9,
};

// Progress of a run over several columns.
struct ColumnProgress {
    std::uint32_t columns = 0;
    std::uint32_t rows_done = 0;
    std::uint32_t rows_total = 0;
    friend bool operator==(const ColumnProgress&, const ColumnProgress&) = default;
};

// The snapshot of one table's enrichment run.
struct TableRunStatus {
    RunStatusState state = RunStatusState::Starting;
    std::string title;   // leads the status line
    std::string run_id;  // may be empty
    std::string job_id;
    bool local = true;                // false: a cloud run followed through the cloud run watch
    std::uint8_t cloud_stop = 0;      // handed to the stop of a cloud run
    bool finished_on_cloud = false;   // its results are being written back
    bool result_sync_failed = false;  // the write-back of a finished cloud run failed
    std::optional<std::string> wait_reason;
    std::optional<ColumnProgress> column_progress;
    std::uint32_t rows_done = 0;
    std::uint32_t rows_total = 0;
    bool rows_total_known = false;
    bool rows_only = false;  // only a row count is known
    friend bool operator==(const TableRunStatus&, const TableRunStatus&) = default;
};

// A run in progress on one enrichment column and the records it covers.
struct ActiveRun {
    std::string run_id;
    std::string table_id;
    std::string field_id;
    std::set<std::string, std::less<>> record_ids;
};

// What the window asks of a run: stop sending new rows, or end a paused search job.
struct RunStopRequest {
    enum class Kind : std::uint8_t { StopRun, EndPausedJob };
    Kind kind = Kind::StopRun;
    std::string run_id;
    std::string job_id;
    std::uint8_t cloud_stop = 0;  // StopRun only; 0 for a local run
    friend bool operator==(const RunStopRequest&, const RunStopRequest&) = default;
};

class RunRegistry {
public:
    // ---- the run engine's side
    // Replaces the table's snapshot; the local flag is set, since this registry holds only the
    // runs of this process.
    void set_table_status(std::string table_id, TableRunStatus status);
    void clear_table_status(std::string_view table_id);
    // Adds or replaces the run of the same id.
    void add_active_run(ActiveRun run);
    void remove_active_run(std::string_view run_id);
    // The pending requests in arrival order; the registry keeps none of them.
    std::vector<RunStopRequest> take_stop_requests();

    // ---- the window's side
    std::optional<TableRunStatus> table_status(std::string_view table_id) const;
    bool includes_record(std::string_view table_id, std::string_view field_id,
                         std::string_view record_id) const;
    void request_stop(RunStopRequest request);
    // Queues a stop of `run_key` and of every active run writing to the table, each once, in
    // that order; the engine stops each together with its group. The run ids are collected
    // under the lock and the stops queued after it is released. Answers the run ids stopped.
    std::vector<std::string> request_table_stop(std::string_view table_id,
                                                const std::string& run_key,
                                                const std::string& job_id);

private:
    mutable std::mutex mutex_;
    std::map<std::string, TableRunStatus, std::less<>> statuses_;  // by table id
    std::map<std::string, ActiveRun, std::less<>> runs_;           // by run id
    std::vector<RunStopRequest> stops_;
};

// Installs the process's registry (the run engine does, once); none makes it "not set up" again.
void install_run_registry(std::shared_ptr<RunRegistry> registry);
// The installed registry, or none.
std::shared_ptr<RunRegistry> installed_run_registry();

// The snapshot of the table's run (local flag set), or none; none when not set up.
std::optional<TableRunStatus> find_table_run_status(std::string_view table_id);
// True when an active run of the table and field covers the record; false when not set up.
bool run_includes_record(std::string_view table_id, std::string_view field_id,
                         std::string_view record_id);
// Hands the request to the installed registry; false when none is set up.
bool request_run_stop(RunStopRequest request);

}  // namespace zevadev::desktop_runtime::enrichment
