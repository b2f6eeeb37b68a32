// The grid drawn by the toolkit's table component over a store-backed table, driven by the
// headless harness: the first page appears once its fetch answers, and scrolling far down
// fetches and shows the rows there.
#include <gtest/gtest.h>

#include <set>

#include "grid_test_store.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_page_tasks.hpp"
#include "shell/table/table_load.hpp"
#include "shell/table/table_open.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

class GridViewTest : public ::testing::Test {
protected:
    void open(std::size_t records) {
        auto made = testing::make_grid_test_store(records);
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        auto loaded = read_table_for_grid(store->workspace, store->access, store->table.id);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        auto delegate = std::make_unique<GridDelegate>(make_page_requester(
            h.app().executors(), [this] { return table.downgrade(); },
            command_page_reader(store->workspace, store->access)));
        delegate->install_table(make_loaded_table(store->table.id, loaded->grid),
                                loaded->grid.row_count, visible_column_order(loaded->grid.columns));
        std::vector<ui::TableColumn> columns(1 + loaded->grid.columns.size());
        columns[0].key = "gutter";
        columns[0].width = 64;
        for (std::size_t i = 0; i < loaded->grid.columns.size(); ++i) {
            columns[i + 1].key = loaded->grid.columns[i].field_id;
            columns[i + 1].width = loaded->grid.columns[i].width;
        }
        ui::Table::Options options;
        options.id = "grid";
        table = ui::make_entity<ui::Table>(options, std::move(columns), std::move(delegate));
        table.update([this](ui::Table& t, ui::EntityContext&) {
            t.delegate_as<GridDelegate>().set_self(table.downgrade());
        });
        h.open_window(table);
        h.run_until_idle();
        h.draw();
    }

    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<ui::Table> table;
};

TEST_F(GridViewTest, ShowsTheFirstPageAndTheRowsScrolledTo) {
    open(100'000);
    EXPECT_TRUE(h.find_text("Name 0").has_value());
    EXPECT_TRUE(h.find("row:0").has_value());
    ASSERT_FALSE(h.find_prefix("gutter").empty());
    EXPECT_TRUE(h.find_text("1").has_value()) << "row numbers count from 1";

    table.update([](ui::Table& t, ui::EntityContext& cx) {
        t.scroll_to_row(99'990);
        cx.notify();
    });
    h.run_until_idle();  // the range report, the page fetches and their answers
    h.draw();
    EXPECT_TRUE(h.find_text("Name 99990").has_value());
    EXPECT_FALSE(h.find_text("Name 0").has_value());
    const auto held = table.update([](ui::Table& t, ui::EntityContext&) {
        return t.delegate_as<GridDelegate>().pages.pages().size();
    });
    EXPECT_LE(held, kMaxHeldPages);
}

TEST_F(GridViewTest, TheCursorFrameIsDrawnAlsoOnARowNotYetFetched) {
    open(1'000);
    table.update([](ui::Table& t, ui::EntityContext& cx) {
        auto& grid = t.delegate_as<GridDelegate>();
        grid.cursor = std::pair<std::size_t, std::size_t>{2, 1};
        grid.pages.reset_pages(1'000);  // every page dropped: row 2 is not held
        cx.notify();
    });
    h.draw();
    EXPECT_TRUE(h.find("cell-cursor").has_value());
    EXPECT_FALSE(h.find_text("Name 2").has_value());
}

TEST_F(GridViewTest, HoveringTheGutterShowsTheCheckboxAndClicksSelectRows) {
    open(10);
    EXPECT_FALSE(h.find("row-check:1").has_value()) << "the number shows while not hovered";
    ASSERT_TRUE(h.hover("gutter"));  // the first gutter
    h.draw();
    ASSERT_TRUE(h.click("row-check:0"));
    h.draw();
    auto selected = [&] {
        return table.update([](ui::Table& t, ui::EntityContext&) {
            return t.delegate_as<GridDelegate>().row_selection.record_ids;
        });
    };
    EXPECT_EQ(selected(), (std::set<std::string>{"rec_0000000"}));
    // A range click from the last clicked row, straight on the delegate.
    table.update([](ui::Table& t, ui::EntityContext&) {
        auto& grid = t.delegate_as<GridDelegate>();
        grid.toggle_row_selection("rec_0000003", grid.held_row_ids(), true);
    });
    EXPECT_EQ(selected(),
              (std::set<std::string>{"rec_0000000", "rec_0000001", "rec_0000002", "rec_0000003"}));
    table.update([](ui::Table& t, ui::EntityContext&) {
        auto& grid = t.delegate_as<GridDelegate>();
        grid.toggle_row_selection("rec_0000001", grid.held_row_ids(), false);
    });
    EXPECT_EQ(selected(), (std::set<std::string>{"rec_0000000", "rec_0000002", "rec_0000003"}));
}

TEST_F(GridViewTest, AWebAddressInATextCellOpensOnClick) {
    open(3);
    table.update([&](ui::Table& t, ui::EntityContext& cx) {
        auto& grid = t.delegate_as<GridDelegate>();
        GridRow pending;
        pending.record_id = "rec_new";
        pending.display_texts = {"www.example.com"};
        grid.pending_new_row = pending;
        grid.pending_new_row_table = store->table.id;
        cx.notify();
    });
    h.run_until_idle();
    h.draw();
    EXPECT_FALSE(h.find("link-0-0").has_value()) << "plain names are no links";
    ASSERT_TRUE(h.click("link-3-0"));
    EXPECT_EQ(h.platform().opened_urls, (std::vector<std::string>{"https://www.example.com/"}));
}

}  // namespace
}  // namespace zevadev::app
