#pragma once

// The desktop side of one shown cloud workspace's cloud enrichment runs and run groups, as the
// window's run budget controller and stop button reach it. The controller guards its own state;
// every member may be called from any thread, and slow members (reconcile, resume, stop) never
// run on the UI thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zevadev::desktop_cloud {

// Why a run step was refused; `None` is the absence of a refusal.
enum class RunRefusalKind : std::uint8_t {
    None,
    InvalidRequest,
    InvalidReply,
    UnknownOutcome,
    SpendCapExceeded,
    Authentication,
    Forbidden,
    RoleRefused,
    AccessUnknown,
    NotFound,
    RateLimited,
    Transient,
    Rejected,
    JobFinished,
    ChangesNotSynced,
    RunActive,
    QuoteInvalid,
    QuoteMismatch,
    ApprovalRequired,
    NotEnded,
    NotInCloud,
    ConnectorNotEnabled,
    OwnKeyRequired,
    CustomHttpKeyReentryRequired,
    NoEligibleRows,
    MissingInputSettled,
    MonthlySpendCapExceeded,
    Paused,
    CloudJobsDisabled,
    LocalStale,
    UpdateRequired,
    UpstreamNotRun,
    ConfigChanged,
    AlreadyRunning,
    SelectionTooLarge,
    InstanceUnavailable,
    EstimateUnavailable,
};

// The kind's identifier as written in code ("ChangesNotSynced"); "None" for no refusal.
std::string_view run_refusal_identifier(RunRefusalKind kind);
// An identifier in snake case: "_" before every capital but the first, then lower case
// ("ChangesNotSynced" -> "changes_not_synced").
std::string debug_name_snake_case(std::string_view identifier);
inline std::string debug_name_snake_case(RunRefusalKind kind) {
    return debug_name_snake_case(run_refusal_identifier(kind));
}

// One table's part of a drain: the records whose cells changed, and whether the table must be
// reopened or its rows read again.
struct TableRunChange {
    std::set<std::string, std::less<>> record_ids;
    bool reopen = false;
    bool reread = false;
    friend bool operator==(const TableRunChange&, const TableRunChange&) = default;
};

// What one drain of the controller yields.
struct RunChanges {
    std::map<std::string, TableRunChange, std::less<>> tables;  // by table id
    bool all_tables = false;
    bool empty() const { return tables.empty() && !all_tables; }
    friend bool operator==(const RunChanges&, const RunChanges&) = default;
};

// Called by the controller, from whichever thread notices it, when the state of its runs changes.
using RunsChangedNotifier = std::shared_ptr<const std::function<void()>>;

class CloudRunsController {
public:
    virtual ~CloudRunsController() = default;
    // The pending changes, leaving an empty record in their place.
    virtual RunChanges take_run_changes() = 0;
    // Reconciles the runs with the store and the cloud service; the refusal that made it defer.
    virtual RunRefusalKind reconcile() = 0;
    // Resumes watching the runs and run groups the store records as active.
    virtual RunRefusalKind resume() = 0;
    // Stops the run group or the live watched run with this key; true when the stop was
    // accepted. A refusal is logged by the controller, never shown. Implementations answer
    // stop_cloud_run_steps (cloud_run_stop.hpp) over the run groups and watchers they keep, so
    // that every stop takes the same checks.
    virtual bool stop_run(std::string_view run_key) = 0;
    // Tells every watcher to stop and releases their threads.
    virtual void shutdown() = 0;
};

// The shown cloud workspace as the start of its cloud runs uses it. How each step works (the
// fence, the vault, the background carrier) is the workspace's own; the start fixes only their
// order and what it does with their answers.
class OpenedCloudWorkspace {
public:
    virtual ~OpenedCloudWorkspace() = default;
    // The identity checks of the access fence without its role check, the sign-in session read
    // with a bounded wait; the refusal code, or none.
    virtual std::optional<std::string> check_run_identity() = 0;
    // Resolves and registers the cloud credential target the carrying uses; false on failure.
    virtual bool prepare_carry_target() = 0;
    // Carries the local provider keys with the prepared target; the failure code, or none.
    virtual std::optional<std::string> carry_local_keys() = 0;
    // Hands the carrying to the background carrier, which waits for access; false when it
    // cannot start.
    virtual bool defer_key_carrying() = 0;
    // The workspace's controller keeping `notifier`, or none (the creation logs its refusals).
    virtual std::shared_ptr<CloudRunsController> create_cloud_runs_controller(
        RunsChangedNotifier notifier) = 0;
};

// The slot through which code outside the window reaches the shown workspace's controller: the
// adopted controller or nothing. Its mutex is held only for a swap.
struct RunsControllerSlot {
    std::mutex mutex;
    std::shared_ptr<CloudRunsController> controller;
};

// Puts `controller` into the slot; the handle held before is released after the lock.
void set_shared_runs_controller(RunsControllerSlot& slot,
                                std::shared_ptr<CloudRunsController> controller);
// The slot's controller, or none.
std::shared_ptr<CloudRunsController> shared_runs_controller(RunsControllerSlot& slot);

}  // namespace zevadev::desktop_cloud
