// Clicks on the grid that select rather than edit, in a shell window over a real local
// workspace: a header click selects its column instead of the cell, and a right press on a cell
// selects it and says plainly that its menu is not built yet.
#include <gtest/gtest.h>

#include "shell/grid_shell_fixture.hpp"

namespace zevadev::app {
namespace {

using GridClicksTest = GridShellTest;

TEST_F(GridClicksTest, AHeaderClickSelectsTheColumnInsteadOfTheCell) {
    make_table(2);
    open();
    click_cell(1);
    EXPECT_EQ(text("status-selection"), "1 cell selected");
    const std::string header = "th:" + std::to_string(first_field());
    ASSERT_TRUE(h_->click(header));
    settle();
    EXPECT_TRUE(h_->find(header)->selected);
    EXPECT_FALSE(h_->find("cell-cursor")) << "the column selection replaces the cursor";
    EXPECT_FALSE(h_->find("status-selection"));
    // A cell click puts the cursor back.
    click_cell(0);
    EXPECT_EQ(text("status-selection"), "1 cell selected");
}

TEST_F(GridClicksTest, ARightPressOnACellSelectsItAndSaysItsMenuIsNotBuiltYet) {
    make_table(2);
    open();
    click_cell(1, ui::MouseButton::Right);
    auto entry = h_->find("cell-menu-unavailable");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, "A menu for cells isn't available in this version yet.");
    EXPECT_TRUE(entry->disabled);
    EXPECT_EQ(with_grid([](GridDelegate& d) { return d.cursor; }),
              (std::optional<std::pair<std::size_t, std::size_t>>{{1, 1}}));
    EXPECT_EQ(text("status-selection"), "1 cell selected");
    // A press beside it closes it and leaves nothing behind.
    click_cell(0);
    EXPECT_FALSE(h_->find("cell-menu-unavailable"));
    EXPECT_EQ(with_grid([](GridDelegate& d) { return d.cursor; }),
              (std::optional<std::pair<std::size_t, std::size_t>>{{0, 1}}));
}

}  // namespace
}  // namespace zevadev::app
