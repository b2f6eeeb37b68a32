#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

#include <algorithm>
#include <utility>

namespace zevadev::desktop_runtime::enrichment {

namespace {

// The slot of the installed registry has its own lock, so installing never waits on a lookup
// that holds the registry's lock.
std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<RunRegistry>& slot() {
    static std::shared_ptr<RunRegistry> registry;
    return registry;
}

bool stoppable(RunStatusState s) {
    return s == RunStatusState::Starting || s == RunStatusState::Running ||
           s == RunStatusState::Waiting || s == RunStatusState::WaitingWithReason;
}

}  // namespace

void RunRegistry::set_table_status(std::string table_id, TableRunStatus status) {
    status.local = true;
    std::lock_guard lock(mutex_);
    statuses_.insert_or_assign(std::move(table_id), std::move(status));
}

void RunRegistry::clear_table_status(std::string_view table_id) {
    std::lock_guard lock(mutex_);
    if (auto it = statuses_.find(table_id); it != statuses_.end()) statuses_.erase(it);
}

void RunRegistry::add_active_run(ActiveRun run) {
    std::lock_guard lock(mutex_);
    std::string id = run.run_id;
    runs_.insert_or_assign(std::move(id), std::move(run));
}

void RunRegistry::remove_active_run(std::string_view run_id) {
    std::lock_guard lock(mutex_);
    if (auto it = runs_.find(run_id); it != runs_.end()) runs_.erase(it);
}

std::vector<RunStopRequest> RunRegistry::take_stop_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(stops_, {});
}

std::optional<TableRunStatus> RunRegistry::table_status(std::string_view table_id) const {
    std::lock_guard lock(mutex_);
    auto it = statuses_.find(table_id);
    if (it == statuses_.end()) return std::nullopt;
    return it->second;
}

bool RunRegistry::includes_record(std::string_view table_id, std::string_view field_id,
                                  std::string_view record_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, run] : runs_)
        if (run.table_id == table_id && run.field_id == field_id &&
            run.record_ids.contains(record_id))
            return true;
    return false;
}

void RunRegistry::request_stop(RunStopRequest request) {
    std::lock_guard lock(mutex_);
    if (request.kind == RunStopRequest::Kind::StopRun && !request.run_id.empty())
        for (auto& [table, status] : statuses_)
            if (status.run_id == request.run_id && stoppable(status.state))
                status.state = RunStatusState::Stopping;
    stops_.push_back(std::move(request));
}

std::vector<std::string> RunRegistry::request_table_stop(std::string_view table_id,
                                                         const std::string& run_key,
                                                         const std::string& job_id) {
    std::vector<std::string> ids;
    if (!run_key.empty()) ids.push_back(run_key);
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : runs_)
            if (run.table_id == table_id && std::ranges::find(ids, id) == ids.end())
                ids.push_back(id);
    }
    for (const auto& id : ids)
        request_stop({RunStopRequest::Kind::StopRun, id, id == run_key ? job_id : std::string(),
                      0});
    return ids;
}

void install_run_registry(std::shared_ptr<RunRegistry> registry) {
    std::lock_guard lock(slot_mutex());
    slot() = std::move(registry);
}

std::shared_ptr<RunRegistry> installed_run_registry() {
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

bool request_run_stop(RunStopRequest request) {
    auto registry = installed_run_registry();
    if (!registry) return false;
    registry->request_stop(std::move(request));
    return true;
}

}  // namespace zevadev::desktop_runtime::enrichment
