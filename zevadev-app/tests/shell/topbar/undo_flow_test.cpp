// Undo and redo as a user meets them in a shell window over a real local workspace: cells typed
// in, cleared with Delete, undone and redone with the keys and the top bar's buttons, the values
// checked on screen and in the store at every step.
#include <gtest/gtest.h>

#include "shell/grid_shell_fixture.hpp"

namespace zevadev::app {
namespace {

using UndoFlowTest = GridShellTest;

TEST_F(UndoFlowTest, TypeUndoRedoClearAndUndoGiveTheRightValuesAtEveryStep) {
    make_table(3);
    open();
    click_cell(0);
    // Enter saves the cell and moves the cursor one row down.
    for (const char* word : {"one", "two", "three"}) {
        h_->type(word);
        settle();
        key("enter");
    }
    expect_values({"one", "two", "three"}, "typed");

    key("secondary-z");
    expect_values({"one", "two", ""}, "first undo");
    EXPECT_TRUE(enabled("table-redo"));
    key("secondary-z");
    expect_values({"one", "", ""}, "second undo");
    key("secondary-z");
    expect_values({"", "", ""}, "third undo");

    // Only the most recent undo can be redone: once it is, Redo has nothing left.
    key("secondary-shift-z");
    expect_values({"one", "", ""}, "redo");
    EXPECT_FALSE(enabled("table-redo"));
    EXPECT_TRUE(enabled("table-undo"));
    key("secondary-shift-z");
    expect_values({"one", "", ""}, "redo pressed again");

    click_cell(0);
    key("delete");
    expect_values({"", "", ""}, "cleared");
    EXPECT_FALSE(enabled("table-redo")) << "a new change leaves nothing to redo";
    key("secondary-z");
    expect_values({"one", "", ""}, "the clear undone");
}

TEST_F(UndoFlowTest, UndoAfterADeleteKeyClearBringsBackTheValueBeforeTheClear) {
    make_table(1);
    open();
    click_cell(0);
    h_->type("42");
    settle();
    key("enter");
    click_cell(0);
    h_->type("43");
    settle();
    key("enter");
    click_cell(0);
    key("delete");
    expect_values({""}, "cleared");
    key("secondary-z");
    expect_values({"43"}, "undo brings back the value before the clear");
    key("secondary-shift-z");
    expect_values({""}, "redo clears it again");
}

TEST_F(UndoFlowTest, ABooleanToggleIsTheNewestChangeToUndo) {
    make_table(1, true);
    open();
    std::size_t done = 0;
    with_grid([&](GridDelegate& d) {
        for (std::size_t f = 0; f < d.loaded_table->fields.size(); ++f)
            if (d.loaded_table->fields[f].label == "Done") done = f;
        return 0;
    });
    const std::string box = "bool-0-" + std::to_string(done);
    ASSERT_TRUE(h_->click(box));
    settle();
    ASSERT_TRUE(h_->find(box));
    EXPECT_TRUE(h_->find(box)->checked);
    key("secondary-z");
    ASSERT_TRUE(h_->find(box)) << "Undo takes back the toggle, not the field's addition";
    EXPECT_FALSE(h_->find(box)->checked);
    EXPECT_FALSE(h_->find("confirm"));
    EXPECT_TRUE(enabled("table-redo"));
}

}  // namespace
}  // namespace zevadev::app
