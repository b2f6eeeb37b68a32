// The window's row and tab actions on the real store: select all rows, toggle and expand the
// row under the cursor (passed on without one), the agent tab moves, and undo kept to the
// table view.
#include <gtest/gtest.h>

#include <future>

#include "shell/edit/grid_side_panel.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/controls/filter_actions.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "table_flow_fixture.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {
namespace {

// Both helpers go through s.grid without a check, so the tests call them after open() has put a
// table in the window.
class ShellRowActionsTest : public TableFlowTest {
protected:
    // Nests three updates, shell to grid view to table, so that f gets the live GridDelegate and
    // may change it. The plain auto return type copies f's result, so a test can keep it after the
    // updates have ended.
    template <class F>
    auto on_grid(F f) {
        return shell_.update([&](Shell& s, ui::EntityContext&) {
            return s.grid->update([&](GridView& g, ui::EntityContext&) {
                return g.table().update([&](ui::Table& t, ui::EntityContext&) {
                    return f(t.delegate_as<GridDelegate>());
                });
            });
        });
    }
    // A record view counts as open when the grid's side panels hold a non-null pointer to it; the
    // pointer itself does not leave the update.
    bool record_view_open() {
        return shell_.update([](Shell& s, ui::EntityContext&) {
            return s.grid->update([](GridView& g, ui::EntityContext&) {
                return g.side_panels().record_view() != nullptr;
            });
        });
    }
};

TEST_F(ShellRowActionsTest, RowActionsActOnTheRowUnderTheCursor) {
    make_leads({"a", "b", "c"});
    open();
    EXPECT_FALSE(h_->dispatch("zevadev::ExpandRow")) << "no cell selected: passed on";
    EXPECT_FALSE(h_->dispatch("zevadev::ToggleRow"));

    ASSERT_TRUE(h_->dispatch("zevadev::SelectAllRows"));
    settle();
    EXPECT_EQ(on_grid([](GridDelegate& g) { return g.row_selection.checked_count(); }), 3u);
    ASSERT_TRUE(h_->dispatch("zevadev::SelectAllRows"));
    settle();
    EXPECT_EQ(on_grid([](GridDelegate& g) { return g.row_selection.checked_count(); }), 3u)
        << "a second press keeps every row selected";

    // The two select-all presses left three rows checked, so the selection is cleared to let the
    // next toggle show its own effect. The cursor is set directly to the second row, so an action
    // that fell back to row 0 would be noticed.
    on_grid([](GridDelegate& g) {
        g.row_selection = {};
        g.cursor = std::pair<std::size_t, std::size_t>{1, 1};
        return 0;
    });
    ASSERT_TRUE(h_->dispatch("zevadev::ToggleRow"));
    const auto picked = on_grid([](GridDelegate& g) { return g.row_selection.record_ids; });
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(*picked.begin(), on_grid([](GridDelegate& g) { return g.row_at(1)->record_id; }));

    // The cursor is still on the second row, so this time the expand has a target, unlike the
    // first dispatch in the test.
    ASSERT_TRUE(h_->dispatch("zevadev::ExpandRow"));
    settle();
    EXPECT_TRUE(record_view_open());
}

TEST_F(ShellRowActionsTest, TheActiveAgentTabMovesAndTheActionIsConsumed) {
    make_leads({"a"});
    open();
    change([](Shell& s) {
        s.agent_tabs = {{"a"}, {"b"}, {"c"}};
        s.active_agent_tab = "b";
    });
    // With b active, the first move turns a, b, c into b, a, c. The second finds b already
    // leftmost and leaves the order alone, yet dispatch must still return true.
    ASSERT_TRUE(h_->dispatch("zevadev::MoveAgentTabLeft"));
    ASSERT_TRUE(h_->dispatch("zevadev::MoveAgentTabLeft"));
    const auto order = shell_.read([](const Shell& s) { return s.agent_tabs; });
    EXPECT_EQ(order, (std::vector<AgentTabEntry>{{"b"}, {"a"}, {"c"}}));
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// The condition for a cell is added once its value has been read, which is later than the opening
// of the panel. The test first lets that run undisturbed, then moves the selection while the read
// is waiting, and last opens the sort panel in place of the filter panel.
TEST_F(ShellRowActionsTest, OpenFilterOnACellAddsItsConditionOnlyForTheCellStillSelected) {
    make_leads({"Acme", "Beta"});
    open();
    const auto select = [&](std::size_t row) {
        shell_.update([&](Shell& s, ui::EntityContext&) {
            s.grid->update([&](GridView& g, ui::EntityContext&) { g.select_cell(row, 0); });
        });
    };
    const auto rows = [&] {
        return shell_.read([](const Shell& s) {
            return s.grid->read([](const GridView& g) { return g.view_state().filter_rows; });
        });
    };
    select(0);
    ASSERT_TRUE(h_->dispatch("zevadev::OpenFilter"));
    settle();
    EXPECT_TRUE(shell_.read([](const Shell& s) { return s.filter_panel_open; }));
    ASSERT_EQ(rows().size(), 1u);
    // The cell's text gives an Is condition, which tells it apart from the default Contains row
    // checked further down.
    EXPECT_EQ(rows()[0].op, query::FilterOperator::Is);
    EXPECT_EQ(rows()[0].value_text, "Acme");

    ASSERT_TRUE(h_->dispatch("zevadev::OpenFilter"));  // pressed again: closes
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.filter_panel_open; }));

    // The cursor moves before the value arrives (the workspace's queue held meanwhile): no
    // condition for a cell no longer selected.
    std::promise<void> release;
    // A plain future cannot be copied; the shared one lets the task that captures it be copied.
    auto held = release.get_future().share();
    // The blocking task is queued before open_filter_from_cell, so the read of the cell's value
    // waits behind it. In the other order the value could arrive before the selection moves.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        enqueue_field_change<int>(
            h_->app(), shell_store_access(s),
            [held](const WorkspaceStoreAccess&) {
                held.wait();
                return 0;
            },
            [](int) {});
        open_filter_from_cell(s, h_->app());  // as the action does, without running the loop
    });
    // Row 1 is selected before the release, so the value of row 0 arrives for a cell that has lost
    // the selection.
    select(1);
    release.set_value();
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].op, query::FilterOperator::Contains) << "the default row only";
    EXPECT_EQ(rows()[0].value_text, "");

    // OpenSort on the cell's column sorts by it; nothing is applied by either.
    ASSERT_TRUE(h_->dispatch("zevadev::OpenSort"));
    EXPECT_TRUE(shell_.read([](const Shell& s) { return s.sort_panel_open; }));
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.filter_panel_open; }));
    const auto state = shell_.read([](const Shell& s) {
        return s.grid->read([](const GridView& g) { return g.view_state(); });
    });
    // sort_rows holds what the panel shows, while sorts and filter.root hold what the view
    // applies, so one row here goes together with empty applied sorts.
    ASSERT_EQ(state.sort_rows.size(), 1u);
    EXPECT_EQ(state.sort_rows[0].field_index, 0u);
    EXPECT_TRUE(state.sorts.empty());
    EXPECT_TRUE(query::filter_group_is_empty(state.filter.root));
}

}  // namespace
}  // namespace zevadev::app
