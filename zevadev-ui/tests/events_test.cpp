/*
 * Drives views through a TestHarness with simulated pointer, key, clock and platform input, then
 * checks what their listeners recorded. The interactive views take a weak handle to their own
 * entity while rendering, and their listeners write through it into fields such as a log, a click
 * count or a width, which the tests read back from the entity. Deferred work shows only after
 * run_until_idle or a clock step, so the point where a test pumps the loop is part of what it
 * checks. Changes that must be redrawn are followed by notify.
 */
#include "zevadev/ui/test_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zevadev::event_actions {
ZV_ACTION("zevadev", ToggleRow);
ZV_REGISTER_ACTION(ToggleRow);
}  // namespace zevadev::event_actions

namespace zevadev::ui {
namespace {

// Nested boxes that log every phase they see.
struct Nest {
    std::vector<std::string> log;
    bool inner_stops = false;
    std::vector<int> clicks;
    FocusHandle focus = FocusHandle::make();

    // The listeners outlive this call, so they capture the weak handle and the small helper
    // lambdas by value; a reference to a local here would dangle by the time an event arrives.
    Element render(ViewContext<Nest>& cx) {
        auto self = cx.weak();
        auto note = [self](std::string what) {
            (void)self.update([&](Nest& n, EntityContext&) { n.log.push_back(what); });
        };
        // Makes a listener that logs one fixed word, so the order of words in the log is the order
        // in which the listeners ran.
        auto down = [note](std::string what) {
            return [note, what](const MouseDownEvent&, EventContext&) { note(what); };
        };
        Element inner =
            Element::div()
                .id("inner")
                .size(px(50))
                .on_mouse_down(MouseButton::Left, down("inner capture"), DispatchPhase::Capture)
                .on_mouse_down(
                    MouseButton::Left,
                    [note, self](const MouseDownEvent&, EventContext& ecx) {
                        note("inner bubble");
                        // The flag is read when the press arrives, not when the view renders, so a
                        // test can flip inner_stops without a redraw. It is copied out of the
                        // update because stop_propagation belongs to the event's context, not the
                        // entity's.
                        bool stop = false;
                        (void)self.update([&](Nest& n, EntityContext&) { stop = n.inner_stops; });
                        if (stop) ecx.stop_propagation();
                    })
                .on_click([self](const ClickEvent& e, EventContext&) {
                    (void)self.update(
                        [&](Nest& n, EntityContext&) { n.clicks.push_back(e.click_count()); });
                });
        // Three settings here are used from elsewhere: the key context is what the space binding's
        // predicate names, the tracked focus lets a click put this box on the key path, and the
        // group name ties "check" to this box's hover.
        Element outer =
            Element::div()
                .id("outer")
                .key_context("DataTable")
                .track_focus(focus)
                .group("row")
                .size(px(200))
                .on_mouse_down(MouseButton::Left, down("outer capture"), DispatchPhase::Capture)
                .on_mouse_down(MouseButton::Left, down("outer bubble"))
                .on_key_down([note](const KeyDownEvent& k, EventContext&) {
                    note("key " + k.keystroke.text());
                })
                .on_action<event_actions::ToggleRow>(
                    [note](const event_actions::ToggleRow&, ActionContext&) { note("ToggleRow"); })
                .child(std::move(inner))
                .child(Element::div().id("check").size(px(20)).group_hover(
                    "row", StyleRefinement{rgb(1, 2, 3), {}, {}, {}}));
        // "away" covers 400 to 420 px on both axes, clear of the 200 px outer box, so a press on
        // "inner" counts as outside it.
        return Element::div()
            .id("root")
            .size_full()
            .child(std::move(outer))
            .child(Element::div()
                       .id("away")
                       .absolute()
                       .left(px(400))
                       .top(px(400))
                       .size(px(20))
                       .on_press_outside(
                           [note](const MouseDownEvent&, EventContext&) { note("outside away"); }));
    }
};

// Gives each test a fresh window showing one Nest, with space bound to ToggleRow.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<KeyBinding> b;
        // The result is dereferenced at once, so both the key text and the predicate must parse.
        // The predicate needs DataTable in the focused chain and no Input.
        b.push_back(*KeyBinding::of<event_actions::ToggleRow>("space", "DataTable && !Input"));
        h.app().keymap().add_bindings(std::move(b));
        nest = make_entity<Nest>();
        h.open_window(nest);
    }
    std::vector<std::string> log() {
        return nest.read([](const Nest& n) { return n.log; });
    }
    // Drops the entries made by setup steps, so the next check sees only what its own input
    // caused. No notify is needed, as the log isn't drawn.
    void clear() {
        nest.update([](Nest& n, EntityContext&) { n.log.clear(); });
    }

