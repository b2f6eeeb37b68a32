/*
 * Draws the version header cells and the muted text inside a small host view and checks them as
 * laid out in a test window. A test sets the host's column range before opening the window, so the
 * first drawing already uses it, then finds the cells by their ids.
 */
#include "shell/table/grid_painters.hpp"

#include <gtest/gtest.h>

#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

struct PainterHost {
    std::vector<std::string> names{"Name", "Score", "Seen"};
    // Chosen around the half: 120.5 becomes 121, 120.4 becomes 120 and 99.5 becomes 100.
    std::vector<float> widths{120.5f, 120.4f, 99.5f};
    std::vector<std::string> icons{"text", "hash", "calendar"};
    // The range includes first and leaves out end.
    std::size_t first = 0, end = 3;

    ui::Element render(ui::ViewContext<PainterHost>& cx) {
        const ui::Theme& theme = cx.app().theme();
        return ui::Element::div()
            .size_full()
            .flex_col()
            .child(ui::Element::div().flex_row().children(
                paint_version_header_cells(names, widths, icons, first, end, theme)))
            .child(paint_muted_text("Couldn't load this record.", theme).id("muted"));
    }
};

// The number counts the cells built and not the columns: with first at 1, "Score" is version-th:0.
std::string th(int n) { return "version-th:" + std::to_string(n); }

TEST(VersionHeaderCells, WidthsRoundHalvesAwayAndNumberingStartsAtTheFirstCellBuilt) {
    struct Case {
        const char* name;
        std::size_t first, end;
        std::vector<std::pair<std::string, double>> cells;  // text and width, in order
    };
    // An end past the columns is cut to their number, so 2 to 9 gives the single cell "Seen".
    for (const Case& c : {Case{"all columns", 0, 3, {{"Name", 121}, {"Score", 120}, {"Seen", 100}}},
                          Case{"from the second column", 1, 3, {{"Score", 120}, {"Seen", 100}}},
                          Case{"end past the columns", 2, 9, {{"Seen", 100}}},
                          Case{"empty range", 2, 2, {}}}) {
        SCOPED_TRACE(c.name);
        ui::TestHarness h;
        auto host = ui::make_entity<PainterHost>();
        host.update([&](PainterHost& p, ui::EntityContext&) {
            p.first = c.first;
            p.end = c.end;
        });
        h.open_window(ui::AnyView(host));
        h.run_until_idle();
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            auto cell = h.find(th(static_cast<int>(i)));
            ASSERT_TRUE(cell);
            EXPECT_NE(cell->text.find(c.cells[i].first), std::string::npos);
            EXPECT_DOUBLE_EQ(cell->bounds.size.width, c.cells[i].second);
        }
        // The id after the last expected cell must be missing, which catches a cell too many. For
        // the empty range the loop checks nothing, and this line alone proves that no cell was
        // built.
        EXPECT_FALSE(h.find(th(static_cast<int>(c.cells.size()))));
    }
}

TEST(MutedText, DrawsTheGivenText) {
    ui::TestHarness h;
    auto host = ui::make_entity<PainterHost>();
    h.open_window(ui::AnyView(host));
    h.run_until_idle();
    ASSERT_TRUE(h.find("muted"));
    EXPECT_EQ(h.find("muted")->text, "Couldn't load this record.");
}

}  // namespace
}  // namespace zevadev::app
