// The end of a cell edit's save in the shell over a real workspace: the table's banner and the
// history refresh follow the answer; typed cells reach the status bar's commit.
#include <gtest/gtest.h>

#include "shell/edit/grid_editing.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

// Opens a workspace whose table has two rows. Both readers take their value from the shell's
// state, not from the drawn text, so they can tell an absent banner from an empty one.
class FinishCellEdit : public ShellFrameTest {
protected:
    // The base set-up runs first because the calls after it use what it prepares. The rows are
    // added before open(), so the shell starts with them.
    void SetUp() override {
        ShellFrameTest::SetUp();
        const auto ids = make_tables({"Leads"});
        add_rows(ids[0], 2);
        open();
    }
    std::optional<std::string> shown_commit() {
        return shell_.read([](const Shell& s) { return s.latest_commit_short_id; });
    }
    std::optional<std::string> banner() {
        return shell_.read([](const Shell& s) { return s.table_error; });
    }
};

TEST_F(FinishCellEdit, TheBannerAndTheRefreshFollowTheAnswer) {
    // The two numbers of an answer are equal while the edited table is still shown, as in 5 and 5,
    // and differ once another has taken its place, as in 4 and 5.
    struct Case {
        const char* name;
        CellEditAnswer answer;
        std::optional<std::string> banner;
        bool refreshed;
    };
    // A failure is told in both situations, with a prefix when its table is no longer shown. A
    // success clears the banner of its own table alone, but refreshes the history either way.
    const Case cases[] = {
        {"a failure under the shown table", {"Disk full.", 5, 5}, "Disk full.", false},
        {"a failure once another table is shown still tells",
         {"Disk full.", 4, 5},
         "Couldn't save a change: Disk full.",
         false},
        {"a save clears the banner", {std::nullopt, 5, 5}, std::nullopt, true},
        {"a save for a table left keeps the new table's banner",
         {std::nullopt, 4, 5},
         "earlier",
         true},
    };
    for (const auto& c : cases) {
        // The banner is set again for each case so that none inherits the last result. The checks
        // run inside the same update, so they judge what the call itself changes, before any later
        // work.
        change([&](Shell& s) {
            s.table_error = "earlier";
            const auto history = s.history_generation;
            const auto load = s.load_generation;
            finish_cell_edit(s, c.answer, h_->app());
            EXPECT_EQ(s.table_error, c.banner) << c.name;
            EXPECT_EQ(s.history_generation > history, c.refreshed) << c.name;
            EXPECT_EQ(s.load_generation, load) << c.name << ": the table is not read again";
        });
    }
}

TEST_F(FinishCellEdit, AnAnswerAfterTheGridWentIsDropped) {
    change([&](Shell& s) {
        // With a grid, this successful answer would clear the banner and move the history on, as
        // in the cases above. Without one, both stay.
        release_grid(s);
        s.table_error = "earlier";
        const auto history = s.history_generation;
        finish_cell_edit(s, {std::nullopt, 1, 1}, h_->app());
        EXPECT_EQ(s.table_error, "earlier");
        EXPECT_EQ(s.history_generation, history);
    });
}

TEST_F(FinishCellEdit, ATypedCellReachesTheStatusBarAndAFailedOneTheBanner) {
    // The ids are compared by value further down, so both must be present before they are
    // dereferenced.
    const auto before = shown_commit();
    ASSERT_TRUE(before);
    change([](Shell& s) { s.table_error = "earlier"; });
    type_cell(0, "Ada");
    EXPECT_EQ(banner(), std::nullopt);
    const auto after = shown_commit();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before) << "the edit is the table's newest commit";
    EXPECT_EQ(text("status-commit"), *after);

    // A store that now belongs to a cloud instance refuses the local write.
    exec("UPDATE workspaces SET instance_id = 'inst_1'");
    // The second row is typed into after the store has changed underneath the open shell. The
    // refusal shows in the banner, and the commit id stays that of the first edit.
    type_cell(1, "Grace");
    EXPECT_EQ(banner(), "Workspace access is unavailable.");
    EXPECT_EQ(shown_commit(), after);
}

}  // namespace
}  // namespace zevadev::app
