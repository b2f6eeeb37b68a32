/*
 * Tests a text input from the keyboard, mouse, input method, clipboard and menus. Most tests use a
 * fixture that puts the input inside a Form, focuses it and collects the kinds of its events;
 * edit() changes the input and lets the window settle, so drawn elements can be checked straight
 * after. Positions are byte offsets into the stored text, while the drawn value may differ from it
 * through chips, masking or uncommitted input. The tests therefore compare the two separately.
 */
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/test_harness.hpp"

#include <gtest/gtest.h>

namespace zevadev::form_actions {
// A form action on the same key as the input's own backspace, so a test can see which of them
// handles the press.
ZV_ACTION("zevadev", FormBackspace);
ZV_REGISTER_ACTION(FormBackspace);
}  // namespace zevadev::form_actions

namespace zevadev::ui {
namespace {

// A form holding one input, so key contexts read "FilterForm > Input".
struct Form {
    Entity<TextInput> input;
    int form_backspaces = 0;
    // The form creates the input itself, and the fixture takes a second handle to the same entity
    // from it.
    explicit Form(TextInput::Options o) : input(make_entity<TextInput>(std::move(o))) {}
    Element render(ViewContext<Form>& cx) {
        // The handler holds a weak handle, so the element tree does not keep the form alive
        // through its own callback.
        auto self = cx.weak();
        return Element::div()
            .id("form")
            .key_context("FilterForm")
            .size_full()
            .on_action<form_actions::FormBackspace>(
                [self](const form_actions::FormBackspace&, ActionContext& ax) {
                    (void)self.update([](Form& f, EntityContext&) { ++f.form_backspaces; });
                    ax.propagate();  // not a value field: the input's own backspace applies
                })
            .child(Element::view(input));
    }
};

class TextInputTest : public ::testing::Test {
protected:
    // Sets up in a fixed order: the key binding, the form and its input, the event subscription,
    // then window and focus. Calling it once at the start of a test gives an empty, focused input.
    void open(TextInput::Options o = {}) {
        std::vector<KeyBinding> b;
        b.push_back(
            *KeyBinding::of<form_actions::FormBackspace>("backspace", "FilterForm > Input"));
        h.app().keymap().add_bindings(std::move(b));
        form = make_entity<Form>(std::move(o));
        input = form.read([](const Form& f) { return f.input; });
        sub = input.subscribe<TextInputEvent>(
            [this](const TextInputEvent& e) { events.push_back(e.kind); });
        // Keys reach the input only while it has focus, and the binding's "FilterForm > Input"
        // context also depends on that.
        h.open_window(form);
        h.window().focus(input.read([](const TextInput& t) { return t.focus_handle(); }));
        h.run_until_idle();
        // Drops whatever opening and focusing sent, so tests can compare the whole event list with
        // what they caused themselves.
        events.clear();
    }
    std::string text() {
        return input.read([](const TextInput& t) { return t.text(); });
    }
    std::size_t cursor() {
        return input.read([](const TextInput& t) { return t.cursor(); });
    }
    template <class F>
    void edit(F f) {
        // The redraw needs the wait below: bounds and drawn text read right after a change would
        // still come from the frame before.
        input.update([&](TextInput& t, EntityContext& cx) { f(t, cx); });
        h.run_until_idle();
    }

