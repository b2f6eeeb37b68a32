#pragma once

// The desktop side of one shown cloud workspace's cloud enrichment runs and run groups, as the
// window's run budget controller and stop button reach it. The controller guards its own state;
// every member may be called from any thread, and slow members (reconcile, resume, stop) never
// run on the UI thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // accepted. A refusal is logged by the controller, never shown.
    virtual bool stop_run(std::string_view run_key) = 0;
    // Tells every watcher to stop and releases their threads.
    virtual void shutdown() = 0;
};

}  // namespace zevadev::desktop_cloud
