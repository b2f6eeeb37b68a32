/*
 * Drives menus, tooltips, modals, key capture, a calendar and a popover through a TestHarness and
 * checks what ends up drawn and recorded. Small view structs hold plain state, and their render
 * methods hand weak handles to the callbacks. Input goes in through the harness, a callback
 * updates the view's entity, and the test then looks elements up by id or reads the entity back. A
 * view that changes what it draws calls notify inside its update, while one that only counts or
 * records does not. Tests on a menu's keys must open it first and then focus it, because its focus
 * handle belongs to the menu entity created by that click.
 */
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/test_harness.hpp"

#include <gtest/gtest.h>

namespace zevadev::overlay_actions {
// The namespace argument and the name together form the string "zevadev::ToggleCommandPalette", by
// which the tooltip and the palette menu entry refer to this action. Renaming it here means
// changing those strings too, since the compiler cannot check them.
ZV_ACTION("zevadev", ToggleCommandPalette);
ZV_REGISTER_ACTION(ToggleCommandPalette);
}  // namespace zevadev::overlay_actions

namespace zevadev::ui {
namespace {

using overlay_actions::ToggleCommandPalette;

// The view under most of the menu tests: a gear button that opens a context menu, plus fields that
// record which entry ran. Handlers reach it through a weak handle, so a callback that outlives the
// view does not keep it alive.
struct Toolbar {
    // Doubles as the open flag: while it holds an entity, render hangs the menu from the gear, and
    // resetting it closes the menu.
    std::optional<Entity<ContextMenu>> menu;
    // Raised by the action handler on the root element, so it counts dispatches of the action
    // whether they come from a key or from a menu entry. Nothing drawn depends on it, hence no
    // notify there.
    int palette_toggles = 0;
    std::string picked;

    Element render(ViewContext<Toolbar>& cx) {
        auto self = cx.weak();
        Element trigger = Element::div()
                              .id("gear")
                              .size(px(40))
                              .tooltip_action("Command palette", "zevadev::ToggleCommandPalette")
                              .on_click([self](const ClickEvent&, EventContext&) {
                                  (void)self.update([self](Toolbar& t, EntityContext& ecx) {
                                      // Each click builds a new ContextMenu, so highlight and
                                      // focus handle start afresh and a handle read from an
                                      // earlier menu is of no use for this one.
                                      t.open_menu(self);
                                      ecx.notify();
                                  });
                              });
        // The menu is an overlay of the trigger rather than a child of the root, which is what
        // places it relative to the gear.
        if (menu) trigger.overlay(Element::view(*menu));
        return Element::div()
            .id("toolbar")
            .size_full()
            .on_action<ToggleCommandPalette>([self](const ToggleCommandPalette&, ActionContext&) {
                (void)self.update([](Toolbar& t, EntityContext&) { ++t.palette_toggles; });
            })
            .child(std::move(trigger))
            .child(
                Element::div().id("elsewhere").absolute().left(px(600)).top(px(600)).size(px(50)));
    }

