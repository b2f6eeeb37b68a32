#include "zevadev/desktop_runtime/services/run_engine.hpp"

#include <algorithm>
#include <utility>

namespace zevadev::desktop_runtime {

std::optional<RunRecord> snapshot_run_record(RunEngineState& state, std::string_view run_id) {
    std::lock_guard lock(state.table_mutex);
    auto it = state.run_table.find(std::string(run_id));
    if (it == state.run_table.end()) return std::nullopt;
    return it->second;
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
    targets.insert(std::string(run_id));
    std::lock_guard lock(state.table_mutex);
    for (const auto& id : targets) {
        auto it = state.run_table.find(id);
        if (it == state.run_table.end()) continue;
        const auto s = std::to_underlying(it->second.state);
        if (s == 0 || s == 1 || s == 2 || s == 7) {
            it->second.state = RunState::StopRequested;
            it->second.stop_reason = std::string(reason);
        }
    }
}

void remove_run_group(RunEngineState& state, const std::vector<std::string>& run_ids) {
    std::lock_guard lock(state.groups_mutex);
    std::erase(state.run_groups, run_ids);
}

}  // namespace zevadev::desktop_runtime
