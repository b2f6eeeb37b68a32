// The run button of an enrichment cell under the pointer: shown while the pointer is over the
// cell whatever its run state, hidden again when it leaves, and a leave of another cell never
// hides it.
#include <gtest/gtest.h>

#include "grid_test_store.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using model::Field;
using model::FieldType;

class RunHoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = testing::make_grid_test_store(
            2, {Field{"fld_email", "email", "Email", FieldType::enrichment({})}});
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        // Row 0 holds a found value (no run button of its own); row 1 was never run.
        ASSERT_EQ(store->exec_owned("UPDATE local_record_data SET fields = json_set(fields, "
                                    "'$.fld_email', 'ada@example.com') WHERE record_id = "
                                    "'rec_0000000'"),
                  "");
        view =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        h.open_window(view);
        for (int i = 0; i < 3; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
    std::optional<std::pair<std::string, std::size_t>> hover_cell() {
        auto table = view.read([](const GridView& v) { return v.table(); });
        return table.update([](ui::Table& t, ui::EntityContext&) {
            return t.delegate_as<GridDelegate>().run_hover_cell;
        });
    }

    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<GridView> view;
};

TEST_F(RunHoverTest, TheCellUnderThePointerShowsItsRunButton) {
    ASSERT_TRUE(h.find("enrichment-cell-0-1"));
    EXPECT_FALSE(h.find("cell-run-0-1")) << "a filled cell offers no run by itself";
    EXPECT_TRUE(h.find("cell-run-1-1")) << "a cell never run offers one";

    ASSERT_TRUE(h.hover("enrichment-cell-1-1"));
    h.draw();
    EXPECT_EQ(hover_cell(), (std::pair<std::string, std::size_t>{"rec_0000001", 1}));

    // Up onto the filled cell, whose enter comes before the lower cell's leave: the leave does
    // not clear the cell named since.
    ASSERT_TRUE(h.hover("enrichment-cell-0-1"));
    h.draw();
    EXPECT_TRUE(h.find("cell-run-0-1"));
    EXPECT_EQ(hover_cell(), (std::pair<std::string, std::size_t>{"rec_0000000", 1}));

    // Off the enrichment column: nothing is named any more.
    ASSERT_TRUE(h.hover("gutter"));
    h.draw();
    EXPECT_FALSE(hover_cell().has_value());
    EXPECT_FALSE(h.find("cell-run-0-1"));
    EXPECT_TRUE(h.find("cell-run-1-1"));
}

}  // namespace
}  // namespace zevadev::app
