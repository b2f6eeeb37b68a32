// The end of a cell edit's save in the shell over a real workspace: the table's banner, the
// history refresh and the reload follow the answer; typed cells reach the status bar's commit.
#include <gtest/gtest.h>

#include "shell/edit/grid_editing.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

class FinishCellEdit : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        const auto ids = make_tables({"Leads"});
        {
            desktop_runtime::AccessState access;
            auto opened = open_local_workspace(folder_, access);
            ASSERT_TRUE(opened);
            const desktop_runtime::WorkspaceConnection connection =
                desktop_runtime::LocalConnection{opened->workspace,
                                                 std::make_shared<desktop_runtime::AccessState>()};
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(desktop_runtime::add_row_command(connection, ids[0], {}));
        }
        open();
    }
    void type_cell(std::size_t row, const std::string& text) {
        change([&](Shell& s) {
            s.grid->update([&](GridView& g, ui::EntityContext&) {
                g.select_cell(row, 0);
                h_->window().focus(g.focus_handle());
            });
        });
        ASSERT_TRUE(h_->keystroke("enter"));
        settle();
        h_->type(text);
        ASSERT_TRUE(h_->keystroke("enter"));
        settle();
    }
    std::optional<std::string> shown_commit() {
        return shell_.read([](const Shell& s) { return s.latest_commit_short_id; });
    }
    std::optional<std::string> banner() {
        return shell_.read([](const Shell& s) { return s.table_error; });
    }
};

TEST_F(FinishCellEdit, TheBannerRefreshAndReloadFollowTheAnswer) {
    struct Case {
        const char* name;
        CellEditAnswer answer;
        std::optional<std::string> banner;
        bool refreshed;
        bool reloaded;
    };
    const Case cases[] = {
        {"a failure under the shown table",
         {"Disk full.", 5, 5, false},
         "Disk full.",
         false,
         false},
        {"a failure once another table is shown still tells",
         {"Disk full.", 4, 5, false},
         "Couldn't save a change: Disk full.",
         false,
         false},
        {"a failure asks for no reload", {"Disk full.", 5, 5, true}, "Disk full.", false, false},
        {"a save clears the banner", {std::nullopt, 5, 5, false}, std::nullopt, true, false},
        {"a save for a table left keeps the new table's banner",
         {std::nullopt, 4, 5, false},
         "earlier",
         true,
         false},
        {"a save that changed the table reads it again",
         {std::nullopt, 5, 5, true},
         std::nullopt,
         true,
         true},
    };
    for (const auto& c : cases) {
        change([&](Shell& s) {
            s.table_error = "earlier";
            const auto history = s.history_generation;
            const auto load = s.load_generation;
            finish_cell_edit(s, c.answer, h_->app());
            EXPECT_EQ(s.table_error, c.banner) << c.name;
            EXPECT_EQ(s.history_generation > history, c.refreshed) << c.name;
            EXPECT_EQ(s.load_generation > load, c.reloaded) << c.name;
        });
    }
}

TEST_F(FinishCellEdit, AnAnswerAfterTheGridWentIsDropped) {
    change([&](Shell& s) {
        release_grid(s);
        s.table_error = "earlier";
        const auto history = s.history_generation;
        finish_cell_edit(s, {std::nullopt, 1, 1, true}, h_->app());
        EXPECT_EQ(s.table_error, "earlier");
        EXPECT_EQ(s.history_generation, history);
    });
}

TEST_F(FinishCellEdit, ATypedCellReachesTheStatusBarAndAFailedOneTheBanner) {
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
    type_cell(1, "Grace");
    EXPECT_EQ(banner(), "Workspace access is unavailable.");
    EXPECT_EQ(shown_commit(), after);
}

}  // namespace
}  // namespace zevadev::app
