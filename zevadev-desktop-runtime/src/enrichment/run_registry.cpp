/*
 * Keeps the process's list of runs, the status shown per table and the stop requests waiting to be
 * picked up, all behind one mutex. A run is registered, given its progress, counted forward as
 * records settle, and moved to a final status; a stop marks it as Stopping, which the worker can
 * poll through is_stop_requested. Waiters are notified after the lock is released. The free
 * functions at the end reach the installed registry through a separately locked slot and give a
 * plain fallback when none is installed.
 */
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

// The slot of the installed registry has its own lock, so installing never waits on a lookup
// that holds the registry's lock.
std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ActiveRunRegistry>& slot() {
    static std::shared_ptr<ActiveRunRegistry> registry;
    return registry;
}

// The table states that request_stop may turn into Stopping. States outside this list are left
// alone, so a finished table is not shown as stopping.
bool stoppable(RunStatusState s) {
    return s == RunStatusState::Starting || s == RunStatusState::Running ||
           s == RunStatusState::Waiting || s == RunStatusState::WaitingWithReason;
}

// Two runs without a field on the same table count as the same target if their list_import flags
// agree, since empty optionals compare equal.
bool same_target(const ActiveRun& a, const ActiveRun& b) {
    return a.table_id == b.table_id && a.field_id == b.field_id && a.list_import == b.list_import;
}

std::uint32_t saturating_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string_view active_run_status_text(ActiveRunStatus status) noexcept {
    switch (status) {
        case ActiveRunStatus::Queued:
            return "queued";
        case ActiveRunStatus::Running:
            return "running";
        case ActiveRunStatus::Stopping:
            return "stopping";
        case ActiveRunStatus::Stopped:
            return "stopped";
        case ActiveRunStatus::Succeeded:
            return "succeeded";
        case ActiveRunStatus::Failed:
            return "failed";
        case ActiveRunStatus::NeedsReview:
            return "needsReview";
        case ActiveRunStatus::CancellationPending:
            return "cancellationPending";
        case ActiveRunStatus::Stalled:
            return "stalled";
        case ActiveRunStatus::Paused:
            return "paused";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new status is not handled.
    return "queued";
}

// Active runs hold their target against other runs and can be stopped. Stalled and Paused are
// neither active nor finished, so such runs do not block a target and are not removed to make
// room.
bool is_active_status(ActiveRunStatus s) noexcept {
    return s == ActiveRunStatus::Queued || s == ActiveRunStatus::Running ||
           s == ActiveRunStatus::Stopping || s == ActiveRunStatus::CancellationPending;
}

// Finished runs are the ones register_active_run may drop when the registry is full.
bool is_finished_status(ActiveRunStatus s) noexcept {
    return s == ActiveRunStatus::Stopped || s == ActiveRunStatus::Succeeded ||
           s == ActiveRunStatus::Failed || s == ActiveRunStatus::NeedsReview;
}

std::uint64_t utc_now_ms() noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value,
    // so it becomes 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ActiveRun new_active_run(std::string run_id, std::string table_id,
                         std::optional<std::string> field_id, bool list_import, std::string label,
                         std::uint64_t now_ms) {
    ActiveRun run;
    run.run_id = std::move(run_id);
    run.table_id = std::move(table_id);
    run.field_id = std::move(field_id);
    run.list_import = list_import;
    run.label = std::move(label);
    run.updated_at_utc_ms = now_ms;
    return run;
}

// Adds a run, or replaces the entry with the same id. It fails if another active run has the same
// target, or if the registry is full and holds no finished run to drop.
std::expected<void, model::StorageError> ActiveRunRegistry::register_active_run(ActiveRun run) {
    {
        std::lock_guard lock(mutex_);
        auto same = runs_.find(run.run_id);
        // A stop may arrive before the run is registered again under its id. Carrying the status
        // and reason over keeps that stop from being lost when the entry is replaced.
        if (same != runs_.end() && same->second.status == ActiveRunStatus::Stopping) {
            run.status = ActiveRunStatus::Stopping;
            run.stop_reason = same->second.stop_reason;
        }
        // The run's own id is skipped, otherwise registering it again would conflict with its
        // earlier entry.
        for (const auto& [id, other] : runs_)
            if (id != run.run_id && same_target(other, run) && is_active_status(other.status))
                return std::unexpected(model::StorageError::invalid_value("run already active"));
        // Replacing an existing id needs no room, so this applies to new ids. The finished run
        // with the oldest update time goes first.
        if (same == runs_.end() && runs_.size() >= kActiveRunCapacity) {
            auto oldest = runs_.end();
            for (auto it = runs_.begin(); it != runs_.end(); ++it) {
                if (!is_finished_status(it->second.status)) continue;
                // Map order is run id order, so a strict comparison keeps the smaller id on ties.
                if (oldest == runs_.end() ||
                    it->second.updated_at_utc_ms < oldest->second.updated_at_utc_ms)
                    oldest = it;
            }
            if (oldest == runs_.end())
                return std::unexpected(model::StorageError::invalid_value("active runs"));
            runs_.erase(oldest);
        }
        // The key is a separate copy because the run, with its run_id inside, is moved in the same
        // call.
        std::string id = run.run_id;
        runs_.insert_or_assign(std::move(id), std::move(run));
    }
    changed_.notify_all();
    return {};
}

