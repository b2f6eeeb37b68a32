// Picking a table: the one way a table becomes the active one, with its tab, the table area
// shown again and the palette's recent entries.
#include <gtest/gtest.h>

#include "shell/shell_window_fixture.hpp"

namespace zevadev::app {
namespace {

// The list is bounded, newest first and free of repeats. An entry counts when it is a known kind
// followed by an id; others are ignored without an error.
TEST(RecentPaletteEntries, KeepsEightKnownKindsNewestFirstWithoutRepeats) {
    std::vector<std::string> recent;
    for (int i = 0; i < 9; ++i)
        remember_recent_palette_entry(recent, "nav.switch-table:t" + std::to_string(i));
    // Nine entries went in, t0 to t8, so t0 fell off the back and t1 is now the oldest.
    ASSERT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent.front(), "nav.switch-table:t8");
    EXPECT_EQ(recent.back(), "nav.switch-table:t1") << "the oldest dropped";
    remember_recent_palette_entry(recent, "nav.switch-table:t3");
    EXPECT_EQ(recent.front(), "nav.switch-table:t3");
    // Remembering an entry again moves it to the front and leaves no second copy further back.
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "nav.switch-table:t3"), 1);
    for (const char* kept : {"agent.open:chat_1", "settings.section:keys"}) {
        remember_recent_palette_entry(recent, kept);
        EXPECT_EQ(recent.front(), kept);
    }
    // The list is copied while full, so the comparison would also notice a refused entry that
    // pushed an old one out. The refused ones are an unknown kind, two kinds without an id, and an
    // empty string.
    const auto before = recent;
    for (const char* refused : {"table.run-column:f1", "nav.switch-table", "agent.open", ""})
        remember_recent_palette_entry(recent, refused);
    EXPECT_EQ(recent, before);
}

using SelectTableTest = ShellFrameTest;

// Goes through three picks: a new table, the table already shown, and a position that does not
// exist. The load generation tells whether a pick caused the rows to be read again.
TEST_F(SelectTableTest, PickingATableShowsItGivesItATabAndRemembersIt) {
    const auto ids = make_tables({"Leads", "Other"});
    open();
    // Copies the fields out as one tuple, so the checks work on a snapshot and not on a shell that
    // may change.
    const auto state = [&] {
        return shell_.read([](const Shell& s) {
            return std::tuple(s.active_table, s.active_surface, s.table_tabs,
                              s.recent_palette_entries, s.load_generation);
        });
    };
    change([&](Shell& s) { s.select_table(1, h_->app()); });
    auto [active, surface, tabs, recent, generation] = state();
    EXPECT_EQ(active, 1u);
    EXPECT_EQ(recent.front(), "nav.switch-table:" + ids[1]);
    EXPECT_NE(std::find(tabs.begin(), tabs.end(), ids[1]), tabs.end());

    // The table already shown: another surface closes, nothing is read again.
    change([&](Shell& s) {
        s.active_surface = kVersionControlSurface;
        s.select_table(0, h_->app());
        s.select_table(1, h_->app());
    });
    // Taken after the switch to table 0 and back, which may load. A later rise in this number can
    // then come just from picking the active table again.
    const auto reloads = std::get<4>(state());
    change([&](Shell& s) {
        s.active_surface = kVersionControlSurface;
        s.select_table(1, h_->app());
    });
    // Refills the variables of the first snapshot; values read before this line are out of date
    // once the shell has changed.
    std::tie(active, surface, tabs, recent, generation) = state();
    EXPECT_EQ(surface, kTableSurface);
    EXPECT_EQ(generation, reloads) << "not reloaded";
    // The picks so far were 1, 0, 1 and 1 again, which leaves two entries with table 1 in front.
    EXPECT_EQ(recent, (std::vector<std::string>{"nav.switch-table:" + ids[1],
                                                "nav.switch-table:" + ids[0]}));

    // A position outside the list only brings the table area back.
    change([&](Shell& s) {
        s.active_surface = kVersionControlSurface;
        s.select_table(7, h_->app());
    });
    std::tie(active, surface, tabs, recent, generation) = state();
    // Position 7 lies past the two tables, so the active table stays and no entry is added in
    // front.
    EXPECT_EQ(active, 1u);
    EXPECT_EQ(surface, kTableSurface);
    EXPECT_EQ(recent.front(), "nav.switch-table:" + ids[1]);
}

}  // namespace
}  // namespace zevadev::app
