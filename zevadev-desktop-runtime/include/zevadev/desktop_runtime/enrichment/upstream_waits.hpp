#pragma once

// The gate between a run and the runs of the columns it reads (its upstream columns) on the same
// table: a row goes once every active upstream run has settled it (or never had it); the others
// stay queued while the run sleeps on the registry's change signal, showing which columns it
// waits for, for at most two hours.
//
// At most 1,024 queued ids are examined per pass under the registry lock; blocked ids rotate to
// the back of the queue, and while more than 1,024 are queued a pass repeats after at most 20 ms,
// so successive passes cover the whole queue.

#include <chrono>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime::enrichment {

using UpstreamSet = std::set<std::string, std::less<>>;
using FieldLabels = std::map<std::string, std::string, std::less<>>;
using RunQueue = std::deque<std::string>;

inline constexpr std::size_t kUpstreamPassSize = 1'024;
inline constexpr std::chrono::seconds kUpstreamPatience{7'200};

// Another active enrichment run of the same table filling a column of the upstream set.
bool is_upstream_run(std::string_view run_id, std::string_view table_id,
                     const UpstreamSet& upstream, const ActiveRun& entry);
// Those entries, in run id order.
std::vector<const ActiveRun*> collect_upstream_runs(const ActiveRunRegistry::Runs& runs,
                                                    std::string_view run_id,
                                                    std::string_view table_id,
                                                    const UpstreamSet& upstream);
// Their field ids, sorted, each once.
std::vector<std::string> upstream_field_ids(const ActiveRunRegistry::Runs& runs,
                                            std::string_view run_id, std::string_view table_id,
                                            const UpstreamSet& upstream);
// "Waiting for " and the labels joined with ", " (an id without a label shows as itself).
std::string waiting_for_label(const std::vector<std::string>& field_ids, const FieldLabels& labels);

// Replaces the run's pending set with every id of the queue.
void publish_pending_records(ActiveRunRegistry& registry, std::string_view run_id,
                             const RunQueue& queue);

// The ids free to send now (removed from `queue`), or none when the run was asked to stop.
// InvalidValue "run" when the run's entry is gone; InvalidValue "upstream run active" when no
// row became free within `patience`. While nothing is free a queued run's label shows what it
// waits for.
std::expected<std::optional<std::vector<std::string>>, model::StorageError> take_ready_records(
    ActiveRunRegistry& registry, std::string_view run_id, std::string_view table_id,
    const UpstreamSet& upstream, RunQueue& queue, const FieldLabels& labels,
    std::chrono::steady_clock::duration patience = kUpstreamPatience);
// The same; a queued run's label is cleared instead while it waits.
std::expected<std::optional<std::vector<std::string>>, model::StorageError>
take_ready_records_quiet(ActiveRunRegistry& registry, std::string_view run_id,
                         std::string_view table_id, const UpstreamSet& upstream, RunQueue& queue,
                         std::chrono::steady_clock::duration patience = kUpstreamPatience);

}  // namespace zevadev::desktop_runtime::enrichment
