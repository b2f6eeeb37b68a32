#pragma once

// Keystrokes: "secondary-alt-shift-left" texts (secondary is Ctrl on Linux), the typed form of a
// key press (its unshifted key on a US layout plus the character it produced) and the rule by
// which a binding's keystroke matches a typed one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::ui {

struct Modifiers {
    bool secondary = false;
    bool alt = false;
    bool shift = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Keystroke {
    Modifiers modifiers;
    std::string key;  // "a", "=", "+", "left", "space", ...
    // The character the press produced, for typed keystrokes ("+" for shift-=); absent in
    // bindings and for keys that produce nothing.
    std::optional<std::string> key_char;

    // Parses a binding text; the error names the text and what is wrong with it.
    static std::expected<Keystroke, std::string> parse(std::string_view text);

    // Canonical text, modifiers in the order secondary, alt, shift.
    std::string text() const;
    // For tooltips and menus: "Ctrl+Shift+F", "Shift+Space".
    std::string display() const;

    // Whether this binding keystroke accepts the typed one: the same key and modifiers, or a
    // binding on a shifted character ("+") against the press that yields it ("shift-=").
    bool matches(const Keystroke& typed) const;

    friend bool operator==(const Keystroke& a, const Keystroke& b) {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

// The typed keystroke of a Qt key press (Qt::Key, Qt::KeyboardModifiers as int, the event's
// text), on the plain US mapping. None for lone modifier keys and keys we do not name.
std::optional<Keystroke> keystroke_from_qt(int qt_key, unsigned qt_modifiers,
                                           std::string_view text);
// The same for a live key event: the character typed is the event's own text when it has one.
std::optional<Keystroke> keystroke_from_qt_event(int qt_key, unsigned qt_modifiers,
                                                 std::string_view text);

}  // namespace zevadev::ui