    // Members are destroyed in reverse order, so the test's handle to the nest goes before the
    // harness that holds the window.
    TestHarness h;
    Entity<Nest> nest;
};

TEST_F(EventsTest, CaptureRunsOutsideInThenBubbleInsideOut) {
    // One press walks three stages: outside-press listeners, then capture from the outer box
    // inwards, then bubble from the inner box outwards.
    ASSERT_TRUE(h.click("inner"));
    EXPECT_EQ(log(), (std::vector<std::string>{"outside away", "outer capture", "inner capture",
                                               "inner bubble", "outer bubble"}));
    clear();
    // Stopping in the inner bubble listener comes after both capture listeners have run, so the
    // only entry lost is "outer bubble".
    nest.update([](Nest& n, EntityContext&) { n.inner_stops = true; });
    ASSERT_TRUE(h.click("inner"));
    EXPECT_EQ(log(), (std::vector<std::string>{"outside away", "outer capture", "inner capture",
                                               "inner bubble"}));
    clear();
    ASSERT_TRUE(h.click("away"));  // a press inside is not outside
    EXPECT_TRUE(log().empty());
}

TEST_F(EventsTest, ClickCountsFollowTheClock) {
    // A double click sends two click events, counted 1 and 2, rather than a single event with
    // count 2.
    h.double_click("inner");
    EXPECT_EQ(nest.read([](const Nest& n) { return n.clicks; }), (std::vector<int>{1, 2}));
    // Moving the harness clock on by a second ends the run of clicks, so the next one starts again
    // at 1 with no real waiting.
    h.advance_clock(std::chrono::seconds(1));
    h.click("inner");
    EXPECT_EQ(nest.read([](const Nest& n) { return n.clicks; }).back(), 1);
}

TEST_F(EventsTest, BindingsComeBeforeKeyDownListeners) {
    h.click("outer");  // focuses the DataTable box
    clear();
    // The binding consumes the key: had it gone on to the key-down listener, the log would also
    // hold a "key space" entry.
    EXPECT_TRUE(h.keystroke("space"));
    EXPECT_EQ(log(), (std::vector<std::string>{"ToggleRow"}));
    clear();
    // Nothing is bound to "x", so this press falls through to the listener on the focused box.
    h.keystroke("x");
    EXPECT_EQ(log(), (std::vector<std::string>{"key x"}));
}

TEST_F(EventsTest, HoverGroupsMarkMembersAndHoverFlagsFollowThePointer) {
    ASSERT_TRUE(h.hover("inner"));
    EXPECT_TRUE(h.find("inner")->hovered);
    EXPECT_TRUE(h.find("outer")->hovered);
    EXPECT_FALSE(h.find("away")->hovered);
    // The pointer is over "inner", not "check". The latter is marked only because "outer", which
    // carries the group "row", is hovered, so the test looks at group_hovered on the frame's node.
    bool group_hovered = false;
    for (const auto& n : h.window().frame().nodes)
        if (n.element->element_id().text() == "check") group_hovered = n.group_hovered;
    EXPECT_TRUE(group_hovered);
    // This point lies beyond both "outer", which ends at 200, and "away", which ends at 420.
    h.move_to({450, 450});
    EXPECT_FALSE(h.find("outer")->hovered);
}

TEST(App, WindowsKeepTheirMinimumSizeAndClosingRunsObservers) {
    TestHarness h;
    WindowOptions o;
    o.bounds = Bounds{{0, 0}, {800, 600}};
    // Larger than the bounds asked for above, so 800 × 600 opens as 1024 × 720, and the later
    // resize to 500 × 500 is held at the same size.
    o.min_size = {1024, 720};
    struct Empty {
        Element render(ViewContext<Empty>&) { return Element::div(); }
    };
    auto w = h.app().open_window(o, [](Window&) { return AnyView(make_entity<Empty>()); });
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ((*w)->size(), (Size{1024, 720}));
    (*w)->resize({500, 500});
    EXPECT_EQ((*w)->size(), (Size{1024, 720}));
    std::vector<Window*> activated;
    // Registered after the first window opened, so that window's own activation isn't recorded.
    // Opening the second adds one entry and activating the first adds the other, which gives the
    // order checked below.
    h.app().on_window_activated([&](App&, Window& win) { activated.push_back(&win); });
    auto second = h.app().open_window(o, [](Window&) { return AnyView(make_entity<Empty>()); });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(h.app().active_window(), *second);
    h.app().activate(*w);
    EXPECT_EQ(activated, (std::vector<Window*>{*second, *w}));
    // Closed before the close observer is registered, so it doesn't count and closed ends at 1.
    h.app().close_window(*second);
    int closed = 0;
    // Starts at a value the window count can't have here, so a 0 proves that the observer ran and
    // that the closing window had already left the list.
    std::size_t left = 99;
    h.app().on_window_closed([&](App& app) {
        ++closed;
        left = app.windows().size();
    });
    h.app().close_window(*w);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(left, 0u);
}