    // Builds the entries and stores the menu, but leaves the redraw to the caller. The callbacks
    // capture the weak handle because the toolbar owns the menu and the menu owns the callbacks; a
    // strong handle would close that ring.
    void open_menu(WeakEntity<Toolbar> self) {
        // Passed to the menu as its way to close: the menu cannot remove itself, so it asks its
        // owner to drop the entity and draw again.
        auto dismiss = [self] {
            (void)self.update([](Toolbar& t, EntityContext& ecx) {
                t.menu.reset();
                ecx.notify();
            });
        };
        MenuEntry rename;
        rename.id = "rename";
        rename.caption = "Rename";
        rename.icon = "pencil";
        rename.on_select = [self](Window&) {
            (void)self.update([](Toolbar& t, EntityContext&) { t.picked = "rename"; });
        };
        MenuEntry locked;
        locked.id = "locked";
        locked.caption = "Locked";
        // Clicking this entry must do nothing and keyboard movement must pass over it.
        locked.enabled = false;
        MenuEntry palette;
        palette.id = "palette";
        palette.caption = "Palette";
        // Names an action instead of giving an on_select. Picking the entry dispatches the action,
        // which arrives at the toolbar's own on_action handler and raises palette_toggles.
        palette.action = "zevadev::ToggleCommandPalette";
        palette.checked = true;
        MenuEntry more;
        more.id = "more";
        more.caption = "More";
        // The id is a std::string copied into each closure, so the callback still has its text
        // after the loop and this method have ended.
        for (std::string id : {"first", "second"}) {
            MenuEntry nested;
            nested.id = id;
            nested.caption = id;
            nested.on_select = [self, id](Window&) {
                (void)self.update([&](Toolbar& t, EntityContext&) { t.picked = id; });
            };
            more.submenu.push_back(std::move(nested));
        }
        // A submenu inside a submenu, so that closing can be checked across a chain of three
        // menus.
        MenuEntry deeper;
        deeper.id = "deeper";
        deeper.caption = "Deeper";
        MenuEntry deepest;
        deepest.id = "deepest";
        deepest.caption = "Deepest";
        deepest.on_select = [self](Window&) {
            (void)self.update([](Toolbar& t, EntityContext&) { t.picked = "deepest"; });
        };
        deeper.submenu.push_back(std::move(deepest));
        more.submenu.push_back(std::move(deeper));
        // The order matters to the keyboard tests: with the divider and the locked entry skipped,
        // successive presses of Down land on rename, palette and more.
        menu = make_entity<ContextMenu>(
            "gear-menu",
            std::vector<MenuEntry>{rename, MenuEntry::divider(), locked, palette, more}, dismiss);
    }
};

// Gives each test its own harness, key binding and open toolbar window, so state such as picked
// starts empty every time.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<KeyBinding> b;
        // The parse result is dereferenced without a check, so the key text must be valid. The
        // tooltip test expects this same binding to be shown as Ctrl+K.
        b.push_back(*KeyBinding::of<ToggleCommandPalette>("secondary-k"));
        h.app().keymap().add_bindings(std::move(b));
        view = make_entity<Toolbar>();
        h.open_window(view);
    }
    // Looks for the drawn menu instead of reading Toolbar::menu, so it also catches a state change
    // that never reached the screen.
    bool menu_open() { return h.find("gear-menu").has_value(); }

    // Declared before view, so the fixture's handle to the toolbar is released before the harness
    // is destroyed.
    TestHarness h;
    Entity<Toolbar> view;
};

TEST_F(OverlayTest, PressOutsideAndEscapeCloseTheMenu) {
    ASSERT_TRUE(h.click("gear"));
    ASSERT_TRUE(menu_open());
    auto menu = h.find("gear-menu");
    auto gear = h.find("gear");
    EXPECT_GE(menu->bounds.top(), gear->bounds.bottom());  // drops down under its trigger
    EXPECT_TRUE(h.find("locked")->disabled);
    EXPECT_TRUE(h.find("palette")->checked);
    ASSERT_TRUE(h.click("elsewhere"));
    EXPECT_FALSE(menu_open());

    ASSERT_TRUE(h.click("gear"));
    // Escape is a key event and goes to the focused element, so the test puts focus in the menu
    // first. The nested read dereferences t.menu, which is valid only while the menu is open.
    h.window().focus(view.read([](const Toolbar& t) {
        return t.menu->read([](const ContextMenu& m) { return m.focus_handle(); });
    }));
    EXPECT_TRUE(h.keystroke("escape"));
    EXPECT_FALSE(menu_open());
}

TEST_F(OverlayTest, PickingEntriesRunsThemAndSkipsDisabledOnes) {
    ASSERT_TRUE(h.click("gear"));
    // The click still returns true for a disabled entry, so the return value does not tell whether
    // the entry ran; the open menu does.
    ASSERT_TRUE(h.click("locked"));  // disabled: nothing, the menu stays
    EXPECT_TRUE(menu_open());
    ASSERT_TRUE(h.click("rename"));
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(view.read([](const Toolbar& t) { return t.picked; }), "rename");

    // Keyboard: down skips the divider and the disabled entry; enter dispatches the action.
    ASSERT_TRUE(h.click("gear"));
    h.window().focus(view.read([](const Toolbar& t) {
        return t.menu->read([](const ContextMenu& m) { return m.focus_handle(); });
    }));
    // Nothing is highlighted at first: this press selects rename, and the next one jumps over the
    // divider and locked to palette.
    h.keystroke("down");
    h.keystroke("down");
    EXPECT_TRUE(h.find("palette")->selected);
    h.keystroke("enter");
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(view.read([](const Toolbar& t) { return t.palette_toggles; }), 1);
}

