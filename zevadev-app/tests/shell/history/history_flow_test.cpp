// A new user's way through history on the real store: cells typed, the rail's worded rows, undo
// and redo by keys, the filter, the version-control page with its search, date range and sort,
// and a version opened, restored and forked without rows.
#include <gtest/gtest.h>

#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

class HistoryFlow : public ShellFrameTest {
protected:
    void press(const std::string& id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
    void pick(const std::string& dropdown, int option) {
        press(dropdown);
        press(dropdown + "-option:" + std::to_string(option));
    }
    std::size_t listed() {
        return shell_.read([](const Shell& s) { return s.history.entries.size(); });
    }
    std::string commit_id() { return text("status-commit"); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& e : h_->find_prefix("history-title:")) out.push_back(e.text);
        return out;
    }
};

TEST_F(HistoryFlow, ANewUserTypesUndoesFiltersAndRestoresThroughHistory) {
    const auto ids = make_tables({"Leads"});
    add_rows(ids[0], 3);
    open();
    for (std::size_t r = 0; r < 3; ++r) type_cell(r, "Lead " + std::to_string(r + 1));

    // The rail: the three edits on top, worded, under today's header.
    press("history");
    ASSERT_EQ(listed(), 7u) << "created, three rows added, three cells edited";
    EXPECT_EQ(text("day-header:0"), "TODAY");
    const auto worded = titles();
    ASSERT_GE(worded.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(worded[i], "Update cell") << i;
    EXPECT_EQ(worded[3], "Add row");
    const std::string newest = commit_id();

    // Ctrl+Z twice, then redo once: the rail and the status bar's commit id follow.
    h_->keystroke("secondary-z");
    settle();
    const std::string after_one = commit_id();
    EXPECT_NE(after_one, newest);
    h_->keystroke("secondary-z");
    settle();
    EXPECT_NE(commit_id(), after_one);
    EXPECT_EQ(listed(), 9u) << "each undo is a change of its own";
    EXPECT_EQ(titles()[0], "Undid \"Update cell\"");
    h_->keystroke("secondary-shift-z");
    settle();
    EXPECT_EQ(listed(), 10u);
    EXPECT_EQ(titles()[0].rfind("Redid", 0), 0u) << titles()[0];

    // Filter by Action type: only row changes.
    press("history-filter");
    pick("history-filter-field-0", 1);
    press("history-filter-value-0");
    press("history-filter-0-rows");
    press("history-filter-value-0");
    press("history-filter-apply");
    EXPECT_EQ(listed(), 6u) << "three rows added, three cells edited";
    EXPECT_EQ(text("history-filter-badge"), "1");

    // The version-control page: its count in the status bar, search, last 30 days, sort by actor.
    press("version-control");
    ASSERT_TRUE(h_->find("version-control-page"));
    EXPECT_EQ(text("status-vc-count"), "10 changes");
    press("vc-search");
    h_->type("lead 2");
    settle();
    EXPECT_NE(text("status-vc-count"), "10 changes");
    press("vc-search-close");
    EXPECT_EQ(text("status-vc-count"), "10 changes");
    press("vc-date");
    press("vc-date-Last 30 days");
    EXPECT_EQ(text("status-vc-count"), "10 changes");
    press("vc-sort");
    pick("vc-sort-field-0", 2);
    press("vc-sort-apply");
    EXPECT_FALSE(h_->find("day-header:0")) << "no day headers unless sorted by time";

    // Open the version of the first typed cell, restore it, then fork a version without rows.
    press("version-control");
    press("history-filter");
    press("history-filter-clear");
    press("history-filter-apply");
    ASSERT_EQ(listed(), 10u);
    ASSERT_EQ(titles()[5], "Update cell");
    press("history-overflow:5");
    press("history-open-version");
    ASSERT_TRUE(h_->find("version-banner"));
    EXPECT_EQ(text("version-row:0"), "1Lead 1");
    EXPECT_EQ(text("version-row:1"), "2") << "the second cell was typed later";
    press("version-restore");
    press("ok");
    EXPECT_FALSE(h_->find("version-banner")) << "a restore closes the preview";
    EXPECT_EQ(listed(), 11u);
    EXPECT_EQ(titles()[0].rfind("Restore", 0), 0u) << titles()[0];

    press("history-overflow:1");
    press("history-fork");
    press("fork-rows-none");
    press("fork-submit");
    EXPECT_FALSE(h_->find("fork-dialog"));
    shell_.read([](const Shell& s) {
        EXPECT_EQ(s.open_workspace->tables.size(), 2u) << "the fork is a table of its own";
    });
    EXPECT_EQ(text("status-rows"), "0 / 0 rows");
}

}  // namespace
}  // namespace zevadev::app