TEST(App, QuitAwaitsEveryHookFuture) {
    TestHarness h;
    // Shared between the hook and the test, so the test can decide when the hook's future becomes
    // ready. A promise hands out its future only once, so the hook must run no more than once.
    auto gate = std::make_shared<std::promise<void>>();
    h.app().on_quit([gate] { return gate->get_future(); });
    // This hook's future is ready from the start; it must not let the quit finish while the gated
    // one is still open.
    h.app().on_quit([] {
        std::promise<void> p;
        p.set_value();
        return p.get_future();
    });
    h.app().quit();
    // Pumps the loop while the gate is closed, so the check below shows that quitting is really
    // waiting and not merely unprocessed.
    h.app().executors().foreground().run_ready();
    EXPECT_FALSE(h.app().quit_finished());
    gate->set_value();
    h.run_until_idle();
    EXPECT_TRUE(h.app().quit_finished());
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

// Carries the dragged tab's position in order as it was when the strip was rendered. Its type is
// also what pairs on_drag with on_drop.
struct TabPayload {
    std::size_t index;
};

struct Preview {
    std::string label;
    Element render(ViewContext<Preview>&) {
        return Element::div().id("tab-preview").child(Element::text(label));
    }
};

struct Tabs {
    std::vector<std::string> order{"a", "b", "c"};
    int clicks = 0;
    Element render(ViewContext<Tabs>& cx) {
        auto self = cx.weak();
        Element strip = Element::div().id("strip").flex_row().gap(px(10));
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::string label = order[i];
            strip.child(
                Element::div()
                    .id("tab-" + label)
                    .size(px(80))
                    .child(Element::text(label))
                    .on_click([self](const ClickEvent&, EventContext&) {
                        (void)self.update([](Tabs& t, EntityContext&) { ++t.clicks; });
                    })
                    .on_drag<TabPayload>([i, label] {
                        // The first half goes to the drop listener, the second is the view drawn
                        // as the drag's preview, here a box with the tab's label.
                        return std::pair{TabPayload{i},
                                         AnyView(make_entity<Preview>(Preview{label}))};
                    })
                    .on_drop<TabPayload>([self, i](const TabPayload& p, Point, EventContext&) {
                        (void)self.update([&](Tabs& t, EntityContext& ecx) {
                            // The name is copied before the erase removes it. Dragging "a" (index
                            // 0) onto "c" (i = 2) goes from a, b, c to b, c and then b, c, a.
                            // After the erase, i is at most the new size, so inserting there stays
                            // in range. The notify is needed because the rendered listeners still
                            // hold the old indices.
                            std::string moved = t.order[p.index];
                            t.order.erase(t.order.begin() + static_cast<long>(p.index));
                            t.order.insert(t.order.begin() + static_cast<long>(i), moved);
                            ecx.notify();
                        });
                    }));
        }
        return Element::div().size_full().child(std::move(strip));
    }
};