TEST_F(OverlayTest, SubmenusOpenBesideTheirEntryAndAPickClosesTheWholeMenu) {
    // Has to be called again after every click on the gear, because each click makes a new menu
    // with a handle of its own.
    auto focus_menu = [&] {
        h.window().focus(view.read([](const Toolbar& t) {
            return t.menu->read([](const ContextMenu& m) { return m.focus_handle(); });
        }));
    };
    // Mouse: hovering opens the submenu at the entry's right; a pick inside runs and closes all.
    ASSERT_TRUE(h.click("gear"));
    EXPECT_FALSE(h.find("first").has_value());
    ASSERT_TRUE(h.hover("more"));
    ASSERT_TRUE(h.find("first").has_value());
    EXPECT_GE(h.find("first")->bounds.left(), h.find("more")->bounds.right());
    ASSERT_TRUE(h.hover("rename"));  // another entry closes it
    EXPECT_FALSE(h.find("first").has_value());
    ASSERT_TRUE(h.hover("more"));
    ASSERT_TRUE(h.click("second"));
    // Lets pending work finish before checking that the parent menu has gone along with the
    // submenu.
    h.run_until_idle();
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(view.read([](const Toolbar& t) { return t.picked; }), "second");

    // Keyboard: Right opens and enters it, Escape and Left go back to the parent only.
    ASSERT_TRUE(h.click("gear"));
    focus_menu();
    // Three presses go through rename, palette and more.
    for (int i = 0; i < 3; ++i) h.keystroke("down");
    EXPECT_TRUE(h.find("more")->selected);
    EXPECT_TRUE(h.keystroke("right"));
    ASSERT_TRUE(h.find("first").has_value());
    EXPECT_TRUE(h.find("first")->selected);
    // Takes away only the innermost menu. The parent keeps its highlight on more, which is why
    // Enter can reopen the submenu next.
    h.keystroke("escape");
    EXPECT_FALSE(h.find("first").has_value());
    EXPECT_TRUE(menu_open());
    h.keystroke("enter");  // the highlighted nested entry opens again
    ASSERT_TRUE(h.find("first").has_value());
    h.keystroke("left");
    EXPECT_FALSE(h.find("first").has_value());
    EXPECT_TRUE(menu_open());
    // Right enters the submenu with first selected, Down moves to second, and Enter picks it.
    h.keystroke("right");
    h.keystroke("down");
    h.keystroke("enter");
    h.run_until_idle();
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(view.read([](const Toolbar& t) { return t.picked; }), "second");

    // A pick two levels down closes the whole chain, the first menu too.
    ASSERT_TRUE(h.click("gear"));
    ASSERT_TRUE(h.hover("more"));
    // Hovering an entry of the open submenu opens the next level while more's submenu stays up.
    ASSERT_TRUE(h.hover("deeper"));
    ASSERT_TRUE(h.click("deepest"));
    h.run_until_idle();
    EXPECT_FALSE(menu_open());
    EXPECT_FALSE(h.find("deeper").has_value());
    EXPECT_EQ(view.read([](const Toolbar& t) { return t.picked; }), "deepest");

    // A press outside both closes both.
    ASSERT_TRUE(h.click("gear"));
    ASSERT_TRUE(h.hover("more"));
    ASSERT_TRUE(h.click("elsewhere"));
    EXPECT_FALSE(menu_open());
    EXPECT_FALSE(h.find("first").has_value());
}

// append_separator can be called between groups without checking whether a group was empty. On an
// empty list it adds nothing, and after a separator it adds no second one: one entry plus two
// calls gives a size of 2.
TEST(MenuSeparators, AreNeverFirstOrDoubled) {
    std::vector<MenuEntry> entries;
    append_separator(entries);
    EXPECT_TRUE(entries.empty());
    entries.push_back(MenuEntry{});
    append_separator(entries);
    append_separator(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.back().separator);
}

