// Tab keys in their file form, the display order of the tab strip and the saved order after a
// move.
#include "shell/chrome/tab_order.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

// Short builders that keep the case tables below readable: T makes a table's tab key from its id,
// S a surface's key from its code.
TabKey T(const char* id) { return TabKey::table(id); }
TabKey S(std::uint8_t code) { return TabKey::of_surface(code); }

// Reading is strict. A table key needs an id after the colon, surface names are matched by exact
// case, and the table surface is refused because tables have keys of their own.
TEST(TabKeys, FileFormReadsOnlyWhatItWrites) {
    struct Case {
        const char* text;
        std::optional<TabKey> key;
    };
    const Case cases[] = {
        {"table:t1", T("t1")},
        {"table:", std::nullopt},
        {"superior:dashboards", S(3)},
        {"superior:version_control", S(4)},
        {"superior:table", std::nullopt},
        {"superior:Settings", std::nullopt},
        {"settings", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_tab_key(c.text), c.key) << c.text;
        if (c.key) {
            // Accepted text must come back unchanged, so saving a file that was just read does not
            // alter its keys.
            EXPECT_EQ(tab_key_text(*c.key), c.text);
        }
    }
}

// Two steps make the strip: natural_tabs lists the open tabs in their built-in order, then
// ordered_tabs moves those with a saved place to the front. Saved keys whose tab is not open are
// passed over.
TEST(TabOrder, DisplayOrderFollowsTheSavedOrderThenTheNaturalOne) {
    const std::vector<std::string> list = {"a", "b", "c"};
    struct Case {
        const char* name;
        std::vector<std::string> table_tabs;
        std::vector<std::uint8_t> surfaces;
        std::vector<TabKey> saved;
        std::vector<TabKey> shown;
    };
    // In the third case the natural order is a, c, surface 1. The saved order picks surface 1,
    // skips b, picks c, and the unsaved a follows. Surfaces without a saved place come as 4, 1, 5,
    // 3, whatever order they were opened in.
    const Case cases[] = {
        {"opened b then a: list order", {"b", "a"}, {}, {}, {T("a"), T("b")}},
        {"surfaces in their fixed order",
         {"a"},
         {3, 5, 1, 4},
         {},
         {T("a"), S(4), S(1), S(5), S(3)}},
        {"saved keys first, absent ones skipped",
         {"a", "c"},
         {1},
         {S(1), T("b"), T("c")},
         {S(1), T("c"), T("a")}},
        {"a deleted table's tab is no candidate", {"gone", "b"}, {}, {T("gone")}, {T("b")}},
        {"no table list: only surfaces", {}, {2}, {T("a")}, {S(2)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordered_tabs(c.saved, natural_tabs(list, c.table_tabs, c.surfaces)), c.shown)
            << c.name;
}

// The new saved order is the whole displayed strip after the move, followed by saved keys that are
// not on display. No result means there is nothing to save.
TEST(TabOrder, MoveRewritesTheSavedOrderAndKeepsAbsentKeysAtTheEnd) {
    const std::vector<TabKey> display = {T("a"), T("b"), T("c")};
    struct Case {
        const char* name;
        std::vector<TabKey> saved;
        std::size_t from, to;
        std::optional<std::vector<TabKey>> result;
    };
    // In the third case the strip a, b, c with 1 moved to 0 becomes b, a, c. The saved x is not
    // displayed, so it goes to the end rather than being lost. Position 3 is one past the last tab
    // and is refused.
    const Case cases[] = {
        {"first to last", {}, 0, 2, std::vector{T("b"), T("c"), T("a")}},
        {"last to first", {}, 2, 0, std::vector{T("c"), T("a"), T("b")}},
        {"closed tab keeps its saved place at the end",
         {T("x"), T("a")},
         1,
         0,
         std::vector{T("b"), T("a"), T("c"), T("x")}},
        {"same place", {}, 1, 1, std::nullopt},
        {"outside the list", {}, 0, 3, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moved_tab_order(c.saved, display, c.from, c.to), c.result) << c.name;
}

// The step runs over the tabbed tables in list order, not in the order they were opened, and the
// answer is an index into the full table list.
TEST(TabOrder, CyclingTableTabsFollowsTheTableListAndWraps) {
    const std::vector<std::string> list = {"A", "B", "C"};
    struct Case {
        const char* name;
        std::vector<std::string> tabs;  // in the order they were opened
        std::size_t active;
        int step;
        std::optional<std::size_t> target;
    };
    // With tabs on A and C, a step forward from C (index 2) wraps to A (0), and one from A passes
    // over B to C (2). If the active B has no tab, the step counts from A, so it lands on C. With
    // a single tab there is nowhere to go.
    const Case cases[] = {
        {"next wraps from C to A", {"C", "A"}, 2, 1, 0},
        {"previous from C is A as well", {"C", "A"}, 2, -1, 0},
        {"next from A skips the untabbed B", {"C", "A"}, 0, 1, 2},
        {"all three, backwards from A", {"B", "C", "A"}, 0, -1, 2},
        {"a single tab stays", {"B"}, 1, 1, std::nullopt},
        {"no tabs", {}, 0, 1, std::nullopt},
        {"an untabbed active table starts from the first tab", {"A", "C"}, 1, 1, 2},
        {"an active index past the list", {"A"}, 7, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table_tab_cycle_target(list, c.tabs, c.active, c.step), c.target) << c.name;
}

}  // namespace
}  // namespace zevadev::app
