#include <gtest/gtest.h>

#include "zevadev/ui/test_harness.hpp"

namespace zevadev::ui {
namespace {

// A trigger whose click toggles a drop-down that closes on a press outside it, as menus and
// popovers do.
struct Dropdown {
    bool open = false;
    OverlayAnchor::Corner corner = OverlayAnchor::Corner::BelowLeft;
    int closed_outside = 0;

    Element render(ViewContext<Dropdown>& cx) {
        auto self = cx.weak();
        auto trigger = Element::div().id("trigger").size(px(60)).on_click(
            [self](const ClickEvent&, EventContext&) {
                (void)self.update([](Dropdown& d, EntityContext& c) {
                    d.open = !d.open;
                    c.notify();
                });
            });
        if (open) {
            OverlayAnchor anchor;
            anchor.corner = corner;
            anchor.point = {200, 200};  // used by AtPoint only: clear of the trigger
            trigger.overlay(Element::div().id("menu").size(px(80)).on_press_outside(
                                [self](const MouseDownEvent&, EventContext&) {
                                    (void)self.update([](Dropdown& d, EntityContext& c) {
                                        d.open = false;
                                        ++d.closed_outside;
                                        c.notify();
                                    });
                                }),
                            anchor);
        }
        return Element::div()
            .id("root")
            .size_full()
            .child(std::move(trigger))
            .child(
                Element::div().id("elsewhere").absolute().left(px(400)).top(px(400)).size(px(20)));
    }
};

TEST(OverlayDismiss, APressOnTheAnchorLeavesTheToggleToItsClickAndAPressElsewhereCloses) {
    TestHarness h;
    auto d = make_entity<Dropdown>();
    h.open_window(d);
    auto state = [&] {
        return d.read([](const Dropdown& x) { return std::pair{x.open, x.closed_outside}; });
    };

    ASSERT_TRUE(h.click("trigger"));
    EXPECT_EQ(state(), (std::pair{true, 0}));
    ASSERT_TRUE(h.find("menu"));
    ASSERT_TRUE(h.click("trigger"));  // the second click closes it, and it stays closed
    EXPECT_EQ(state(), (std::pair{false, 0}));
    EXPECT_FALSE(h.find("menu"));

    ASSERT_TRUE(h.click("trigger"));
    ASSERT_TRUE(h.click("elsewhere"));
    EXPECT_EQ(state(), (std::pair{false, 1}));

    // A menu opened at the pointer closes on any press beside it, its anchor's included; the
    // anchor's click then acts as it would without a menu.
    d.update([](Dropdown& x, EntityContext& c) {
        x.corner = OverlayAnchor::Corner::AtPoint;
        x.open = true;
        c.notify();
    });
    h.run_until_idle();
    ASSERT_TRUE(h.click("trigger"));
    EXPECT_EQ(state(), (std::pair{true, 2}));
}

}  // namespace
}  // namespace zevadev::ui