// A menu held to a height scrolls its entries instead of running past it; one without a limit
// is as tall as its entries. Swatches follow an entry's caption, one element each.
TEST(MenuLayout, HeightLimitAndSwatches) {
    // Wraps a menu made beforehand, so the test can configure the entity before any window draws
    // it.
    struct Holder {
        Entity<ContextMenu> menu;
        Element render(ViewContext<Holder>&) {
            return Element::div().id("holder").size_full().child(Element::view(menu));
        }
    };
    // Runs once with a limit of 320 and once with none; the empty optional stands for the
    // unlimited case.
    for (const std::optional<double> limit :
         {std::optional<double>(320), std::optional<double>()}) {
        std::vector<MenuEntry> entries(30);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].id = "entry-" + std::to_string(i);
            entries[i].caption = "Entry " + std::to_string(i);
        }
        // The first argument becomes the prefix of the swatch ids and each colour gets an index,
        // so two colours give entry-0-swatch-0 and entry-0-swatch-1.
        entries[0].mark = swatch_mark("entry-0", {rgb(255, 0, 0), rgb(0, 0, 255)});
        auto menu = make_entity<ContextMenu>("long-menu", std::move(entries), [] {});
        if (limit) menu.update([&](ContextMenu& m, EntityContext&) { m.set_max_height(*limit); });
        TestHarness h;
        // The window is 1200 high so that its edge does not cut the unlimited menu short: 30
        // entries at 28 each already need 840.
        h.open_window(make_entity<Holder>(Holder{menu}), {400, 1200});
        h.draw();
        const auto shown = h.find("long-menu");
        ASSERT_TRUE(shown);
        if (limit)
            EXPECT_LE(shown->bounds.size.height, *limit);
        else
            EXPECT_GT(shown->bounds.size.height, 28.0 * 30);
        // Entries scrolled out of view are not found by the harness. The last of the 30 is
        // therefore missing under the limit of 320 and present without one.
        EXPECT_EQ(h.find("entry-29").has_value(), !limit) << "the last entry is scrolled to";
        EXPECT_TRUE(h.find("entry-0-swatch-0"));
        EXPECT_TRUE(h.find("entry-0-swatch-1"));
        EXPECT_FALSE(h.find("entry-0-swatch-2"));
        EXPECT_FALSE(h.find("entry-1-swatch-0"));
    }
}

// A dropdown is at least as wide as its trigger when asked to be, else as wide as its own
// minimum; an entry's mark is its own element at the end of the entry's row.
TEST(MenuLayout, TriggerWidthAndMark) {
    // The trigger is 300 wide, well above the menu's minimum of 120, so the two rules for the
    // width give results that can be told apart.
    struct Holder {
        Entity<ContextMenu> menu;
        bool match = false;
        Element render(ViewContext<Holder>&) {
            OverlayAnchor anchor;
            anchor.at_least_trigger_width = match;
            return Element::div().id("holder").size_full().child(
                Element::div().id("trigger").w(px(300)).h(px(30)).overlay(Element::view(menu),
                                                                          anchor));
        }
    };
    for (const bool match : {true, false}) {
        std::vector<MenuEntry> entries(2);
        entries[0].id = "plain";
        entries[0].caption = "Plain";
        entries[1].id = "marked";
        entries[1].caption = "Marked";
        // A mark is a function that builds an element from the theme, not a finished element, so
        // the menu can make a new one when it draws.
        entries[1].mark = [](const Theme&) {
            return Element::div().id("marked-mark").child(Element::text("Badge"));
        };
        auto menu = make_entity<ContextMenu>("menu", std::move(entries), [] {});
        menu.update([](ContextMenu& m, EntityContext&) { m.set_min_width(120); });
        TestHarness h;
        h.open_window(make_entity<Holder>(Holder{menu, match}), {800, 600});
        h.draw();
        const auto shown = h.find("menu");
        ASSERT_TRUE(shown);
        // With matching on, the menu takes the trigger's 300 exactly, which also shows that its
        // content needs no more. Otherwise it stays somewhere from 120 up to, but not including,
        // 300.
        if (match)
            EXPECT_DOUBLE_EQ(shown->bounds.size.width, 300);
        else
            EXPECT_LT(shown->bounds.size.width, 300);
        EXPECT_GE(shown->bounds.size.width, 120);
        const auto row = h.find("marked");
        const auto mark = h.find("marked-mark");
        ASSERT_TRUE(row && mark);
        EXPECT_EQ(mark->text, "Badge");
        EXPECT_FALSE(h.find("plain-mark"));
        const auto& r = row->bounds;
        const auto& m = mark->bounds;
        EXPECT_GE(m.left(), r.left());
        EXPECT_LE(m.right(), r.right() + 0.5) << "inside its row";
        // The mark must start beyond the middle of the row: in a row from 0 to 200, its left edge
        // has to be past 100.
        EXPECT_GT(m.left(), r.left() + (r.right() - r.left()) / 2) << "at the row's end";
    }
}

