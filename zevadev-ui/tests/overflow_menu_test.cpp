#include "zevadev/ui/test_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::ui {
namespace {

// A tool bar of a truncated title and five 40 px buttons, with a 24 px "more" button that
// shows the buttons that did not fit in a menu under it.
struct Bar {
    bool open = false;
    std::vector<std::string> clicked;

    Element render(ViewContext<Bar>& cx) {
        auto self = cx.weak();
        Element row = Element::div().id("bar").flex_row().gap(px(4)).h(px(30));
        row.child(Element::text("A long table name").id("name").grow().truncate());
        for (const char* id : {"undo", "redo", "history", "gear", "run"})
            row.child(Element::div().id(id).size(px(24)).w(px(40)).flex_none().on_click(
                [self, id](const ClickEvent&, EventContext&) {
                    (void)self.update([&](Bar& b, EntityContext&) { b.clicked.push_back(id); });
                }));
        row.overflow_menu([self, open = open](std::vector<Element> overflowed) {
            Element more = Element::div().id("more").size(px(24)).flex_none().on_click(
                [self](const ClickEvent&, EventContext&) {
                    (void)self.update([](Bar& b, EntityContext& ecx) {
                        b.open = !b.open;
                        ecx.notify();
                    });
                });
            if (open) {
                Element menu = Element::div().id("more-menu").flex_row().gap(px(4)).p(px(4));
                for (auto& e : overflowed) menu.child(std::move(e));
                more.overlay(std::move(menu),
                             OverlayAnchor{OverlayAnchor::Corner::BelowRight, {}, 4});
            }
            return more;
        });
        return Element::div().size_full().child(std::move(row));
    }
};

TEST(OverflowMenu, ButtonsThatDoNotFitMoveIntoTheMenuWithTheirIdsAndActions) {
    TestHarness h;
    auto bar = make_entity<Bar>();
    h.open_window(bar, {150, 200});

    // 150 px: the title shrinks to nothing, undo and redo stay, the rest leave for the menu.
    for (const char* id : {"undo", "redo", "more"}) {
        auto e = h.find(id);
        ASSERT_TRUE(e) << id;
        EXPECT_LE(e->bounds.right(), 150) << id;
    }
    for (const char* id : {"history", "gear", "run"}) EXPECT_FALSE(h.find(id)) << id;
    EXPECT_EQ(h.find("more")->bounds.right(), 150);  // at the bar's end

    ASSERT_TRUE(h.click("more"));
    for (const char* id : {"history", "gear", "run"}) {
        auto e = h.find_suffix(std::string("more-menu/") + id);
        ASSERT_TRUE(e) << id;
        EXPECT_GE(e->bounds.top(), h.find("more")->bounds.bottom()) << id;
    }
    ASSERT_TRUE(h.click("gear"));
    ASSERT_TRUE(h.click("undo"));
    EXPECT_EQ(bar.read([](const Bar& b) { return b.clicked; }),
              (std::vector<std::string>{"gear", "undo"}));

    // Wide enough for everything: no menu, every button back in the row.
    h.window().resize({400, 200});
    h.draw();
    EXPECT_FALSE(h.find("more"));
    EXPECT_FALSE(h.find("more-menu"));
    for (const char* id : {"undo", "redo", "history", "gear", "run"})
        EXPECT_TRUE(h.find_suffix(std::string("bar/") + id)) << id;
}

}  // namespace
}  // namespace zevadev::ui
