/*
 * Checks the two ways a Keystroke is made, from a binding's text and from a Qt key press, and that
 * the two meet in matches. Table rows pair a press with a binding and say whether it should fire.
 * The rest covers the texts shown to users and the character a live press types.
 */
#include "zevadev/ui/keystroke.hpp"

#include <Qt>
#include <gtest/gtest.h>

namespace zevadev::ui {
namespace {

TEST(Keystroke, ParsesBindingTexts) {
    struct Case {
        const char* text;
        bool secondary, alt, shift;
        const char* key;
    } cases[] = {
        {"secondary-alt-shift-left", true, true, true, "left"},
        {"secondary--", true, false, false, "-"},
        {"secondary-+", true, false, false, "+"},
        {"shift-=", false, false, true, "="},
        {"+", false, false, false, "+"},
        {"-", false, false, false, "-"},
        {"shift-space", false, false, true, "space"},
        {"secondary-,", true, false, false, ","},
        {"secondary-shift-]", true, false, true, "]"},
        {"escape", false, false, false, "escape"},
    };
    for (const auto& c : cases) {
        auto k = Keystroke::parse(c.text);
        ASSERT_TRUE(k.has_value()) << c.text << ": " << k.error();
        EXPECT_EQ(k->modifiers, (Modifiers{c.secondary, c.alt, c.shift})) << c.text;
        EXPECT_EQ(k->key, c.key) << c.text;
        // Writing the keystroke out again must give the same text. The cases name their modifiers
        // in the order secondary, alt, shift for this reason.
        EXPECT_EQ(k->text(), c.text);
    }
}

// Letters must be lower case, with shift written out, and modifiers come before the key and appear
// once. The control key is spelled "secondary", so "ctrl-x" is refused.
TEST(Keystroke, RefusesBadTexts) {
    for (const char* bad : {"", "secondary-", "ctrl-x", "secondary-secondary-x", "shift-A", "A",
                            "secondary-foo", "f13", "alt- ", "left-secondary"}) {
        auto k = Keystroke::parse(bad);
        EXPECT_FALSE(k.has_value()) << "accepted \"" << bad << "\"";
        // The error is read only on failure, so a wrongly accepted text is reported by the check
        // above without touching an error that isn't there.
        if (!k) {
            EXPECT_NE(k.error().find("invalid keystroke"), std::string::npos);
        }
    }
}

TEST(Keystroke, QtPressesMatchBindings) {
    // Plain unsigned copies of the Qt flags, so the rows can join them with | and store the result
    // in mods.
    const unsigned ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    struct Case {
        const char* name;
        int key;
        unsigned mods;
        const char* binding;
        bool matches;
    } cases[] = {
        {"ctrl+shift+= is secondary-+", Qt::Key_Plus, ctrl | shift, "secondary-+", true},
        {"ctrl+shift+= is secondary-shift-=", Qt::Key_Plus, ctrl | shift,
         "secondary-shift-=", true},
        {"ctrl+shift+= is not secondary-=", Qt::Key_Plus, ctrl | shift, "secondary-=", false},
        {"ctrl+= is secondary-=", Qt::Key_Equal, ctrl, "secondary-=", true},
        {"ctrl+= is not secondary-+", Qt::Key_Equal, ctrl, "secondary-+", false},
        {"ctrl+- is secondary--", Qt::Key_Minus, ctrl, "secondary--", true},
        {"shift+space is shift-space", Qt::Key_Space, shift, "shift-space", true},
        {"shift+space is not space", Qt::Key_Space, shift, "space", false},
        {"shift+= is +", Qt::Key_Plus, shift, "+", true},
        {"shift+= is shift-=", Qt::Key_Plus, shift, "shift-=", true},
        {"= is not +", Qt::Key_Equal, 0, "+", false},
        {"ctrl+shift+] is secondary-}", Qt::Key_BraceRight, ctrl | shift, "secondary-}", true},
        {"ctrl+shift+] is secondary-shift-]", Qt::Key_BraceRight, ctrl | shift, "secondary-shift-]",
         true},
        {"backtab is shift-tab", Qt::Key_Backtab, shift, "shift-tab", true},
        {"ctrl+alt+shift+left", Qt::Key_Left, ctrl | alt | shift, "secondary-alt-shift-left", true},
        {"shift+a is shift-a", Qt::Key_A, shift, "shift-a", true},
        {"ctrl+k is not k", Qt::Key_K, ctrl, "k", false},
        {"return is enter", Qt::Key_Return, 0, "enter", true},
    };
    for (const auto& c : cases) {
        // The press and the binding take separate paths to a Keystroke, and the binding is the
        // side that decides, since it may be spelled in more than one way.
        auto typed = keystroke_from_qt(c.key, c.mods, "");
        ASSERT_TRUE(typed.has_value()) << c.name;
        auto binding = Keystroke::parse(c.binding);
        ASSERT_TRUE(binding.has_value()) << c.name;
        EXPECT_EQ(binding->matches(*typed), c.matches) << c.name;
    }
    // Pressing a modifier by itself yields no keystroke, so it can't trigger a binding.
    EXPECT_FALSE(keystroke_from_qt(Qt::Key_Shift, Qt::ShiftModifier, "").has_value());
}

// Display text is for people: "secondary" is shown as Ctrl, parts are joined with "+", and key
// names are capitalised, unlike the form that text() gives back.
TEST(Keystroke, DisplayTexts) {
    EXPECT_EQ(Keystroke::parse("secondary-shift-f")->display(), "Ctrl+Shift+F");
    EXPECT_EQ(Keystroke::parse("shift-space")->display(), "Shift+Space");
    EXPECT_EQ(Keystroke::parse("secondary-k")->display(), "Ctrl+K");
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

TEST(Keystroke, LiveEventsTypeTheLayoutsCharacter) {
    // Shift+7 on a German layout reports Key_Slash with Shift and the text "/".
    auto k = keystroke_from_qt_event(Qt::Key_Slash, Qt::ShiftModifier, "/");
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->key_char, "/");
    // Ctrl+K carries a control character as text: the key's own character stays.
    auto c = keystroke_from_qt_event(Qt::Key_K, Qt::ControlModifier, "\x0b");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->key_char, "k");
    // The binding still matches, because the control character in the event's text doesn't replace
    // the key.
    EXPECT_TRUE(Keystroke::parse("secondary-k")->matches(*c));
}

}  // namespace
}  // namespace zevadev::ui
