// The grid's look where a user notices it, in a shell window over a real local workspace: row
// numbers in one muted colour, a ticked row's box with its tick, the corner's and the add-column
// button's icons on the header's middle line, and the New row strip right under the last row.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/grid_shell_fixture.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using GridLookTest = GridShellTest;

// The colour of the row number the gutter of `position` shows.
std::optional<ui::Rgba> number_colour(const ui::Element& gutter, std::size_t position) {
    for (const auto& child : gutter.children_ref())
        if (child.text_content() == std::to_string(position + 1))
            return child.style_ref().text.color;
    return std::nullopt;
}

TEST_F(GridLookTest, RowNumbersShareOneMutedColour) {
    make_table(3);
    open();
    const ui::Rgba muted = h_->app().theme().color("muted_text");
    shell_.update([&](Shell& s, ui::EntityContext&) {
        s.grid->update([&](GridView& g, ui::EntityContext&) {
            g.table().update([&](ui::Table& t, ui::EntityContext& cx) {
                auto& d = t.delegate_as<GridDelegate>();
                for (std::size_t r = 0; r < 3; ++r) {
                    (void)d.render_row(r, h_->window(), cx);
                    EXPECT_EQ(number_colour(d.render_cell(r, 0, h_->window(), cx), r), muted)
                        << "row " << r;
                }
            });
        });
    });
}

TEST_F(GridLookTest, ATickedRowShowsItsTick) {
    make_table(2);
    open();
    ASSERT_TRUE(h_->hover("gutter"));
    settle();
    ASSERT_TRUE(h_->click("row-check:0"));
    settle();
    ASSERT_TRUE(h_->find("row-check:0"));
    EXPECT_TRUE(h_->find("row-check:0")->checked);
    EXPECT_TRUE(h_->find("row-tick:0")) << "the box shows its tick";
    ASSERT_TRUE(h_->click("row-check:0"));
    settle();
    EXPECT_FALSE(h_->find("row-tick:0"));
}

TEST_F(GridLookTest, HeaderIconsSitOnTheHeadersMiddleLine) {
    make_table(1);
    open();
    const auto header = h_->find("th:" + std::to_string(first_field()));
    ASSERT_TRUE(header);
    const double middle = header->bounds.center().y;
    for (const char* id : {"grid-corner-mark", "all-check", "add-column"}) {
        const auto e = h_->find(id);
        ASSERT_TRUE(e) << id;
        EXPECT_LE(std::abs(e->bounds.center().y - middle), 1.0) << id;
        // Each is as tall as its icon, so the icon itself is on that line.
        EXPECT_LE(e->bounds.size.height, 16.0) << id;
    }
    for (const char* id : {"grid-corner-mark", "all-check"})
        EXPECT_LE(
            std::abs(h_->find(id)->bounds.center().x - h_->find("grid-corner")->bounds.center().x),
            1.0)
            << id;
}

TEST_F(GridLookTest, TheNewRowStripFollowsTheLastRow) {
    make_table(2);
    open();
    const auto last = h_->find("row:1");
    const auto button = h_->find("add-row");
    ASSERT_TRUE(last && button);
    EXPECT_GE(button->bounds.top(), last->bounds.bottom());
    EXPECT_LE(button->bounds.top() - last->bounds.bottom(), 36.0)
        << "within the strip right under the last row";
    // A new row moves the strip down with it.
    ASSERT_TRUE(h_->click("add-row"));
    settle();
    ASSERT_TRUE(h_->find("row:2"));
    EXPECT_GE(h_->find("add-row")->bounds.top(), h_->find("row:2")->bounds.bottom());
}

}  // namespace
}  // namespace zevadev::app
