/*
 * Drives small views through a test harness and checks how windows route keys, clicks and actions,
 * and how long per-element state lives. Each view keeps its own record of what reached it, such as
 * a log, a counter or an editor handle, and the tests compare that record or the drawn elements
 * with what they expect. Handlers capture a weak handle to their view and change it through
 * update. Where a change must show in the frame, the tests notify and then run the harness until
 * idle before looking.
 */
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/text_input.hpp"

#include <gtest/gtest.h>

namespace zevadev::test_actions {
ZV_ACTION("zevadev", CellEscape);
ZV_ACTION("zevadev", ClosePanel);
ZV_ACTION("zevadev", FormBackspace);
ZV_ACTION("zevadev", Quit);
ZV_REGISTER_ACTION(CellEscape);
ZV_REGISTER_ACTION(ClosePanel);
ZV_REGISTER_ACTION(FormBackspace);
ZV_REGISTER_ACTION(Quit);
}  // namespace zevadev::test_actions

namespace zevadev::ui {
namespace {

using namespace zevadev::test_actions;

// A shell with a grid inside; the shell's ClosePanel propagates while `table_shown`.
struct Shell {
    // Read when ClosePanel fires, not during render, so the handler follows the current value.
    bool table_shown = true;
    FocusHandle grid_focus = FocusHandle::make();
    std::vector<std::string> log;

    Element render(ViewContext<Shell>& cx) {
        auto self = cx.weak();
        return Element::div()
            .id("shell")
            .size_full()
            .on_action<ClosePanel>([self](const ClosePanel&, ActionContext& ax) {
                (void)self.update([&](Shell& s, EntityContext&) {
                    // Propagating skips the log entry as well, so a ClosePanel that was passed on
                    // leaves no trace in the log.
                    if (s.table_shown) return ax.propagate();
                    s.log.push_back("ClosePanel");
                });
            })
            .child(Element::div()
                       .id("grid")
                       .key_context("DataTable")
                       .track_focus(grid_focus)
                       .size(px(200))
                       .on_action<CellEscape>([self](const CellEscape&, ActionContext&) {
                           (void)self.update(
                               [](Shell& s, EntityContext&) { s.log.push_back("CellEscape"); });
                       }));
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<KeyBinding> b;
        // Escape is bound twice and only the context tells the two apart: "DataTable" is the
        // grid's key context. The Quit binding below names no context.
        b.push_back(*KeyBinding::of<CellEscape>("escape", "DataTable"));
        b.push_back(*KeyBinding::of<ClosePanel>("escape", "!Input"));
        b.push_back(*KeyBinding::of<Quit>("secondary-q"));
        h.app().keymap().add_bindings(std::move(b));
        h.app().on_action<Quit>([this](const Quit&, App&) { quit_calls++; });
        shell = make_entity<Shell>();
        h.open_window(shell);
    }
    // Returns a copy, so the result stays valid after the read ends and later keystrokes do not
    // alter it.
    std::vector<std::string> log() {
        return shell.read([](const Shell& s) { return s.log; });
    }

