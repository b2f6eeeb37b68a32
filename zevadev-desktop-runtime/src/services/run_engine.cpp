/*
 * Looks up an active run and keeps the groups of runs that stop together, with groups_mutex held
 * wherever run_groups is read or changed.
 */
#include "zevadev/desktop_runtime/services/run_engine.hpp"

#include <algorithm>
#include <utility>

namespace zevadev::desktop_runtime {

std::optional<enrichment::ActiveRun> snapshot_run_record(RunEngineState& state,
                                                         std::string_view run_id) {
    return enrichment::find_active_run(*state.runs, run_id);
}

void stop_run_groups_with(RunEngineState& state, std::string_view run_id, std::string_view reason) {
    std::set<std::string> targets;
    {
        std::lock_guard lock(state.groups_mutex);
        for (const auto& group : state.run_groups) {
            if (std::find(group.begin(), group.end(), run_id) != group.end()) {
                targets.insert(group.begin(), group.end());
            }
        }
    }
    // A run that belongs to no group is still stopped, and the set stops a run shared by two
    // groups once.
    targets.insert(std::string(run_id));
    // The lock is already released here, so stop_active_run never runs under groups_mutex.
    for (const auto& id : targets) state.runs->stop_active_run(id, reason);
}

void remove_run_group(RunEngineState& state, const std::vector<std::string>& run_ids) {
    std::lock_guard lock(state.groups_mutex);
    // Erases the groups equal to run_ids element by element, so the same ids in another order
    // match nothing.
    std::erase(state.run_groups, run_ids);
}

}  // namespace zevadev::desktop_runtime
