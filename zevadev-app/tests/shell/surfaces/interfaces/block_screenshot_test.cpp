// Four chart blocks on a real display (a bar chart with a right axis, a weekly line, a pie and a
// KPI): the test re-runs itself under xvfb-run and the child saves the screen once the charts
// are drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../../shot_app.hpp"
#include "../../xvfb_shot.hpp"
#include "shell/surfaces/interfaces/block.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;
using query::AggregateRow;
using Style = query::ValueFormat::Style;

// Builds a fixed board of four chart blocks and checks that it really paints colour on a display.
// board() fills the data by hand, so no store or query takes part, and ChartsBoard owns it while
// the view draws. The one test body runs in two roles, told apart by an environment variable: the
// parent starts the child and inspects the picture, and the child shows the board and saves it.
struct ChartsBoard {
    struct Shown {
        std::string id;
        query::BlockDisplay display;
        ChartBlockState state;
        query::AggregateSpec spec;
    };
    std::vector<Shown> blocks;

    ui::Element render(ui::ViewContext<ChartsBoard>& cx) {
        auto grid = ui::Element::div()
                        .id("charts-board")
                        .flex_row()
                        .flex_wrap()
                        .gap(ui::px(16))
                        .p(ui::px(24))
                        .size_full()
                        .bg(cx.app().theme().color("surface"));
        // The loop variable is a reference because render_chart_block gets the address of its
        // state; a copy would end with each pass and leave that pointer dangling. At 600 px each,
        // two blocks fit a row: 2 * 600 + 16 gap + 2 * 24 padding = 1264 of the window's 1280.
        for (const auto& b : blocks)
            grid.child(ui::Element::div().w(ui::px(600)).child(
                render_chart_block(b.id, b.display, &b.state, b.spec, std::nullopt,
                                   cx.app().theme())
                    .w_full()));
        return grid;
    }
};

query::BlockDisplay show(query::ChartKind kind, std::string title,
                         std::vector<query::BlockSeries> series) {
    query::BlockDisplay d;
    d.chart_kind = kind;
    d.title = std::move(title);
    d.series = std::move(series);
    return d;
}

// Values in a row line up by position with the series passed to show(), so adding a series means
// adding a value to each row.
ChartsBoard board() {
    ChartsBoard b;
    const query::ValueFormat dollars{Style::Currency, 0, "USD"};
    const query::ValueFormat plain{Style::Number, 0, {}};
    query::AggregateSpec weekly;
    weekly.group_by = query::GroupBy{"fld_closed", {}, false, query::TimeBucket::Week};
    query::AggregateResult bars;
    const char* regions[] = {"North", "South", "East", "West", "Central"};
    // Revenue runs 1200, 1900, 2600, 3300, 4000 while deals stay at 3, 4, 5, 3, 4; on one shared
    // axis the deals would be too small to see.
    for (int i = 0; i < 5; ++i)
        bars.rows.push_back({{1200.0 + 700 * i, 3.0 + (i % 3)}, regions[i], {}, {}, std::nullopt});
    b.blocks.push_back({"bars",
                        show(query::ChartKind::Bar, "Revenue and deals by region",
                             {{"Revenue", dollars, {}, {}}, {"Deals", plain, {}, query::SeriesAxis::Right}}),
                        {ChartBlockState::Ready{bars}}, {}});
    query::AggregateResult line;
    // The week of 2024-01-15 is left out on purpose of the sequence, so the line has a gap in its
    // weekly buckets. The values are 40, 53, 66, 52 and 65.
    const char* weeks[] = {"2024-01-01", "2024-01-08", "2024-01-22", "2024-01-29", "2024-02-05"};
    for (int i = 0; i < 5; ++i)
        line.rows.push_back({{40.0 + 9 * (i % 3) + 4 * i}, weeks[i], {}, {}, std::nullopt});
    b.blocks.push_back({"line",
                        show(query::ChartKind::Line, "Median deal size by week",
                             {{"Median", dollars, {}, {}}}),
                        {ChartBlockState::Ready{line}}, weekly});
    query::AggregateResult pie;
    const char* stages[] = {"Won", "Lost", "Open"};
    for (int i = 0; i < 3; ++i) pie.rows.push_back({{12.0 - 3 * i}, stages[i], {}, {}, std::nullopt});
    // After slices of 12, 9 and 6 comes a row with no key, marked as the group of the remaining
    // values.
    pie.rows.push_back({{4.0}, std::nullopt, {}, query::OtherKind::Group, std::nullopt});
    b.blocks.push_back({"pie", show(query::ChartKind::Pie, "Deals by stage", {{"Deals", plain, {}, {}}}),
                        {ChartBlockState::Ready{pie}}, {}});
    query::AggregateResult kpi;
    kpi.rows.push_back({{48250.0, 37.0}, {}, {}, {}, std::nullopt});
    b.blocks.push_back({"kpi",
                        show(query::ChartKind::Kpi, "Pipeline",
                             {{"Pipeline value", dollars, {}, {}}, {"Open deals", plain, {}, {}}}),
                        {ChartBlockState::Ready{kpi}}, {}});
    return b;
}

TEST(BlockScreenshot, BarLinePieAndKpi) {
    // The variable's value is the path to write. This branch must come first and must not return,
    // or the child would go on to launch a child of its own.
    if (const char* out = std::getenv("ZEVADEV_BLOCK_SHOT_CHILD"))
        testing::shoot_view_and_exit(out, "Charts", {1280, 820},
                                     [] { return ui::AnyView(ui::make_entity<ChartsBoard>(board())); });
    if (std::string(ZEVADEV_XVFB_RUN).empty() || !fs::exists(ZEVADEV_XVFB_RUN)) {
        // FAIL returns from the test, so on CI a lacking tool is an error and the skip below is
        // for other machines.
        if (std::getenv("CI")) FAIL() << "xvfb-run is required in CI";
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The variable name must match the one read above, and the second argument must match this
    // test's suite and name; change them together.
    auto shot = testing::shoot_under_xvfb("ZEVADEV_BLOCK_SHOT_CHILD",
                                          "BlockScreenshot.BarLinePieAndKpi",
                                          "zevadev-chart-blocks.png");
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width(), 1280);
    // Somewhere in the bar chart's box a palette colour is painted (not only background).
    bool coloured = false;
    for (int y = 60; y < 320 && !coloured; y += 2)
        for (int x = 60; x < 620 && !coloured; x += 2) {
            // Saturation and value run from 0 to 255 in QColor. The first limit rules out greys
            // and white, the second near-black, so any clear hue passes whatever the theme. The
            // scanned area lies within the first block, which spans x 24 to 624.
            const QColor c = shot->pixelColor(x, y);
            coloured = c.saturation() > 120 && c.value() > 80;
        }
    EXPECT_TRUE(coloured);
}

}  // namespace
}  // namespace zevadev::app