    TestHarness h;
    Entity<Form> form;
    Entity<TextInput> input;
    Subscription sub;
    std::vector<TextInputEvent::Kind> events;
};

TEST_F(TextInputTest, CursorIsAByteOffsetOverGraphemes) {
    open();
    // Here bytes is the UTF-8 length of one grapheme. The thumb and its skin tone are two code
    // points of four bytes each, so the cursor goes from 1 to 9 in one step.
    struct Case {
        const char* name;
        const char* typed;
        std::size_t bytes;
    } cases[] = {
        {"e acute", "\u00e9", 2},
        {"emoji with skin tone", "\U0001F44D\U0001F3FD", 8},
        {"CJK", "\u6f22", 3},
        {"combining mark", "e\u0301", 3},
    };
    for (const auto& c : cases) {
        // Setting the text leaves the caret at the end, so a single left from there lands between
        // the two letters.
        edit([](TextInput& t, EntityContext& cx) { t.set_text("ab", true, cx); });
        h.keystroke("left");  // between a and b
        h.type(c.typed);
        EXPECT_EQ(cursor(), 1 + c.bytes) << c.name;
        h.keystroke("left");
        EXPECT_EQ(cursor(), 1u) << c.name << ": one grapheme back";
        // Goes back over the grapheme so that backspace has it on its left; from offset 1 it would
        // delete the "a".
        h.keystroke("right");
        h.keystroke("backspace");
        EXPECT_EQ(text(), "ab") << c.name << ": backspace removes the whole grapheme";
        EXPECT_EQ(cursor(), 1u) << c.name;
    }
}

TEST_F(TextInputTest, SilentSetSendsNoChangeAndTypingDoes) {
    open();
    edit([](TextInput& t, EntityContext& cx) { t.set_text("quiet", true, cx); });
    EXPECT_TRUE(events.empty());
    // Silent only holds back the event; the new text is drawn all the same.
    EXPECT_EQ(h.find("value")->text, "quiet");
    edit([](TextInput& t, EntityContext& cx) { t.set_text("loud", false, cx); });
    // The whole list is compared, so the earlier silent set must have added nothing and this one
    // exactly one event.
    EXPECT_EQ(events, (std::vector{TextInputEvent::Kind::Changed}));
    h.keystroke("enter");
    EXPECT_EQ(events.back(), TextInputEvent::Kind::Enter);
}

TEST_F(TextInputTest, ChipsAreEditedAsOneUnit) {
    open();
    edit([](TextInput& t, EntityContext& cx) {
        // The text goes in first because chip spans are byte offsets into it. They are half open:
        // "@Ada" starts at 3 and ends before the "!" at 7.
        t.set_text("Hi @Ada!", true, cx);
        t.set_chips({{3, 7, "Ada"}});
        t.select(7, 7);
    });
    h.keystroke("left");
    EXPECT_EQ(cursor(), 3u);  // steps over the chip
    h.keystroke("home");
    // Three bytes typed in front shift the chip from 3..7 to 6..10.
    h.type(">> ");
    auto chips = input.read([](const TextInput& t) { return t.chips(); });
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0], (Chip{6, 10, "Ada"}));  // moved with the text before it
    // Puts the caret right behind the chip, where one backspace has to remove all four bytes of
    // "@Ada" and the chip entry with them.
    edit([](TextInput& t, EntityContext&) { t.select(10, 10); });
    h.keystroke("backspace");
    EXPECT_EQ(text(), ">> Hi !");
    EXPECT_TRUE(input.read([](const TextInput& t) { return t.chips().empty(); }));
    // Selecting into a chip widens to the whole chip.
    edit([](TextInput& t, EntityContext& cx) {
        t.set_text("x@Bo", true, cx);
        t.set_chips({{1, 4, "Bo"}});
        t.select(2, 2);
    });
    // Offset 2 lies inside the chip 1..4, so the caret is pushed out to the chip's end.
    EXPECT_EQ(cursor(), 4u);
}

TEST_F(TextInputTest, PreeditIsShownThenCommitted) {
    open();
    auto caret = h.window().input_caret_bounds();
    ASSERT_TRUE(caret.has_value());  // where the candidate window goes
    EXPECT_TRUE(h.find("text-input")->bounds.contains(caret->origin));
    // Uncommitted text is only drawn. The stored text stays empty, so code that reads the value
    // does not see half-finished input.
    h.ime_preedit("ni");
    EXPECT_EQ(text(), "");
    EXPECT_EQ(h.find("value")->text, "ni");
    h.ime_commit("\u4f60");
    EXPECT_EQ(text(), "\u4f60");
    // The committed character takes three bytes in UTF-8, and the cursor stands behind it.
    EXPECT_EQ(cursor(), 3u);
    EXPECT_EQ(h.find("value")->text, "\u4f60");
}

