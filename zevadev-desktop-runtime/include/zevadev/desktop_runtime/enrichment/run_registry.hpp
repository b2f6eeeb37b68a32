#pragma once

// The process's registry of enrichment runs and list imports: which runs are going on, which
// rows each has still to settle, who asked a run to stop, and the status snapshot of each table
// that the window draws.
//
// Design notes
// - One registry per process. Until the run engine installs it the registry is "not set up":
//   the window's lookups answer none or false and its requests are refused, so a caller can tell
//   a lost request from a delivered one.
// - Entries: at most 64 (`kActiveRunCapacity`). An active entry (queued, running, stopping,
//   cancellation pending) blocks a second run on the same target: one enrichment run per column,
//   one list import per table. A finished entry (stopped, succeeded, failed, needs review) stays
//   readable until a new run needs its place; then the oldest finished entry goes (smallest
//   update time, then smallest run id). Stalled and paused entries neither block nor go.
// - Statuses: queued -> queued again (the executor registers its own label) -> running
//   (`start_active_run_progress`) -> a finished status; any active status -> stopping on a stop.
//   Re-registering a stopping run keeps it stopping with its reason, so a stop asked while a run
//   was queued survives the executor's own registration.
// - Every member takes the registry's lock for one call and never calls out while holding it;
//   every change notifies all waiters on `changed()` (the upstream waits sleep on it), so the UI
//   thread may read while drawing and a waiting run re-checks on every change.
// - Window stop requests: Pending (queued here, in arrival order) -> Taken (`take_stop_requests`,
//   the engine's). A stop of a run also moves its entry to stopping and its table's status from
//   Starting, Running, Waiting or WaitingWithReason to Stopping at once, so the window shows the
//   stop before the engine has answered and the run's thread sees it through `is_stop_requested`.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime::enrichment {

struct EnrichmentRunResult;

inline constexpr std::size_t kActiveRunCapacity = 64;

// The status of a run as the window's status line shows it.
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

enum class ActiveRunStatus : std::uint8_t {
    Queued = 0,
    Running = 1,
    Stopping = 2,
    Stopped = 3,
    Succeeded = 4,
    Failed = 5,
    NeedsReview = 6,
    CancellationPending = 7,
    Stalled = 8,
    Paused = 9,
};

// "queued", "running", ..., "needsReview", "cancellationPending", "stalled", "paused".
std::string_view active_run_status_text(ActiveRunStatus status) noexcept;
// Queued, running, stopping or cancellation pending: blocks its target, counts as upstream.
bool is_active_status(ActiveRunStatus status) noexcept;
// Stopped, succeeded, failed or needs review: may be evicted.
bool is_finished_status(ActiveRunStatus status) noexcept;

// A list-import runner's failure record; the runners give the fields their meaning.
struct RunnerFailure {
    std::string code;
    std::string message;
    std::uint32_t number = 0;
    bool flag = false;
    friend bool operator==(const RunnerFailure&, const RunnerFailure&) = default;
};

// One run in the registry.
struct ActiveRun {
    std::string run_id;
    std::string table_id;
    std::optional<std::string> field_id;  // none for a list import
    bool list_import = false;
    std::string label;
    ActiveRunStatus status = ActiveRunStatus::Queued;
    std::optional<std::string> stop_reason;  // "user" after a user's stop
    // Records the run has not settled yet; none until the run publishes them.
    std::optional<std::set<std::string, std::less<>>> pending_records;
    std::optional<std::uint32_t> total;
    std::uint32_t complete = 0;
    std::optional<std::uint32_t> pages_done;
    std::optional<std::uint32_t> pages_max;
    std::uint64_t updated_at_utc_ms = 0;
    // Kept for the list-import runners and status views; set empty here and only copied.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> runner_pair;
    std::optional<RunnerFailure> runner_failure;
    std::optional<std::uint64_t> runner_value;
    std::uint32_t runner_count_a = 0;
    std::uint32_t runner_count_b = 0;
    std::uint8_t runner_started = 0;
    friend bool operator==(const ActiveRun&, const ActiveRun&) = default;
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

// UTC milliseconds of the system clock; 0 when it reads before 1970.
std::uint64_t utc_now_ms() noexcept;

class ActiveRunRegistry {
public:
    using Clock = std::function<std::uint64_t()>;  // UTC milliseconds
    using Runs = std::map<std::string, ActiveRun, std::less<>>;

    explicit ActiveRunRegistry(Clock clock = utc_now_ms) : clock_(std::move(clock)) {}