TEST_F(OverlayTest, TooltipShowsTheBindingAfterTheDelay) {
    ASSERT_TRUE(h.hover("gear"));
    EXPECT_FALSE(h.find("tooltip").has_value());
    // The harness clock moves only as far as it is told, so the limit can be checked exactly:
    // nothing after 499 ms, shown once the total reaches 500 ms.
    h.advance_clock(std::chrono::milliseconds(499));
    EXPECT_FALSE(h.find("tooltip").has_value());
    h.advance_clock(std::chrono::milliseconds(1));
    auto tip = h.find("tooltip");
    ASSERT_TRUE(tip.has_value());
    // The caption comes from tooltip_action, while the key in brackets is looked up from the
    // binding that SetUp added for the named action.
    EXPECT_EQ(tip->text, "Command palette (Ctrl+K)");
    h.move_to({700, 10});
    EXPECT_FALSE(h.find("tooltip").has_value());
}

struct Dialog {
    Element render(ViewContext<Dialog>&) {
        return Element::div().id("dialog").size(px(300)).child(Element::text("Delete table?"));
    }
};

TEST_F(OverlayTest, ModalCloseKeyRunsCancelAndBlocksTheWindowBelow) {
    int cancelled = 0;
    // The second argument is the cancel callback, which runs when the user dismisses the modal.
    h.window().push_modal(make_entity<Dialog>(), [&] { ++cancelled; });
    h.run_until_idle();
    ASSERT_TRUE(h.find("dialog").has_value());
    EXPECT_EQ(h.find("dialog")->bounds.center(), (Point{640, 410}));  // centred
    // Returns true even though the gear never receives the press, so the proof of blocking is that
    // no menu opens.
    ASSERT_TRUE(h.click("gear"));  // the backdrop takes the press
    EXPECT_FALSE(menu_open());
    EXPECT_TRUE(h.keystroke("escape"));
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(h.window().modal_count(), 0u);
    EXPECT_FALSE(h.find("dialog").has_value());
    // True means the key was handled, so the toolbar's binding works again once the modal is gone.
    EXPECT_TRUE(h.keystroke("secondary-k"));  // the window gets its keys back
}

// push_modal returns a handle that identifies one modal, whatever its place in the stack. Closing
// through the handle is the owner's way and skips the cancel callback; cancel_modal is the user's
// way.
TEST_F(OverlayTest, AModalHandleClosesOnlyItsOwnModal) {
    int cancelled = 0;
    auto below = h.window().push_modal(make_entity<Dialog>(), [&] { ++cancelled; });
    auto above = h.window().push_modal(make_entity<Dialog>());
    EXPECT_NE(below, above);
    // The owner of the lower modal finishes late: only its modal goes, without its cancel.
    EXPECT_TRUE(h.window().close_modal(below));
    EXPECT_FALSE(h.window().is_modal_open(below));
    EXPECT_TRUE(h.window().is_modal_open(above));
    EXPECT_EQ(h.window().modal_count(), 1u);
    EXPECT_FALSE(h.window().close_modal(below));  // already gone: nothing else closes
    EXPECT_EQ(h.window().modal_count(), 1u);
    // Takes the remaining modal, which was pushed without a callback. The count stays at 0, since
    // the lower modal's callback was neither run by close_modal nor left behind to run now.
    h.window().cancel_modal();
    EXPECT_EQ(cancelled, 0);
    // A modal cancelled by the user is gone for its owner too.
    auto again = h.window().push_modal(make_entity<Dialog>());
    h.window().cancel_modal();
    // False tells an owner that its modal had already ended, so a late close is harmless to call.
    EXPECT_FALSE(h.window().close_modal(again));
}

