// Moving the agent panel's chat tabs: to an index, and the active one a step left or right.
#include "state/agent_tabs.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

// Built fresh on each call, so a move made on one list cannot reach an expected list.
std::vector<AgentTabEntry> tabs(std::initializer_list<const char*> keys) {
    std::vector<AgentTabEntry> out;
    for (const char* k : keys) out.push_back({k});
    return out;
}

TEST(AgentTabs, ATabMovesToAnIndexWithinTheList) {
    struct Case {
        const char* key;
        std::size_t target;
        bool moved;
        std::vector<AgentTabEntry> after;
    };
    // The target is the index the tab holds after the move: "a" to 2 gives b, c, a. Index 3 equals
    // the list size and is refused, not taken as the end. A move to the tab's own index and an
    // unknown key also report false and leave the order alone.
    const Case cases[] = {
        {"a", 2, true, tabs({"b", "c", "a"})},  {"c", 0, true, tabs({"c", "a", "b"})},
        {"a", 3, false, tabs({"a", "b", "c"})}, {"b", 1, false, tabs({"a", "b", "c"})},
        {"x", 0, false, tabs({"a", "b", "c"})},
    };
    for (const auto& c : cases) {
        auto list = tabs({"a", "b", "c"});
        EXPECT_EQ(move_agent_tab(list, c.key, c.target), c.moved) << c.key << c.target;
        EXPECT_EQ(list, c.after) << c.key << c.target;
    }
}

TEST(AgentTabs, TheActiveTabStepsLeftOrRightUntilAnEnd) {
    auto list = tabs({"a", "b", "c"});
    const std::optional<std::string> b = "b", c = "c", gone = "x";
    EXPECT_TRUE(step_agent_tab(list, b, -1));
    EXPECT_EQ(list, tabs({"b", "a", "c"}));
    EXPECT_FALSE(step_agent_tab(list, b, -1)) << "already first";
    EXPECT_EQ(list, tabs({"b", "a", "c"}));
    EXPECT_FALSE(step_agent_tab(list, c, 1)) << "already last";
    EXPECT_FALSE(step_agent_tab(list, std::nullopt, 1)) << "no active tab";
    EXPECT_FALSE(step_agent_tab(list, gone, -1));
    // The step is an offset, not only a direction: "b" goes from index 0 to 0 + 2 = 2, the last
    // place.
    EXPECT_TRUE(step_agent_tab(list, b, 2));
    EXPECT_EQ(list, tabs({"a", "c", "b"}));
}

}  // namespace
}  // namespace zevadev::app