    // ---- the engine's side (see the design notes)
    // InvalidValue "run already active" when another active run has the same target;
    // InvalidValue "active runs" when the registry is full of unfinished runs.
    std::expected<void, model::StorageError> register_active_run(ActiveRun run);
    void set_active_run_status(std::string_view run_id, ActiveRunStatus status);
    // Running unless stopping; total = queued + settled (none beyond 32 bits); pending = queued.
    void start_active_run_progress(std::string_view run_id,
                                   const std::vector<std::string>& queued_record_ids,
                                   std::uint64_t settled);
    // A stopping run keeps the reason of its stop.
    void set_active_run_stop_reason(std::string_view run_id, std::string reason);
    bool is_stop_requested(std::string_view run_id) const;
    // Active -> stopping with the reason ("user" for a user's stop); true when it changed the
    // entry.
    bool stop_active_run(std::string_view run_id, std::string_view reason = "user");
    // Replaces the run's pending set with `record_ids` (sorted, duplicates dropped).
    template <class Ids>
    void publish_pending_records(std::string_view run_id, const Ids& record_ids) {
        std::set<std::string, std::less<>> pending(record_ids.begin(), record_ids.end());
        update(run_id, [&](ActiveRun& run) { run.pending_records = std::move(pending); });
    }
    // Adds settled rows to `complete` (saturating) and drops their ids from the pending set.
    void note_settled_records(std::string_view run_id, const std::vector<std::string>& record_ids);
    // Drops the pending set (a run that ended).
    void clear_pending_records(std::string_view run_id);
    // A copy of one entry, or none.
    std::optional<ActiveRun> find(std::string_view run_id) const;
    // Copies of every entry, by run id.
    std::vector<ActiveRun> snapshot() const;

    // ---- the window's side
    void set_table_status(std::string table_id, TableRunStatus status);
    void clear_table_status(std::string_view table_id);
    std::optional<TableRunStatus> table_status(std::string_view table_id) const;
    // True when an active or stalled run of the table and field still has the record to settle.
    bool includes_record(std::string_view table_id, std::string_view field_id,
                         std::string_view record_id) const;
    void request_stop(RunStopRequest request);
    // Queues a stop of `run_key` and of every active run writing to the table, each once, in
    // that order; the engine stops each together with its group. Answers the run ids stopped.
    std::vector<std::string> request_table_stop(std::string_view table_id,
                                                const std::string& run_key,
                                                const std::string& job_id);
    // The pending requests in arrival order; the registry keeps none of them.
    std::vector<RunStopRequest> take_stop_requests();

    // ---- for waits on the registry (the upstream gate): the lock, the entries under it and
    // the condition every change notifies.
    std::mutex& mutex() const { return mutex_; }
    std::condition_variable& changed() const { return changed_; }
    // Requires mutex() held.
    Runs& runs_locked() { return runs_; }
    std::uint64_t now_ms() const { return clock_(); }

private:
    template <class F>
    void update(std::string_view run_id, F&& change) {
        {
            std::lock_guard lock(mutex_);
            auto it = runs_.find(run_id);
            if (it == runs_.end()) return;
            change(it->second);
            it->second.updated_at_utc_ms = clock_();
        }
        changed_.notify_all();
    }
    bool stop_locked(std::string_view run_id, std::string_view reason);

    Clock clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Runs runs_;
    std::map<std::string, TableRunStatus, std::less<>> statuses_;  // by table id
    std::vector<RunStopRequest> stops_;
};

// A fresh entry: queued, the label given, nothing pending, counts 0, updated now.
ActiveRun new_active_run(std::string run_id, std::string table_id,
                         std::optional<std::string> field_id, bool list_import, std::string label,
                         std::uint64_t now_ms = utc_now_ms());
// A deep copy of the entry.
inline ActiveRun snapshot_active_run(const ActiveRun& run) { return run; }
// Sets the run stopped and answers the result of a run that ended before any row was sent.
EnrichmentRunResult stopped_run_result(ActiveRunRegistry& registry, std::string_view run_id);

// Installs the process's registry (the run engine does, once); none makes it "not set up" again.
void install_run_registry(std::shared_ptr<ActiveRunRegistry> registry);
// The installed registry, or none.
std::shared_ptr<ActiveRunRegistry> installed_run_registry();

// The snapshot of the table's run (local flag set), or none; none when not set up.
std::optional<TableRunStatus> find_table_run_status(std::string_view table_id);
// True when an active run of the table and field covers the record; false when not set up.
bool run_includes_record(std::string_view table_id, std::string_view field_id,
                         std::string_view record_id);
// Hands the request to the installed registry; false when none is set up.
bool request_run_stop(RunStopRequest request);

}  // namespace zevadev::desktop_runtime::enrichment
