// A freshly opened grid holds its first rows however few there are: the toolkit's table reports
// only ranges of two rows or more, so a one-row table once never loaded its row and Enter did
// nothing on it.
#include <gtest/gtest.h>

#include "grid_test_store.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

TEST(GridFirstRows, EnterEditsTheFirstCellOfSmallTables) {
    for (std::size_t rows : {1u, 2u, 3u}) {
        SCOPED_TRACE(rows);
        ui::TestHarness h;
        bind_keys(h.app());
        auto made = testing::make_grid_test_store(rows);
        ASSERT_TRUE(made.has_value()) << made.error();
        auto store = std::move(*made);
        auto view =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        h.open_window(view);
        auto settle = [&] {
            for (int i = 0; i < 4; ++i) {
                h.run_until_idle();
                h.draw();
            }
        };
        settle();
        view.update([&](GridView& v, ui::EntityContext&) {
            v.select_cell(0, 0);
            h.window().focus(v.focus_handle());
        });
        settle();
        ASSERT_TRUE(h.keystroke("enter"));
        settle();
        EXPECT_TRUE(h.find("cell-editor-input").has_value());
    }
}

}  // namespace
}  // namespace zevadev::app