TEST(DragAndDrop, TypedPayloadDropsWithAPreviewAndNoClick) {
    TestHarness h;
    auto tabs = make_entity<Tabs>();
    h.open_window(tabs);
    // The positions are taken before the drag begins: the tabs are 80 px wide with 10 px gaps, so
    // the centres are at x = 40 and x = 220.
    auto from = h.find("tab-a")->bounds.center();
    auto to = h.find("tab-c")->bounds.center();
    h.window().mouse_move({from, std::nullopt, {}});
    h.window().mouse_down({from, MouseButton::Left, {}, 1});
    // A 30 px move with the button held is enough to start the drag, though the pointer at x = 70
    // is still over "tab-a".
    h.window().mouse_move({{from.x + 30, from.y}, MouseButton::Left, {}});
    h.run_until_idle();
    ASSERT_TRUE(h.find("tab-preview").has_value());
    EXPECT_EQ(h.find("tab-preview")->text, "a");
    ASSERT_NE(h.window().drag_payload(), nullptr);
    h.window().mouse_move({to, MouseButton::Left, {}});
    h.window().mouse_up({to, MouseButton::Left, {}, 1});
    h.run_until_idle();
    EXPECT_EQ(tabs.read([](const Tabs& t) { return t.order; }),
              (std::vector<std::string>{"b", "c", "a"}));
    // The release that ends a drag must not also count as a click on a tab.
    EXPECT_EQ(tabs.read([](const Tabs& t) { return t.clicks; }), 0);
    EXPECT_FALSE(h.find("tab-preview").has_value());
    // A press and release without moving stays a click.
    h.click("tab-b");
    EXPECT_EQ(tabs.read([](const Tabs& t) { return t.clicks; }), 1);
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

TEST(App, AppearanceChangesAndResumesReachObserversFromTheLoop) {
    TestHarness h;
    std::vector<std::string> seen;
    h.app().on_appearance_changed([&](App& app, Appearance a) {
        seen.push_back(a == Appearance::Dark ? "dark" : "light");
        // By the time observers run, the theme has already switched, so they can read the new mode
        // from the app.
        EXPECT_EQ(app.theme().mode, a);
    });
    h.app().on_resumed([&](App&) { seen.push_back("resumed"); });
    // Both platform calls only queue their news. The loop delivers it later, in the order it came.
    h.platform().change_appearance(Appearance::Dark);
    h.platform().resume();
    EXPECT_TRUE(seen.empty());  // not inside the platform's callback
    h.run_until_idle();
    EXPECT_EQ(seen, (std::vector<std::string>{"dark", "resumed"}));
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

// The spinner is in the tree only while pending is true, so clearing the flag and notifying takes
// it out on the next render.
struct Loading {
    bool pending = true;
    Element render(ViewContext<Loading>&) {
        Element root = Element::div().size_full().cursor(CursorStyle::Pointer).id("root");
        if (pending) root.child(Element::icon("loader-circle").id("spinner").spin(800));
        return root;
    }
};

TEST(Animation, SpinningElementsAskForFramesOnlyWhileDrawn) {
    TestHarness h;
    auto v = make_entity<Loading>();
    h.open_window(v);
    EXPECT_TRUE(h.window().animating());
    auto frames = h.window().frame_count();
    // One 16 ms step yields exactly one more frame while the spinner is drawn.
    h.advance_clock(std::chrono::milliseconds(16));
    EXPECT_EQ(h.window().frame_count(), frames + 1);
    v.update([](Loading& l, EntityContext& cx) {
        l.pending = false;
        cx.notify();
    });
    h.run_until_idle();
    EXPECT_FALSE(h.window().animating());
    // The count is taken again because removing the spinner may itself have drawn frames; from
    // here on a whole second must add none.
    frames = h.window().frame_count();
    h.advance_clock(std::chrono::seconds(1));
    EXPECT_EQ(h.window().frame_count(), frames);
    EXPECT_EQ(h.window().cursor_at({5, 5}), CursorStyle::Pointer);
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

// A drag has to supply a preview view, so this one draws an empty box.
struct ResizeGhost {
    Element render(ViewContext<ResizeGhost>&) { return Element::div(); }
};
// Holds no data: its type alone selects which on_drag_move listeners hear the drag.
struct PanelDrag {};

struct Panel {
    double width = 400;
    Element render(ViewContext<Panel>& cx) {
        auto self = cx.weak();
        // The listener sits on the full-size box because the pointer leaves the narrow handle as
        // soon as the drag moves. The handle is placed by width, so it follows after each notify.
        return Element::div()
            .size_full()
            .on_drag_move<PanelDrag>([self](const PanelDrag&, Point p, EventContext&) {
                (void)self.update([&](Panel& panel, EntityContext& ecx) {
                    // The width is 1280 minus the pointer's x, kept between 360 and 640. An x of
                    // 200 gives 1080 and is cut to 640, 800 gives 480, and 1100 gives 180 and is
                    // raised to 360.
                    panel.width = std::max(std::min(1280 - std::round(p.x), 640.0), 360.0);
                    ecx.notify();
                });
            })
            .child(Element::div()
                       .id("agent-resize")
                       .absolute()
                       .right(px(width))
                       .top(px(0))
                       .w(rems(0.25))
                       .h_full()
                       .on_drag<PanelDrag>([] {
                           return std::pair{PanelDrag{}, AnyView(make_entity<ResizeGhost>())};
                       }));
    }
};

TEST(DragAndDrop, DragMovesReachListenersOfThePayloadType) {
    TestHarness h;
    auto panel = make_entity<Panel>();
    h.open_window(panel);
    h.drag("agent-resize", {200, 300});
    EXPECT_DOUBLE_EQ(panel.read([](const Panel& p) { return p.width; }), 640);  // capped
    h.drag("agent-resize", {1100, 300});
    EXPECT_DOUBLE_EQ(panel.read([](const Panel& p) { return p.width; }), 360);  // floor
}

}  // namespace
}  // namespace zevadev::ui
