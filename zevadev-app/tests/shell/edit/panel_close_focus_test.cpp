// Closing a panel beside the grid gives the keys back to the grid: the arrows move the cursor
// and typing edits the cell, with no click on the grid first.
#include <gtest/gtest.h>

#include "shell/grid_shell_fixture.hpp"

namespace zevadev::app {
namespace {

using PanelCloseFocusTest = GridShellTest;

TEST_F(PanelCloseFocusTest, TheGridTakesTheKeysAfterAPanelCloses) {
    struct Case {
        const char* name;
        const char* open;
        const char* panel;
        const char* close;
    };
    for (const auto& c :
         {Case{"history by its close button", "history", "history-rail", "history-close"},
          Case{"history by its top bar button", "history", "history-rail", "history"},
          Case{"record view", "row-expand", "record-view", "record-view-close"}}) {
        SCOPED_TRACE(c.name);
        make_table(3);
        open();
        click_cell(0);
        ASSERT_TRUE(h_->click(c.open));
        settle();
        ASSERT_TRUE(h_->find(c.panel));
        ASSERT_TRUE(h_->click(c.close));
        settle();
        ASSERT_FALSE(h_->find(c.panel));

        const auto before = with_grid([](GridDelegate& d) { return d.cursor; });
        ASSERT_TRUE(before);
        key("down");
        const auto after = with_grid([](GridDelegate& d) { return d.cursor; });
        ASSERT_TRUE(after);
        EXPECT_EQ(after->first, before->first + 1) << "the arrow moves the cursor";
        h_->type("k");
        settle();
        EXPECT_TRUE(h_->find("cell-editor")) << "typing edits the cell";
        key("escape");
    }
}

}  // namespace
}  // namespace zevadev::app
