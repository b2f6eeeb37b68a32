/*
 * Reorders the chat tab list in place. A relative step becomes an absolute index, which
 * move_agent_tab checks and applies.
 */
#include "state/agent_tabs.hpp"

#include <algorithm>

namespace zevadev::app {

bool move_agent_tab(std::vector<AgentTabEntry>& tabs, std::string_view key, std::size_t target) {
    const auto it = std::find_if(tabs.begin(), tabs.end(),
                                 [&](const AgentTabEntry& e) { return e.key == key; });
    if (it == tabs.end()) return false;
    const auto from = static_cast<std::size_t>(it - tabs.begin());
    if (from == target || target >= tabs.size()) return false;
    AgentTabEntry moved = std::move(*it);
    tabs.erase(it);
    // The target is an index into the list after the erase: moving A in A, B, C to 2 gives B, C,
    // A.
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    return true;
}

bool step_agent_tab(std::vector<AgentTabEntry>& tabs, const std::optional<std::string>& active,
                    int delta) {
    if (!active) return false;
    const auto it = std::find_if(tabs.begin(), tabs.end(),
                                 [&](const AgentTabEntry& e) { return e.key == *active; });
    if (it == tabs.end()) return false;
    const long target = (it - tabs.begin()) + delta;
    // A negative index must stop here, since the cast to size_t would make it huge; move_agent_tab
    // checks the upper end.
    if (target < 0) return false;
    return move_agent_tab(tabs, *active, static_cast<std::size_t>(target));
}

}  // namespace zevadev::app
