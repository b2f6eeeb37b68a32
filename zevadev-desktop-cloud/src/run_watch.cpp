/*
 * Keeps the latest cloud run status of each table in a map under one mutex, so the thread that
 * reports a run and those that read it can differ. Readers get a copy, which later updates do not
 * touch.
 */
#include "zevadev/desktop_cloud/run_watch.hpp"

#include <utility>

namespace zevadev::desktop_cloud {

using desktop_runtime::enrichment::TableRunStatus;

void CloudRunWatch::put_status(std::string table_id, TableRunStatus status) {
    // Forced to false whatever the caller set, so a status from this watch cannot pass for a local
    // run.
    status.local = false;
    std::lock_guard lock(mutex_);
    statuses_.insert_or_assign(std::move(table_id), std::move(status));
}

void CloudRunWatch::clear_status(std::string_view table_id) {
    std::lock_guard lock(mutex_);
    // Clearing a table with no status does nothing. Lookup takes the view directly, and erasing by
    // iterator needs no second search.
    if (auto it = statuses_.find(table_id); it != statuses_.end()) statuses_.erase(it);
}

std::optional<TableRunStatus> CloudRunWatch::status(std::string_view table_id) const {
    std::lock_guard lock(mutex_);
    auto it = statuses_.find(table_id);
    if (it == statuses_.end()) return std::nullopt;
    return it->second;
}

std::optional<TableRunStatus> cloud_run_watch_status(const CloudRunWatch& watch,
                                                     std::string_view table_id) {
    return watch.status(table_id);
}

}  // namespace zevadev::desktop_cloud
