// Leaving an open cell edit with the pointer, in a shell window over a real local workspace: the
// edit is saved as Tab would save it, the pressed cell takes the cursor, and opening the editor
// moves no row under the pointer.
#include <gtest/gtest.h>

#include "shell/edit/grid_editing.hpp"
#include "shell/grid_shell_fixture.hpp"

namespace zevadev::app {
namespace {

using GridClickAwayTest = GridShellTest;

TEST_F(GridClickAwayTest, AClickOnAnotherCellSavesTheEditAndSelectsThatCell) {
    make_table(3);
    open();
    click_cell(0);
    const auto row_one_before = h_->find("row:1")->bounds;
    h_->type("43");
    settle();
    ASSERT_TRUE(h_->find("cell-editor"));
    EXPECT_EQ(h_->find("row:1")->bounds, row_one_before) << "the editor moves no row";

    click_cell(1);
    EXPECT_FALSE(h_->find("cell-editor")) << "the edit is saved and its editor closed";
    expect_values({"43", "", ""}, "saved by the click");
    auto cursor = with_grid([](GridDelegate& d) { return d.cursor; });
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->first, 1u) << "the clicked cell has the cursor";

    // The keys work on from the clicked cell.
    key("down");
    cursor = with_grid([](GridDelegate& d) { return d.cursor; });
    EXPECT_EQ(cursor->first, 2u);
    h_->type("x");
    settle();
    key("escape");
    expect_values({"43", "", ""}, "Escape throws away only the new edit");
}

TEST_F(GridClickAwayTest, AClickOutsideTheGridSavesTheEditAndLeavesTheFocusWhereItWent) {
    make_table(1);
    open();
    click_cell(0);
    h_->type("7");
    settle();
    // The press on the sidebar's table row lands outside the grid; its rename takes the focus.
    ASSERT_TRUE(h_->click("table:0", ui::MouseButton::Right));
    settle();
    expect_values({"7"}, "saved by the press");
    ASSERT_TRUE(h_->click("table-rename"));
    settle();
    ASSERT_TRUE(h_->find("table-rename-input"));
    EXPECT_TRUE(h_->find("table-rename-input")->focused) << "the finished write takes no focus back";
}

TEST_F(GridClickAwayTest, AClickInsideTheEditorKeepsItOpen) {
    make_table(1);
    open();
    click_cell(0);
    h_->type("4");
    settle();
    ASSERT_TRUE(h_->click("cell-editor-field"));
    settle();
    EXPECT_TRUE(h_->find("cell-editor"));
    expect_values({""}, "nothing is written yet");
    key("enter");
    expect_values({"4"}, "Enter saves it");
}

}  // namespace
}  // namespace zevadev::app
