// Rearranging a page in edit mode: which hover a drag records, where a drop puts the dragged
// block, that an abandoned drag leaves no hover, and the narrower and wider steps with their
// refusals, writing only the resized block's layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "shell/surfaces/interfaces/grid_drag.hpp"
#include "zevadev/query/interface_layout.hpp"

namespace zevadev::app {
namespace {

using query::InterfaceBlock;
using Content = query::InterfaceBlockContent;

// Leaves layout unset, so such a block gets its place from the page flow until a resize writes
// one.
InterfaceBlock text(std::string id, std::int64_t position) {
    InterfaceBlock b;
    b.id = id;
    b.title = "Title " + id;
    b.position = position;
    b.content.v = Content::Text{"body"};
    return b;
}
// Without a kind the chart has no display at all, which is not the same as a display with a
// default kind.
InterfaceBlock chart(std::string id, std::int64_t position, std::optional<query::ChartKind> kind,
                     std::int64_t width) {
    InterfaceBlock b = text(std::move(id), position);
    Content::Chart c;
    if (kind) {
        c.display = query::BlockDisplay{};
        c.display->chart_kind = *kind;
    }
    b.content.v = c;
    // Column and row are counted from 1; then come width and height.
    b.layout = query::BlockLayout{1, 1, width, 2, false};
    return b;
}
std::vector<std::string> ids(const std::vector<InterfaceBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.id);
    return out;
}
// A draft together with the editing flag is the state in which drops and resizes take effect.
DashboardEdit editing(std::vector<InterfaceBlock> draft) {
    DashboardEdit d;
    d.editing = true;
    d.layout_draft = std::move(draft);
    return d;
}

// The tracker returns true only when the recorded pair of dragged block and hovered card changes,
// which is the caller's cue to redraw.
TEST(BlockDrag, TheHoverFollowsOtherCardsInsideTheirCells) {
    // Origin (100, 100) and size 200 by 50 cover x from 100 up to but not including 300, and y
    // from 100 up to but not including 150. That is why (300, 120) and (150, 150) miss.
    const ui::Bounds cell{{100, 100}, {200, 50}};
    std::optional<DragTarget> target;
    const BlockDrag a{"a", "Title a"};
    EXPECT_FALSE(track_block_drag_target(target, a, "a", cell, {150, 120})) << "its own card";
    EXPECT_FALSE(target);
    EXPECT_FALSE(track_block_drag_target(target, a, "b", cell, {300, 120})) << "right edge out";
    EXPECT_FALSE(track_block_drag_target(target, a, "b", cell, {150, 150})) << "bottom edge out";
    EXPECT_TRUE(track_block_drag_target(target, a, "b", cell, {100, 100})) << "top left is in";
    EXPECT_EQ(target, DragTarget("a", "b"));
    EXPECT_FALSE(track_block_drag_target(target, a, "b", cell, {180, 140})) << "no redraw";
    EXPECT_TRUE(track_block_drag_target(target, a, "c", cell, {180, 140}));
    EXPECT_EQ(target, DragTarget("a", "c"));

    // The hover is cleared only once no drag is active, and the result says whether there was one
    // to clear.
    EXPECT_FALSE(end_block_drag(target, true)) << "still dragging";
    EXPECT_TRUE(end_block_drag(target, false)) << "released outside every card";
    EXPECT_FALSE(target);
}

TEST(BlockDrag, ADropPutsTheBlockAtTheTargetsPlace) {
    const std::vector<InterfaceBlock> abc = {text("a", 0), text("b", 1), text("c", 2)};
    struct Case {
        const char* name;
        std::optional<DragTarget> hover;
        std::string dragged, drop;
        std::vector<std::string> want;
    };
    // The block takes the target's old index. Dropping a on c removes a, leaving b, c, and inserts
    // it at index 2: b, c, a. Dropping a on itself falls back to the recorded hover on b, index 1:
    // b, a, c. A hover recorded for block c says nothing about a drag of a.
    const Case cases[] = {
        {"after it", std::nullopt, "a", "c", {"b", "c", "a"}},
        {"before it", std::nullopt, "c", "a", {"c", "a", "b"}},
        {"on its own placeholder after a hover", DragTarget{"a", "b"}, "a", "a", {"b", "a", "c"}},
        {"a hover of another drag is ignored", DragTarget{"c", "b"}, "a", "c", {"b", "c", "a"}},
        {"on itself without a hover", std::nullopt, "a", "a", {"a", "b", "c"}},
        {"a block that went", std::nullopt, "gone", "a", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        DashboardEdit d = editing(abc);
        std::optional<DragTarget> target = c.hover;
        // The hover is cleared whether or not the drop moves anything, so a stale one cannot steer
        // the next drag.
        drop_dragged_block(d, target, c.dragged, c.drop);
        EXPECT_FALSE(target) << c.name;
        EXPECT_EQ(ids(*d.layout_draft), c.want) << c.name;
    }
    // Outside edit mode there is no draft, and a drop must not create one, though it still clears
    // the hover.
    DashboardEdit viewing;
    std::optional<DragTarget> target = DragTarget{"a", "b"};
    drop_dragged_block(viewing, target, "a", "b");
    EXPECT_FALSE(target);
    EXPECT_FALSE(viewing.layout_draft);
}

// A step moves the width by one column. A refusal leaves the layout as it was and explains itself
// in the notice.
TEST(BlockResize, StepsAndRefusals) {
    InterfaceBlock section = text("s", 0);
    section.content.v = Content::Section{};
    InterfaceBlock table = text("t", 0);
    table.content.v = Content::Table{};
    table.layout = query::BlockLayout{1, 1, 4, 2, false};
    InterfaceBlock wide = chart("w", 0, query::ChartKind::Bar, 12);
    struct Case {
        const char* name;
        InterfaceBlock block;
        int step;
        std::optional<std::int64_t> width;  // none: refused with `notice`
        std::string notice;
    };
    // The smallest width depends on the block: a KPI may go from 3 to 2, while a table stops at 4.
    // The bar chart stored at 1 counts as 3 wide, already its minimum, so narrowing is refused and
    // the stored 1 stays. A section is refused both ways.
    const Case cases[] = {
        {"a full-width block", wide, +1, std::nullopt, "Title w already spans the page"},
        {"a table at 4", table, -1, std::nullopt, "Title t is as narrow as it can be"},
        {"a KPI at 3", chart("k", 0, query::ChartKind::Kpi, 3), -1, 2, ""},
        {"a bar chart stored at 1 is placed at 3", chart("b", 0, query::ChartKind::Bar, 1), -1,
         std::nullopt, "Title b is as narrow as it can be"},
        {"a section wider", section, +1, std::nullopt, "Title s already spans the page"},
        {"a section narrower", section, -1, std::nullopt, "Title s is as narrow as it can be"},
        {"a table wider", table, +1, 5, ""},
    };
    for (const Case& c : cases) {
        DashboardEdit d = editing({c.block});
        // Filled beforehand so that both outcomes show: a success has to clear it, a refusal has
        // to replace it.
        d.notice = "an earlier failure";
        resize_block_width(d, c.block.id, c.step);
        if (c.width) {
            EXPECT_FALSE(d.notice) << c.name << ": a success clears the notice";
            ASSERT_TRUE((*d.layout_draft)[0].layout) << c.name;
            EXPECT_EQ((*d.layout_draft)[0].layout->width, *c.width) << c.name;
        } else {
            EXPECT_EQ(d.notice, c.notice) << c.name;
            EXPECT_EQ((*d.layout_draft)[0].layout, c.block.layout) << c.name << ": unchanged";
        }
    }

    // Only the resized block gets an explicit layout; its neighbours keep theirs.
    DashboardEdit d = editing({text("a", 0), text("b", 1)});
    // Taken before the resize, since the expected layout is derived from where the flow had put
    // the block.
    const auto placed = query::flow_page_layout(*d.layout_draft);
    resize_block_width(d, "b", -1);
    EXPECT_FALSE(d.notice);
    ASSERT_EQ(d.layout_draft->size(), 2u);
    EXPECT_FALSE((*d.layout_draft)[0].layout);
    ASSERT_TRUE((*d.layout_draft)[1].layout);
    // The flow counts columns from 0 and a stored layout from 1, hence the + 1. Only the width
    // changes otherwise, by the step of -1.
    const query::BlockLayout want{placed[1].column + 1, placed[1].row, placed[1].width - 1,
                                  placed[1].height, false};
    EXPECT_EQ(*(*d.layout_draft)[1].layout, want) << "its placed column (1-based), row, height";

    // An unknown id is reported through the notice, like a refused step.
    resize_block_width(d, "gone", +1);
    EXPECT_EQ(d.notice, "That block is no longer on this page");
}

}  // namespace
}  // namespace zevadev::app
