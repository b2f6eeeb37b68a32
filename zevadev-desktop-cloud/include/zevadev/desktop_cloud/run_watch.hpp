#pragma once

// The watch of the open workspace's cloud runs as the window reads it: the last known status of
// the cloud run on each table, cached so that a read never waits on the network. The cloud job
// poller fills it; the status bar asks it on every frame.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

namespace zevadev::desktop_cloud {

class CloudRunWatch {
public:
    // Replaces the table's cached status; the local flag is cleared, since a cloud run never
    // runs in this process.
    void put_status(std::string table_id, desktop_runtime::enrichment::TableRunStatus status);
    void clear_status(std::string_view table_id);
    std::optional<desktop_runtime::enrichment::TableRunStatus> status(
        std::string_view table_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, desktop_runtime::enrichment::TableRunStatus, std::less<>> statuses_;
};

// The cached status of the cloud run on the table (local flag clear), or none.
std::optional<desktop_runtime::enrichment::TableRunStatus> cloud_run_watch_status(
    const CloudRunWatch& watch, std::string_view table_id);

}  // namespace zevadev::desktop_cloud