// Sets the status without looking at the old one, so it also replaces Stopping. That is how a
// stopping run reaches its final status.
void ActiveRunRegistry::set_active_run_status(std::string_view run_id, ActiveRunStatus status) {
    update(run_id, [&](ActiveRun& run) { run.status = status; });
}

// With 80 records queued and 20 already settled, the total is 100 and 20 are complete, so a
// resumed run does not start its count from zero.
void ActiveRunRegistry::start_active_run_progress(std::string_view run_id,
                                                  const std::vector<std::string>& queued_record_ids,
                                                  std::uint64_t settled) {
    std::set<std::string, std::less<>> pending(queued_record_ids.begin(), queued_record_ids.end());
    update(run_id, [&](ActiveRun& run) {
        // A stop requested before the work began stays in force.
        if (run.status != ActiveRunStatus::Stopping) run.status = ActiveRunStatus::Running;
        const std::uint64_t queued = queued_record_ids.size();
        const std::uint64_t sum = queued + settled;
        // A sum smaller than one of its parts has wrapped around. In that case, or above the
        // 32-bit range, the total is marked unknown instead of showing a wrong number.
        if (sum >= queued && sum <= std::numeric_limits<std::uint32_t>::max())
            run.total = static_cast<std::uint32_t>(sum);
        else
            run.total.reset();
        run.complete = saturating_u32(settled);
        run.pending_records = std::move(pending);
    });
}

void ActiveRunRegistry::set_active_run_stop_reason(std::string_view run_id, std::string reason) {
    update(run_id, [&](ActiveRun& run) {
        // Once a run is stopping, the reason given with the stop is kept.
        if (run.status != ActiveRunStatus::Stopping) run.stop_reason = std::move(reason);
    });
}

bool ActiveRunRegistry::is_stop_requested(std::string_view run_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    return it != runs_.end() && it->second.status == ActiveRunStatus::Stopping;
}

// The caller must hold mutex_ and notify waiters after releasing it if this returns true.
// Repeating a stop with the same reason changes nothing, while a new reason replaces the old one
// and refreshes the update time.
bool ActiveRunRegistry::stop_locked(std::string_view run_id, std::string_view reason) {
    auto it = runs_.find(run_id);
    if (it == runs_.end() || !is_active_status(it->second.status)) return false;
    if (it->second.status == ActiveRunStatus::Stopping && it->second.stop_reason == reason)
        return false;
    it->second.status = ActiveRunStatus::Stopping;
    it->second.stop_reason = std::string(reason);
    it->second.updated_at_utc_ms = clock_();
    return true;
}

bool ActiveRunRegistry::stop_active_run(std::string_view run_id, std::string_view reason) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = stop_locked(run_id, reason);
    }
    if (changed) changed_.notify_all();
    return changed;
}

// The count grows by the length of the list, so an id listed twice counts twice but leaves the
// pending set once. Callers should pass a record once, when it settles.
void ActiveRunRegistry::note_settled_records(std::string_view run_id,
                                             const std::vector<std::string>& record_ids) {
    update(run_id, [&](ActiveRun& run) {
        run.complete = saturating_u32(std::uint64_t{run.complete} + record_ids.size());
        if (run.pending_records)
            for (const auto& id : record_ids)
                if (auto it = run.pending_records->find(id); it != run.pending_records->end())
                    run.pending_records->erase(it);
    });
}

// Resets the set to absent, which is not the same as empty. check_upstream_guard then treats the
// run as touching every row, while includes_record no longer matches it.
void ActiveRunRegistry::clear_pending_records(std::string_view run_id) {
    update(run_id, [](ActiveRun& run) { run.pending_records.reset(); });
}

std::optional<ActiveRun> ActiveRunRegistry::find(std::string_view run_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return std::nullopt;
    return snapshot_active_run(it->second);
}

std::vector<ActiveRun> ActiveRunRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<ActiveRun> out;
    out.reserve(runs_.size());
    for (const auto& [id, run] : runs_) out.push_back(snapshot_active_run(run));
    return out;
}

// The stored status takes precedence over one derived from runs until clear_table_status removes
// it. The local flag is set whatever the caller passed.
void ActiveRunRegistry::set_table_status(std::string table_id, TableRunStatus status) {
    status.local = true;
    std::lock_guard lock(mutex_);
    statuses_.insert_or_assign(std::move(table_id), std::move(status));
}

void ActiveRunRegistry::clear_table_status(std::string_view table_id) {
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(table_id); it != statuses_.end()) statuses_.erase(it);
}

// Swaps in an empty list under the lock, so a request is handed out once and those arriving later
// wait for the next call.
std::vector<RunStopRequest> ActiveRunRegistry::take_stop_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(stops_, {});
}

