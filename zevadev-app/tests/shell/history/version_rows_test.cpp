// The rows of a version shown read-only: gutter numbers and colours, the cells a row shows,
// only the rows in view built, and the way back to the live table.
#include "shell/history/version_rows.hpp"

#include <gtest/gtest.h>

#include "shell/shell_window_fixture.hpp"

namespace zevadev::app {
namespace {

// Checks rows that are shorter than the width list, longer than it and empty. The number of cells
// is the smaller of the two counts: with five widths, rows of 3, 6, 0 and 1 values give 3, 5, 0
// and 1 cells.
TEST(VersionRows, GutterNumbersAlternateColoursAndCellsStopAtTheShorterList) {
    VersionPreview preview;
    preview.column_widths = {120, 80, 200, 90, 60};
    preview.rows = {{"Ada", "Byron", "ada@example.com"},
                    {"1", "2", "3", "4", "5", "6 beyond the widths"},
                    {},
                    {"x"}};
    const ui::Rgba border = ui::rgb(1, 2, 3);
    struct Case {
        std::size_t index;
        const char* number;
        ui::Rgba colour;
        std::size_t cells;
    } cases[] = {
        {0, "1", kVersionGutterOdd, 3},
        {1, "2", kVersionGutterEven, 5},
        {2, "3", kVersionGutterOdd, 0},
        {3, "4", kVersionGutterEven, 1},
    };
    for (const auto& c : cases) {
        const auto row = version_row(c.index, preview, border);
        // Child 0 is the gutter and cell k is child 1 + k, so an empty row still has one child.
        // The check must stop the test on failure, because the lines below index into the
        // children.
        ASSERT_EQ(row.children_ref().size(), 1 + c.cells) << c.index;
        const auto& gutter = row.children_ref()[0];
        EXPECT_EQ(gutter.text_content(), c.number);
        // The colour follows the number shown, not the index: index 0 shows "1" and takes the odd
        // colour.
        EXPECT_EQ(gutter.style_ref().text.color, c.colour) << c.index;
        EXPECT_EQ(gutter.style_ref().border_color, border);
        for (std::size_t k = 0; k < c.cells; ++k) {
            const auto& cell = row.children_ref()[1 + k];
            EXPECT_EQ(cell.text_content(), preview.rows[c.index][k]);
            EXPECT_EQ(cell.style_ref().width, ui::px(preview.column_widths[k]));
        }
    }
    // Keeps the four rows above and fills up to 1000 with one-cell rows, so index 999 is the last
    // valid one.
    preview.rows.resize(1000, {"later"});
    EXPECT_EQ(version_row(999, preview, border).children_ref()[0].text_content(), "1000")
        << "no thousands separator";
}

// Opens the shell with a 1000-row version already in place, far more than fit in view. The preview
// is set directly in the shell state, so no stored commit has to exist for "c_old".
class VersionRowsShell : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        ids_ = make_tables({"Leads"});
        open();
        change([&](Shell& s) {
            VersionPreview v;
            v.table_id = ids_[0];
            v.commit_id = "c_old";
            v.label = "abc1234";
            v.column_names = {"Name"};
            v.icons = {"text"};
            v.column_widths = {160};
            // The text counts from 1 like the gutter, so index 0 holds "row 1".
            for (int i = 0; i < 1000; ++i) v.rows.push_back({"row " + std::to_string(i + 1)});
            s.version_preview = std::move(v);
            s.history_panel_open = true;
        });
    }
    std::vector<std::string> ids_;
};

TEST_F(VersionRowsShell, OnlyRowsInViewAreBuiltAndBackShowsTheLiveTable) {
    ASSERT_TRUE(h_->find("version-row:0"));
    EXPECT_EQ(text("version-gutter:0"), "1");
    // The row's text is its gutter and its cells run together: "2" followed by "row 2".
    EXPECT_EQ(text("version-row:1"), "2row 2");
    EXPECT_FALSE(h_->find("version-row:100")) << "far below the view";

    // Scrolled down, the rows there are built and the first ones are not.
    for (int i = 0; i < 400 && !h_->find("version-row:600"); ++i) {
        // Each step moves 200 pixels and then settles, so the next lookup sees the rows built for
        // the new position. The limit of 400 steps ends the loop if the row does not appear, and
        // the check after it then fails.
        ASSERT_TRUE(h_->scroll("version-rows", {0, 200}));
        settle();
    }
    ASSERT_TRUE(h_->find("version-row:600"));
    EXPECT_FALSE(h_->find("version-row:0"));

    ASSERT_TRUE(h_->click("version-back"));
    settle();
    EXPECT_FALSE(h_->find("version-preview"));
    // Going back clears the preview and nothing else checked here: the history panel stays open
    // and the active table is still the one the version belonged to.
    shell_.read([&](const Shell& s) {
        EXPECT_FALSE(s.version_preview);
        EXPECT_TRUE(s.history_panel_open) << "the rail stays";
        EXPECT_EQ(s.active_table_entry()->id, ids_[0]);
    });
}

}  // namespace
}  // namespace zevadev::app