    // Members are destroyed in reverse order, so the shell handle goes before the harness.
    TestHarness h;
    Entity<Shell> shell;
    int quit_calls = 0;
};

TEST_F(WindowTest, ResolutionFallsThroughPropagatingHandlers) {
    // Focus in the grid: CellEscape reaches deeper than ClosePanel's "!Input".
    h.window().focus(shell.read([](const Shell& s) { return s.grid_focus; }));
    EXPECT_TRUE(h.keystroke("escape"));
    // One entry only: the grid's handler consumed the key, so ClosePanel did not run for the same
    // press.
    EXPECT_EQ(log(), (std::vector<std::string>{"CellEscape"}));
    // Focus outside the grid: ClosePanel propagates while the table shows, nothing else matches.
    h.window().blur();
    EXPECT_FALSE(h.keystroke("escape"));
    shell.update([](Shell& s, EntityContext& cx) {
        s.table_shown = false;
        cx.notify();
    });
    h.run_until_idle();
    EXPECT_TRUE(h.keystroke("escape"));
    // The log now holds CellEscape and then ClosePanel, so back() is the newest entry.
    EXPECT_EQ(log().back(), "ClosePanel");
    // Bindings without a handler in the window reach the app-level handler.
    EXPECT_TRUE(h.keystroke("secondary-q"));
    EXPECT_EQ(quit_calls, 1);
    // Dispatching by name involves no key press, yet reaches the same app-level handler, taking
    // the count from 1 to 2.
    EXPECT_TRUE(h.dispatch("zevadev::Quit"));
    EXPECT_EQ(quit_calls, 2);
}

TEST_F(WindowTest, ClickMovesFocusAndRecordsFlags) {
    ASSERT_TRUE(h.click("grid"));
    auto grid = h.find("grid");
    ASSERT_TRUE(grid.has_value());
    EXPECT_TRUE(grid->focused);
    EXPECT_TRUE(grid->hovered);
    EXPECT_EQ(grid->path, "shell/grid");
    // The shell adds no offset, so the grid sits at the origin with the 200 by 200 size it asked
    // for.
    EXPECT_EQ(grid->bounds, (Bounds{{0, 0}, {200, 200}}));
    EXPECT_FALSE(h.find("missing").has_value());
}

// Element state lives while consecutive frames draw its element.
struct Slots {
    bool show = true;
    // Counts runs of the factory below. The count is also the stored value, so the text "slot 2"
    // means the state was built a second time.
    int made = 0;
    std::shared_ptr<int> seen;
    Element render(ViewContext<Slots>& cx) {
        Element root = Element::div().id("root");
        if (show) {
            auto& state = cx.element_state<std::shared_ptr<int>>("tables-home", [this] {
                ++made;
                return std::make_shared<int>(made);
            });
            // This copy is a second owner of the state and keeps the integer alive even after the
            // element's own state is dropped.
            seen = state;
            root.child(Element::text("slot " + std::to_string(*state)).id("slot"));
        }
        return root;
    }
};

TEST(ElementState, LivesWhileDrawnAndIsReleasedByTheFirstFrameWithoutIt) {
    TestHarness h;
    auto v = make_entity<Slots>();
    h.open_window(v);
    auto redraw = [&](bool show) {
        v.update([&](Slots& s, EntityContext& cx) {
            s.show = show;
            cx.notify();
        });
        h.run_until_idle();
    };
    EXPECT_EQ(h.find("slot")->text, "slot 1");
    // A weak pointer watches the first state without extending its life.
    std::weak_ptr<int> first = v.read([](const Slots& s) { return s.seen; });
    redraw(true);
    EXPECT_EQ(h.find("slot")->text, "slot 1");  // carried over
    // Drops the view's own copy first; otherwise it would keep the integer alive and expired()
    // would stay false whatever the window released.
    v.update([](Slots& s, EntityContext&) { s.seen.reset(); });
    redraw(false);
    EXPECT_TRUE(first.expired());  // released with the frame that did not draw it
    redraw(true);
    EXPECT_EQ(h.find("slot")->text, "slot 2");  // a fresh one
}

TEST(ElementStateDeathTest, WrongTypeUnderAnIdIsFatal) {
    ElementStateStore store;
    store.get_or_insert<int>("tables-home", [] { return 1; });
    EXPECT_DEATH(store.get_or_insert<double>("tables-home", [] { return 1.0; }),
                 "invalid element state type for id, requested double");
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::zoom_actions {
ZV_ACTION("zevadev", ZoomIn);
ZV_REGISTER_ACTION(ZoomIn);
}  // namespace zevadev::zoom_actions

namespace zevadev::ui {
namespace {

struct Zoomable {
    int zoom = 10;
    Element render(ViewContext<Zoomable>& cx) {
        auto self = cx.weak();
        return Element::div().size_full().on_action<zoom_actions::ZoomIn>(
            [self](const zoom_actions::ZoomIn&, ActionContext&) {
                (void)self.update(
                    [](Zoomable& z, EntityContext&) { z.zoom = std::min(z.zoom + 1, 20); });
            });
    }
};

TEST(KeyPairs, BothTextsOfAShiftedKeyReachTheAction) {
    for (const char* bound : {"secondary-+", "secondary-shift-="}) {
        // A new harness for each spelling keeps the keymap down to the one binding under test.
        TestHarness h;
        std::vector<KeyBinding> b;
        b.push_back(*KeyBinding::of<zoom_actions::ZoomIn>(bound));
        h.app().keymap().add_bindings(std::move(b));
        auto v = make_entity<Zoomable>();
        h.open_window(v);
        // The user's press is the same whichever text the binding uses.
        EXPECT_TRUE(h.keystroke("secondary-+")) << bound;
        EXPECT_TRUE(h.keystroke("secondary-shift-=")) << bound;
        EXPECT_FALSE(h.keystroke("secondary-=")) << bound;
        // Starts at 10 and gains one for each of the two matching presses; the unshifted key must
        // add nothing.
        EXPECT_EQ(v.read([](const Zoomable& z) { return z.zoom; }), 12) << bound;
    }
}

// A cell that opens an editor on its first typed key and hands it the focus, as the grid does.
struct TypeToEdit {
    FocusHandle focus = FocusHandle::make();
    std::optional<Entity<TextInput>> editor;
    Element render(ViewContext<TypeToEdit>& cx) {
        auto self = cx.weak();
        auto root = Element::div().id("cell").track_focus(focus).size_full().on_key_down(
            [self](const KeyDownEvent& k, EventContext& ecx) {
                // Keys that carry no text neither open the editor nor get stopped here.
                if (!k.keystroke.key_char) return;
                bool opened = false;
                (void)self.update([&](TypeToEdit& t, EntityContext& tcx) {
                    // Once an editor exists, opened stays false and the key is left to travel on
                    // instead of being stopped.
                    if (t.editor) return;
                    opened = true;
                    auto input = make_entity<TextInput>(TextInput::Options{});
                    input.update([&](TextInput& in, EntityContext& icx) {
                        in.set_text(*k.keystroke.key_char, true, icx);
                    });
                    // Focus moves during the key event itself, before the editor has been drawn,
                    // so the next key already targets it. This must come before the move below,
                    // which empties the local handle.
                    ecx.window().focus(
                        input.read([](const TextInput& in) { return in.focus_handle(); }));
                    t.editor = std::move(input);
                    tcx.notify();
                });
                // The opening key is already in the editor's text through set_text, so it must not
                // travel further.
                if (opened) ecx.stop_propagation();
            });
        if (editor) root.child(Element::view(*editor));
        return root;
    }
};

TEST(TypeToEdit, KeysTypedBeforeTheEditorIsDrawnReachIt) {
    TestHarness h;
    auto cell = make_entity<TypeToEdit>();
    h.open_window(cell);
    h.window().focus(cell.read([](const TypeToEdit& t) { return t.focus; }));
    // Draws once so that the cell and its key handler are in the frame before the first key
    // arrives.
    h.draw();
    // Three keys in a row with no frame between them, as a fast typist's keys arrive.
    for (const char* key : {"a", "d", "a"}) {
        Keystroke k;
        k.key = key;
        // Filled in by hand because the cell ignores keys without text.
        k.key_char = std::string(key);
        h.window().key_down(k);
    }
    h.run_until_idle();
    const auto editor = cell.read([](const TypeToEdit& t) { return t.editor; });
    ASSERT_TRUE(editor.has_value());
    // The first "a" comes from set_text when the editor opens; "d" and the second "a" must arrive
    // through the new focus, in order.
    EXPECT_EQ(editor->read([](const TextInput& in) { return in.text(); }), "ada");
}

}  // namespace
}  // namespace zevadev::ui