std::optional<TableRunStatus> ActiveRunRegistry::table_status(std::string_view table_id) const {
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(table_id); it != statuses_.end()) return it->second;
    // Without a status the window set, the table's newest unfinished run stands for it, so the
    // status bar shows the engine's own runs (and their stop) too.
    const ActiveRun* newest = nullptr;
    for (const auto& [id, run] : runs_) {
        if (run.table_id != table_id) continue;
        if (run.status != ActiveRunStatus::Queued && run.status != ActiveRunStatus::Running &&
            run.status != ActiveRunStatus::Stopping)
            continue;
        // On equal update times the later entry wins, which is the larger run id because the map
        // is ordered by id.
        if (!newest || run.updated_at_utc_ms >= newest->updated_at_utc_ms) newest = &run;
    }
    if (!newest) return std::nullopt;
    TableRunStatus status;
    status.state = newest->status == ActiveRunStatus::Queued    ? RunStatusState::Starting
                   : newest->status == ActiveRunStatus::Stopping ? RunStatusState::Stopping
                                                                 : RunStatusState::Running;
    status.title = newest->label;
    status.run_id = newest->run_id;
    status.rows_done = newest->complete;
    // An unknown total is reported as 0, and rows_total_known tells it apart from a real total of
    // zero.
    status.rows_total = newest->total.value_or(0);
    status.rows_total_known = newest->total.has_value();
    return status;
}

// A match needs a pending set that still holds the record, so a row stops matching once
// note_settled_records removes it.
bool ActiveRunRegistry::includes_record(std::string_view table_id, std::string_view field_id,
                                        std::string_view record_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, run] : runs_)
        // A stalled run still owns its rows: the grid keeps showing them as being worked on.
        if (!run.list_import &&
            (is_active_status(run.status) || run.status == ActiveRunStatus::Stalled) &&
            run.table_id == table_id &&
            run.field_id == field_id && run.pending_records &&
            run.pending_records->contains(record_id))
            return true;
    return false;
}

// Updates the shown table status, the run and the request queue under one lock, so a reader sees
// either none or all of the changes.
void ActiveRunRegistry::request_stop(RunStopRequest request) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (request.kind == RunStopRequest::Kind::StopRun && !request.run_id.empty()) {
            // The table status the window set can name this run too, and table_status prefers it,
            // so it has to change along with the run.
            for (auto& [table, status] : statuses_)
                if (status.run_id == request.run_id && stoppable(status.state))
                    status.state = RunStatusState::Stopping;
            changed = stop_locked(request.run_id, "user");
        }
        // The request is queued even if no run in the registry changed. It is moved last because
        // the lines above still read its run id.
        stops_.push_back(std::move(request));
    }
    if (changed) changed_.notify_all();
}

// Stops the given run and the table's other active runs, and returns their ids with run_key first.
// That key is included even if the registry does not know it.
std::vector<std::string> ActiveRunRegistry::request_table_stop(std::string_view table_id,
                                                               const std::string& run_key,
                                                               const std::string& job_id) {
    std::vector<std::string> ids;
    if (!run_key.empty()) ids.push_back(run_key);
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : runs_)
            if (run.table_id == table_id && is_active_status(run.status) &&
                std::ranges::find(ids, id) == ids.end())
                ids.push_back(id);
    }
    // The lock is released by now because request_stop takes it again. The job id belongs to
    // run_key alone, so the other runs get an empty one.
    for (const auto& id : ids)
        request_stop(
            {RunStopRequest::Kind::StopRun, id, id == run_key ? job_id : std::string(), 0});
    return ids;
}

// Marks the run as Stopped in the registry and returns a result with the same outcome, so the two
// agree.
EnrichmentRunResult stopped_run_result(ActiveRunRegistry& registry, std::string_view run_id) {
    registry.set_active_run_status(run_id, ActiveRunStatus::Stopped);
    EnrichmentRunResult result;
    result.run_id = std::string(run_id);
    result.outcome = ActiveRunStatus::Stopped;
    return result;
}

// Replaces the registry for later lookups. Callers that already hold a shared pointer keep the old
// one alive until they let go.
void install_run_registry(std::shared_ptr<ActiveRunRegistry> registry) {
    std::lock_guard lock(slot_mutex());
    slot() = std::move(registry);
}

// Returns a copy of the pointer, so the slot's lock is released before the caller takes the
// registry's own lock.
std::shared_ptr<ActiveRunRegistry> installed_run_registry() {
    std::lock_guard lock(slot_mutex());
    return slot();
}

std::optional<TableRunStatus> find_table_run_status(std::string_view table_id) {
    auto registry = installed_run_registry();
    if (!registry) return std::nullopt;
    return registry->table_status(table_id);
}

bool run_includes_record(std::string_view table_id, std::string_view field_id,
                         std::string_view record_id) {
    auto registry = installed_run_registry();
    return registry && registry->includes_record(table_id, field_id, record_id);
}

// False means no registry is installed. True means the request was handed over, not that a run was
// found or has stopped.
bool request_run_stop(RunStopRequest request) {
    auto registry = installed_run_registry();
    if (!registry) return false;
    registry->request_stop(std::move(request));
    return true;
}

}  // namespace zevadev::desktop_runtime::enrichment
