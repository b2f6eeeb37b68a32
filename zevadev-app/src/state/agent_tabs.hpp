#pragma once

// The order of the agent panel's chat tabs: the Shell keeps the tabs in tab-strip order and the
// key of the active one; these move a tab within that list.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::app {

// One chat tab; its key is unique within the list. The chats themselves belong to the panel.
struct AgentTabEntry {
    std::string key;
    bool operator==(const AgentTabEntry&) const = default;
};

// Moves the first tab of that key to `target`; false (nothing changed) when there is no such
// tab, it is there already, or the target is past the last tab.
bool move_agent_tab(std::vector<AgentTabEntry>& tabs, std::string_view key, std::size_t target);

// Moves the active tab `delta` places; false when there is no active tab or it cannot move.
bool step_agent_tab(std::vector<AgentTabEntry>& tabs, const std::optional<std::string>& active,
                    int delta);

}  // namespace zevadev::app