TEST_F(TextInputTest, MaskedValueShowsBulletsAndIsNotCopied) {
    TextInput::Options o;
    o.masked = true;
    open(o);
    h.type("s3cr\u00e9t");
    EXPECT_EQ(text(), "s3cr\u00e9t");
    // There is one bullet per character and not per byte: the typed value has six characters but
    // seven bytes.
    EXPECT_EQ(h.find("value")->text, "\u2022\u2022\u2022\u2022\u2022\u2022");
    // Everything is selected when copy is pressed, so the empty clipboard is due to masking and
    // not to a missing selection.
    h.keystroke("secondary-a");
    h.keystroke("secondary-c");
    EXPECT_FALSE(h.platform().clipboard.has_value());

    // No history holds the value: undo and redo change nothing.
    h.keystroke("end");
    // The caret was sent to the end first, which drops the selection; otherwise this would delete
    // the whole value instead of the last letter.
    h.keystroke("backspace");
    h.keystroke("secondary-z");
    EXPECT_EQ(text(), "s3cr\u00e9");
    h.keystroke("secondary-shift-z");
    EXPECT_EQ(text(), "s3cr\u00e9");
    // A long value grows in place of the short one.
    const std::string longer(300, 'k');
    h.type(longer);
    EXPECT_EQ(text(), "s3cr\u00e9" + longer);
}

TEST_F(TextInputTest, UndoRedoAndClipboard) {
    open();
    h.type("abc");
    // The deletion is an undo step of its own, so the first undo brings back "c" and the second
    // takes away all the typing.
    h.keystroke("backspace");
    h.keystroke("secondary-z");
    EXPECT_EQ(text(), "abc");
    h.keystroke("secondary-z");
    EXPECT_EQ(text(), "");  // typing was one step
    h.keystroke("secondary-shift-z");
    EXPECT_EQ(text(), "abc");
    h.keystroke("secondary-a");
    h.keystroke("secondary-x");
    EXPECT_EQ(h.platform().clipboard, "abc");
    EXPECT_EQ(text(), "");
    // The caret stands behind the pasted text, so the second paste is added to the first instead
    // of replacing it.
    h.keystroke("secondary-v");
    h.keystroke("secondary-v");
    EXPECT_EQ(text(), "abcabc");
}

TEST_F(TextInputTest, FormBindingPropagatesToTheInputsOwnBackspace) {
    open();
    h.type("xy");
    h.keystroke("backspace");
    // Both handlers ran for one key press: the form counted it, and the input then removed the
    // "y".
    EXPECT_EQ(form.read([](const Form& f) { return f.form_backspaces; }), 1);
    EXPECT_EQ(text(), "x");
}