// Records the order in which nested capture handlers and a key binding hear Enter. The outer
// element can stop the event, which shows who comes after it.
struct CaptureView {
    std::vector<std::string> heard;
    bool take_enter = true;
    // Made with the view and tracked by the inner element, so the test can focus that element and
    // have keystrokes travel through both.
    FocusHandle inner = FocusHandle::make();
    Element render(ViewContext<CaptureView>& cx) {
        auto self = cx.weak();
        // Holds the weak handle by value, so copies of it can live on in the handlers after render
        // has returned.
        auto note = [self](std::string what) {
            (void)self.update([&](CaptureView& v, EntityContext&) { v.heard.push_back(what); });
        };
        return Element::div()
            .id("outer")
            .size_full()
            .key_context("Menu")  // "enter" is bound to menu::Confirm here
            .on_action<menu::Confirm>(
                [note](const menu::Confirm&, ActionContext&) { note("binding"); })
            .capture_key_down([self, note](const KeyDownEvent& e, EventContext& ecx) {
                // Read when the key arrives, not when the view is drawn, so changing take_enter
                // takes effect without a notify. If the view is gone the update does nothing and
                // take stays false.
                bool take = false;
                (void)self.update([&](CaptureView& v, EntityContext&) { take = v.take_enter; });
                if (e.keystroke.key != "enter") return;
                note("outer-capture");
                // Stopping during capture keeps the event from the inner handler and from the
                // binding as well.
                if (take) ecx.stop_propagation();
            })
            .child(Element::div()
                       .id("inner")
                       .size(px(40))
                       .track_focus(inner)
                       .capture_key_down([note](const KeyDownEvent& e, EventContext&) {
                           if (e.keystroke.key == "enter") note("inner-capture");
                       }));
    }
};

TEST(CaptureKeys, HearKeystrokesFromTheRootInwardsBeforeTheBindings) {
    TestHarness h;
    auto view = make_entity<CaptureView>();
    h.open_window(view);
    h.window().focus(view.read([](const CaptureView& v) { return v.inner; }));
    h.draw();
    // The keystroke counts as handled even though no binding ran, because the outer capture
    // handler stopped it.
    EXPECT_TRUE(h.keystroke("enter"));
    EXPECT_EQ(view.read([](const CaptureView& v) { return v.heard; }),
              (std::vector<std::string>{"outer-capture"}));
    view.update([](CaptureView& v, EntityContext&) {
        v.take_enter = false;
        v.heard.clear();
    });
    h.draw();
    EXPECT_TRUE(h.keystroke("enter"));
    // With nothing stopping the event, the root's capture comes first, then the focused element's,
    // and the binding last, although its handler sits on the outer element.
    EXPECT_EQ(view.read([](const CaptureView& v) { return v.heard; }),
              (std::vector<std::string>{"outer-capture", "inner-capture", "binding"}));
}

}  // namespace
}  // namespace zevadev::ui

#include "zevadev/ui/calendar.hpp"

