/*
 * Draws a view with a custom-painted element in the test harness and reads back the commands its
 * paint callback issued. The callback derives coordinates from the canvas size, so changing the
 * view's width and drawing again shows whether the callback received the new box. Commands are
 * looked up by element id and keep the order in which they were issued.
 */
#include "zevadev/ui/canvas.hpp"
#include "zevadev/ui/test_harness.hpp"

#include <gtest/gtest.h>

namespace zevadev::ui {
namespace {

// A 200 × 100 canvas recording what its size asks for; drawn twice to show it repaints with the
// box it gets each frame.
struct Board {
    double width = 200;
    int paints = 0;
    Element render(ViewContext<Board>&) {
        return Element::div().size_full().child(
            Element::div()
                .id("board")
                .w(px(width))
                .h(px(100))
                .description("a chart in words")
                .canvas([this](Canvas& c) {
                    ++paints;
                    // Half the current width makes the resize visible: 200 gives a 100 wide
                    // rectangle, 300 gives 150.
                    c.rect({{0, 0}, {c.size().width / 2, c.size().height}}, rgb(255, 0, 0));
                    c.polyline({{0, 0}, {10, 10}, {20, 0}}, rgb(0, 0, 255), 2);
                    c.text("12", {c.size().width, 5}, CanvasAlign::Right, 10, rgb(0, 0, 0));
                }));
    }
};

TEST(Canvas, CommandsAreRecordedPerFrameInElementCoordinates) {
    TestHarness h;
    auto board = make_entity<Board>();
    h.open_window(board);
    h.draw();
    auto commands = h.canvas("board");
    ASSERT_TRUE(commands);
    ASSERT_EQ(commands->size(), 3u);
    EXPECT_EQ((*commands)[0].kind, CanvasCommand::Kind::Rect);
    EXPECT_DOUBLE_EQ((*commands)[0].rect.size.width, 100);
    EXPECT_DOUBLE_EQ((*commands)[0].rect.origin.x, 0);
    EXPECT_EQ((*commands)[1].points.size(), 3u);
    EXPECT_DOUBLE_EQ((*commands)[1].stroke_width, 2);
    EXPECT_EQ((*commands)[2].text, "12");
    // The recorded x is the right-hand anchor as passed in, not shifted left by the text's width.
    EXPECT_DOUBLE_EQ((*commands)[2].at.x, 200);
    EXPECT_EQ((*commands)[2].align, CanvasAlign::Right);
    EXPECT_EQ(h.find("board")->description, "a chart in words");

    board.update([](Board& b, EntityContext& cx) {
        b.width = 300;
        cx.notify();
    });
    h.draw();
    commands = h.canvas("board");
    ASSERT_TRUE(commands);
    EXPECT_DOUBLE_EQ((*commands)[0].rect.size.width, 150);
    // An id that no element carries yields an empty result.
    EXPECT_FALSE(h.canvas("nothing"));
}

}  // namespace
}  // namespace zevadev::ui
