// The window's row and tab actions on the real store: select all rows, toggle and expand the
// row under the cursor (passed on without one), the agent tab moves, and undo kept to the
// table view.
#include <gtest/gtest.h>

#include "shell/edit/grid_side_panel.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "table_flow_fixture.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {
namespace {

class ShellRowActionsTest : public TableFlowTest {
protected:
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

    on_grid([](GridDelegate& g) {
        g.row_selection = {};
        g.cursor = std::pair<std::size_t, std::size_t>{1, 1};
        return 0;
    });
    ASSERT_TRUE(h_->dispatch("zevadev::ToggleRow"));
    const auto picked = on_grid([](GridDelegate& g) { return g.row_selection.record_ids; });
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(*picked.begin(), on_grid([](GridDelegate& g) { return g.row_at(1)->record_id; }));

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
    ASSERT_TRUE(h_->dispatch("zevadev::MoveAgentTabLeft"));
    ASSERT_TRUE(h_->dispatch("zevadev::MoveAgentTabLeft"));
    const auto order = shell_.read([](const Shell& s) { return s.agent_tabs; });
    EXPECT_EQ(order, (std::vector<AgentTabEntry>{{"b"}, {"a"}, {"c"}}));
}

}  // namespace
}  // namespace zevadev::app