namespace zevadev::ui {
namespace {

// Opens on the month of the given date with that day selected. The final argument, 1, makes Monday
// the first column.
TEST(Calendar, ShowsTheMonthFromTheFirstWeekdayAndPicksDays) {
    TestHarness h;
    std::vector<CalendarDate> picked;
    auto cal = make_entity<Calendar>(
        CalendarDate{2026, 3, 15}, [&](CalendarDate d) { picked.push_back(d); },
        CalendarDate{2026, 3, 19}, 1);
    h.open_window(cal);
    EXPECT_EQ(h.find("calendar-title")->text, "March 2026");
    // 1 March 2026 is a Sunday: a Monday-first grid starts on 23 February.
    auto days = h.find_prefix("calendar-day-");
    // Six full weeks of seven days: 6 days from February, 31 from March and 5 from April, which
    // ends the grid on 5 April.
    ASSERT_EQ(days.size(), 42u);
    EXPECT_EQ(days.front().id, "calendar-day-2026-02-23");
    EXPECT_EQ(days.back().id, "calendar-day-2026-04-05");
    EXPECT_TRUE(h.find("calendar-day-2026-03-15")->selected);
    ASSERT_TRUE(h.click("calendar-next"));
    EXPECT_EQ(h.find("calendar-title")->text, "April 2026");
    // Four steps back from April pass March, February and January and stop in December of the year
    // before.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(h.click("calendar-prev"));
    EXPECT_EQ(h.find("calendar-title")->text, "December 2025");  // across the year
    ASSERT_TRUE(h.click("calendar-day-2025-12-31"));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], (CalendarDate{2025, 12, 31}));
    // A click both reports the date to the callback and moves the calendar's own selection.
    EXPECT_TRUE(h.find("calendar-day-2025-12-31")->selected);
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::popover_actions {
// An action of its own for the popover test, registered at namespace level so that its binding
// exists only where that test adds it.
ZV_ACTION("zevadev", FormEnter);
ZV_REGISTER_ACTION(FormEnter);
}  // namespace zevadev::popover_actions

namespace zevadev::ui {
namespace {

// A popover hangs from its trigger inside the form, so its key context chain is
// "FilterForm > Popover" although it is drawn above everything.
struct FormWithPopover {
    // Starts true so that the popover is there in the first frame, with no click needed to open
    // it.
    bool open = true;
    int enters = 0;
    // Given to popover() and kept here too, so that the test can move focus into the popover.
    FocusHandle popover_focus = FocusHandle::make();
    Element render(ViewContext<FormWithPopover>& cx) {
        auto self = cx.weak();
        Element trigger = Element::div().id("value-trigger").size(px(100));
        if (open)
            trigger.overlay(popover(
                "value-popover", Element::div().size(px(120)).child(Element::text("choices")),
                popover_focus, [self] {
                    (void)self.update([](FormWithPopover& f, EntityContext& ecx) {
                        // The popover only asks to be dismissed; it goes away because the next
                        // render finds open false and adds no overlay.
                        f.open = false;
                        ecx.notify();
                    });
                }));
        return Element::div()
            .id("filter-form")
            .key_context("FilterForm")
            .size(px(400))
            .on_action<popover_actions::FormEnter>(
                [self](const popover_actions::FormEnter&, ActionContext&) {
                    (void)self.update([](FormWithPopover& f, EntityContext&) { ++f.enters; });
                })
            .child(std::move(trigger));
    }
};

TEST(Popover, KeyContextsFollowTheTriggerAndEscapeDismisses) {
    TestHarness h;
    std::vector<KeyBinding> b;
    // The binding applies only when a Popover context lies inside a FilterForm one. The form
    // declares just the outer context, so the inner one has to come from popover() itself.
    b.push_back(*KeyBinding::of<popover_actions::FormEnter>("enter", "FilterForm > Popover"));
    h.app().keymap().add_bindings(std::move(b));
    auto form = make_entity<FormWithPopover>();
    h.open_window(form);
    ASSERT_TRUE(h.find("value-popover").has_value());
    // The path runs through the trigger, which shows that the overlay keeps its place in the
    // element tree.
    EXPECT_EQ(h.find("value-popover")->path, "filter-form/value-trigger/value-popover");
    h.window().focus(form.read([](const FormWithPopover& f) { return f.popover_focus; }));
    // Focus is in the popover, and the action it triggers travels outwards to the handler on the
    // form, raising enters to 1.
    EXPECT_TRUE(h.keystroke("enter"));
    EXPECT_EQ(form.read([](const FormWithPopover& f) { return f.enters; }), 1);
    EXPECT_TRUE(h.keystroke("escape"));
    EXPECT_FALSE(h.find("value-popover").has_value());
}

}  // namespace
}  // namespace zevadev::ui