TEST_F(TextInputTest, PlaceholderAndGrowingRows) {
    TextInput::Options o;
    o.placeholder = "Search";
    o.multiline = true;
    o.min_rows = 2;
    o.max_rows = 4;
    open(o);
    EXPECT_EQ(h.find("placeholder")->text, "Search");
    // The field is empty here, so its height comes from min_rows alone.
    double two_rows = h.find("text-input")->bounds.size.height;
    edit([](TextInput& t, EntityContext& cx) { t.set_text("1\n2\n3", true, cx); });
    double three_rows = h.find("text-input")->bounds.size.height;
    edit([](TextInput& t, EntityContext& cx) { t.set_text("1\n2\n3\n4\n5\n6", true, cx); });
    double capped = h.find("text-input")->bounds.size.height;
    EXPECT_GT(three_rows, two_rows);
    // With 8 px around the lines, two rows are 2L + 8 high and four rows 4L + 8, which is twice
    // the first less 8. The six lines set here are thus held to max_rows.
    EXPECT_DOUBLE_EQ(capped, two_rows * 2 - 8);  // four rows of the same height
    h.keystroke("shift-enter");
    EXPECT_EQ(text(), "1\n2\n3\n4\n5\n6\n");
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

TEST_F(TextInputTest, EditMenuItemsReachTheFocusedInput) {
    open();
    h.app().set_menus({{"Edit",
                        {MenuItem::item("Undo", "input::Undo", EditRole::Undo), MenuItem::divider(),
                         MenuItem::item("Select All", "input::SelectAll", EditRole::SelectAll),
                         MenuItem::item("Copy", "input::Copy", EditRole::Copy)}}});
    // Reads the menus back from the test platform, as a native menu would have received them.
    ASSERT_EQ(h.platform().menus.size(), 1u);
    const auto& items = h.platform().menus[0].items;
    h.type("menu");
    // The order matters: Copy takes the selection that Select All has just made. The indices count
    // the divider, so Select All is 2 and Copy is 3.
    EXPECT_TRUE(h.app().dispatch_menu_item(items[2]));
    EXPECT_TRUE(h.app().dispatch_menu_item(items[3]));
    EXPECT_EQ(h.platform().clipboard, "menu");
    EXPECT_TRUE(h.app().dispatch_menu_item(items[0]));
    // The word was typed in one go, so a single Undo from the menu empties the field.
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(h.app().dispatch_menu_item(items[1]));  // a separator dispatches nothing
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

TEST_F(TextInputTest, ChipsDrawTheirLabelsAndClicksPlaceTheCaret) {
    open();
    edit([](TextInput& t, EntityContext& cx) {
        // The chip covers the seven bytes of "@ada-id" but is drawn as "Ada", so offsets in the
        // text and places on screen drift apart after it.
        t.set_text("Hi @ada-id!", true, cx);
        t.set_chips({{3, 10, "Ada"}});
    });
    EXPECT_EQ(h.find("value")->text, "Hi Ada!");
    EXPECT_EQ(h.find("chip:0")->text, "Ada");

    // Where the caret is drawn at offset 2 is where a click puts it back.
    edit([](TextInput& t, EntityContext& cx) {
        t.select(2, 2);
        cx.notify();
    });
    Point at = h.find("caret")->bounds.center();
    // Moves the caret to the end, so the click at the saved point has to bring it back and cannot
    // pass by leaving it where it was.
    edit([](TextInput& t, EntityContext& cx) {
        t.select(11, 11);
        cx.notify();
    });
    h.click_at(at);
    EXPECT_EQ(cursor(), 2u);
    // A click on the chip lands on one of its edges, never inside it.
    h.click_at(h.find("chip:0")->bounds.center());
    EXPECT_TRUE(cursor() == 3u || cursor() == 10u) << cursor();
    // Shift-click extends the selection, which is drawn.
    h.click_at(at, MouseButton::Left, {false, false, true});
    auto sel = input.read([](const TextInput& t) { return t.selection(); });
    // The click before may have left the anchor at 3 or at 10; the selection starts at 2 in both
    // cases.
    EXPECT_EQ(sel.first, 2u);
    EXPECT_TRUE(h.find("selection:0").has_value());
}

TEST_F(TextInputTest, ChipRendererDrawsChipsInTheRoomItAsksFor) {
    open();
    // The renderer stored in the input writes to this local by reference, so the list must live as
    // long as that renderer can be called.
    std::vector<ChipDraw> drawn;
    std::vector<TextInputChipClicked> clicks;
    auto click_sub = input.subscribe<TextInputChipClicked>(
        [&](const TextInputChipClicked& c) { clicks.push_back(c); });
    edit([&](TextInput& t, EntityContext& cx) {
        t.set_text("a {x} b {yy} c", true, cx);
        // The spans cover the braces too: "{x}" is 2..5 and "{yy}" is 8..12. The whole text is 14
        // bytes long.
        t.set_chips({{2, 5, "x"}, {8, 12, "yy"}});
        ChipRenderer r;
        r.render = [&](const ChipDraw& d) {
            drawn.push_back(d);
            return Element::text("<" + std::string(d.source) + ">")
                .id(ElementId("drawn", static_cast<std::int64_t>(d.index)));
        };
        // Wider than the label, so a stale label width would misplace the caret.
        r.width = [](const ChipDraw& d, const ChipRenderer::Measure& measure, double) {
            // Layout reserves this width for the chip. It measures the source, which is longer
            // than the label, and adds 30 px.
            return measure(d.source) + 30;
        };
        t.set_chip_renderer(std::move(r));
        cx.notify();
    });
    // Two entries for two chips: the change led to one drawing of each, in text order.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].index, 1u);
    EXPECT_EQ(drawn[1].source, "{yy}");
    EXPECT_EQ(drawn[1].chip.label, "yy");
    EXPECT_GT(drawn[1].height, 0);
    EXPECT_FALSE(drawn[1].selected);
    ASSERT_NE(drawn[1].theme, nullptr);
    EXPECT_EQ(h.find("drawn:1")->text, "<{yy}>");
    EXPECT_EQ(h.find("chip:0")->text, "<{x}>");

    // The caret after a chip stands at the chip's drawn right edge.
    edit([](TextInput& t, EntityContext& cx) {
        t.select(12, 12);
        cx.notify();
    });
    // This holds only if the caret's place is worked out from the renderer's widths for both
    // chips. One pixel of difference is allowed.
    EXPECT_NEAR(h.find("caret")->bounds.left(), h.find("chip:1")->bounds.right(), 1.0);

    // A press on a chip reports its span; a press on plain text reports nothing.
    h.click_at(h.find("chip:1")->bounds.center());
    h.click_at(h.find("chip:0")->bounds.center());
    // Puts the caret at offset 1, in plain text, to learn a point on screen for the third click.
    edit([](TextInput& t, EntityContext& cx) {
        t.select(1, 1);
        cx.notify();
    });
    h.click_at(h.find("caret")->bounds.center());
    h.run_until_idle();
    const std::vector<TextInputChipClicked> want = {{1, 8, 12}, {0, 2, 5}};
    // Events come in click order, the second chip first. The third click added none, or the lists
    // would differ in length.
    EXPECT_EQ(clicks, want);

    // A selection over a chip marks it selected; one that only touches its edge does not.
    struct Case {
        const char* name;
        std::size_t anchor, head;
        bool first, second;
    } cases[] = {
        {"all", 0, 14, true, true},
        {"first chip exactly", 2, 5, true, false},
        {"edge only", 5, 8, false, false},
        {"caret", 1, 1, false, false},
    };
    for (const auto& c : cases) {
        // Leaves only the chips drawn for this case, so the size check also proves that they were
        // drawn again.
        drawn.clear();
        edit([&](TextInput& t, EntityContext& cx) {
            t.select(c.anchor, c.head);
            cx.notify();
        });
        ASSERT_EQ(drawn.size(), 2u) << c.name;
        // Touching is not enough: 5..8 starts where the first chip ends and stops where the second
        // begins, so neither is marked.
        EXPECT_EQ(drawn[0].selected, c.first) << c.name;
        EXPECT_EQ(drawn[1].selected, c.second) << c.name;
    }

    // An empty renderer goes back to labels.
    edit([](TextInput& t, EntityContext& cx) {
        t.set_chip_renderer({});
        cx.notify();
    });
    // The label is back without setting the chips again, so changing the renderer leaves the chips
    // themselves alone.
    EXPECT_EQ(h.find("chip:1")->text, "yy");
}

// 200 wide letters cannot fit in 300 px, and with the caret at their end the field has to scroll
// to show it.
TEST(TextInputScroll, LongLinesScrollToKeepTheCaretInView) {
    TestHarness h;
    auto input = make_entity<TextInput>(TextInput::Options{});
    h.open_window(input, {300, 100});
    h.window().focus(input.read([](const TextInput& t) { return t.focus_handle(); }));
    input.update(
        [](TextInput& t, EntityContext& cx) { t.set_text(std::string(200, 'w'), true, cx); });
    h.run_until_idle();
    h.run_until_idle();  // the scroll settles against the laid-out width
    auto field = h.find("text-input")->bounds;
    auto caret = h.find("caret")->bounds;
    EXPECT_LE(caret.right(), field.right());
    EXPECT_GE(caret.left(), field.left());
    // Jumping to the start must scroll the line back as well, or the caret would be far out on the
    // left.
    h.keystroke("home");
    h.run_until_idle();
    // The caret may stand up to 12 px inside the field's left edge, which leaves room for padding.
    EXPECT_LE(h.find("caret")->bounds.left(), field.left() + 12);
}

}  // namespace
}  // namespace zevadev::ui
