/*
 * Turns keystrokes written in bindings and key events from Qt into the same Keystroke form and
 * compares the two. An event names the unshifted key of a US layout plus modifiers, while key_char
 * keeps the character that was typed. Keystroke::parse reads the written form and text writes it
 * back; keystroke_from_qt maps key codes, and keystroke_from_qt_event refines key_char with the
 * text of the event. matches lets a binding name either the key or the character.
 */
#include "zevadev/ui/keystroke.hpp"

#include <Qt>

#include <array>
#include <cctype>
#include <utility>

namespace zevadev::ui {
namespace {

constexpr std::array<std::string_view, 26> named_keys = {
    "up",    "down", "left", "right",  "tab",      "enter",  "escape", "delete", "backspace",
    "space", "home", "end",  "pageup", "pagedown", "insert", "f1",     "f2",     "f3",
    "f4",    "f5",   "f6",   "f7",     "f8",       "f9",     "f10",    "f11"};

// f12 is tested by hand because the table ends at f11.
bool is_named(std::string_view k) {
    if (k == "f12") return true;
    for (auto n : named_keys)
        if (n == k) return true;
    return false;
}

// US layout: shifted character -> unshifted key.
constexpr std::string_view shifted_chars = "~!@#$%^&*()_+{}|:\"<>?";
// Must line up with shifted_chars position by position, since unshift and shift_of use an index
// found in one string to read the other: "+" and "=" share index 12.
constexpr std::string_view unshifted_chars = "`1234567890-=[]\\;',./";

std::optional<char> unshift(char c) {
    auto pos = shifted_chars.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    return unshifted_chars[pos];
}
std::optional<char> shift_of(char c) {
    auto pos = unshifted_chars.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    return shifted_chars[pos];
}

std::string capitalised(std::string_view k) {
    std::string s(k);
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

std::expected<Keystroke, std::string> Keystroke::parse(std::string_view text) {
    auto fail = [&](std::string_view why) {
        std::string m = "invalid keystroke \"";
        m += text;
        m += "\": ";
        m += why;
        return std::unexpected(std::move(m));
    };
    if (text.empty()) return fail("empty");
    Keystroke k;
    std::size_t pos = 0;
    for (;;) {
        std::size_t dash = text.find('-', pos);
        // A dash at the start of the rest, or at the very end, is part of the key. In
        // "secondary--" the first dash, at 9, ends the modifier; the second stands at pos 10, so
        // the loop stops and the key is "-".
        if (dash == std::string_view::npos || dash == pos || dash + 1 >= text.size()) break;
        std::string_view mod = text.substr(pos, dash - pos);
        bool* flag = mod == "secondary" ? &k.modifiers.secondary
                     : mod == "alt"     ? &k.modifiers.alt
                     : mod == "shift"   ? &k.modifiers.shift
                                        : nullptr;
        // Not a modifier, so the whole rest is taken as the key, and "ctrl-a" fails below as an
        // unknown key.
        if (!flag) break;
        if (*flag) return fail("modifier given twice");
        *flag = true;
        pos = dash + 1;
    }
    std::string_view key = text.substr(pos);
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Also rejects the blank, which is written "space", and bytes outside ASCII.
        if (c <= 0x20 || c >= 0x7f) return fail("key is not a printable character");
        if (std::isupper(c)) return fail("letters are written in lower case");
    } else if (!is_named(key)) {
        return fail("unknown key");
    }
    k.key = std::string(key);
    return k;
}

// The modifiers come out in a fixed order, so "shift-alt-a" is written back as "alt-shift-a".
std::string Keystroke::text() const {
    std::string s;
    if (modifiers.secondary) s += "secondary-";
    if (modifiers.alt) s += "alt-";
    if (modifiers.shift) s += "shift-";
    s += key;
    return s;
}

std::string Keystroke::display() const {
    std::string s;
    if (modifiers.secondary) s += "Ctrl+";
    if (modifiers.alt) s += "Alt+";
    if (modifiers.shift) s += "Shift+";
    if (key == "pageup")
        s += "PageUp";
    else if (key == "pagedown")
        s += "PageDown";
    else if (key.size() > 1 && key[0] == 'f' && std::isdigit(static_cast<unsigned char>(key[1])))
        s.append("F").append(key, 1, std::string::npos);
    else
        s += capitalised(key);
    return s;
}

// Typed Ctrl+Shift+= arrives as key "=", key_char "+" and shift set. "secondary-shift-=" equals
// that in the first test, and "secondary-+" is accepted by the second, which forgives the extra
// shift but still requires secondary and alt to agree.
bool Keystroke::matches(const Keystroke& typed) const {
    if (modifiers == typed.modifiers && key == typed.key) return true;
    // "secondary-+" accepts Ctrl+Shift+=: the shift went into producing the character.
    return key.size() == 1 && typed.key_char && *typed.key_char == key && typed.modifiers.shift &&
           !modifiers.shift && modifiers.secondary == typed.modifiers.secondary &&
           modifiers.alt == typed.modifiers.alt && typed.key != key;
}

std::optional<Keystroke> keystroke_from_qt(int qt_key, unsigned qt_modifiers,
                                           std::string_view /*text: see keystroke_from_qt_event*/) {
    Keystroke k;
    k.modifiers.secondary = (qt_modifiers & Qt::ControlModifier) != 0;
    k.modifiers.alt = (qt_modifiers & Qt::AltModifier) != 0;
    k.modifiers.shift = (qt_modifiers & Qt::ShiftModifier) != 0;
    switch (qt_key) {
        case Qt::Key_Up: k.key = "up"; return k;
        case Qt::Key_Down: k.key = "down"; return k;
        case Qt::Key_Left: k.key = "left"; return k;
        case Qt::Key_Right: k.key = "right"; return k;
        case Qt::Key_Tab: k.key = "tab"; return k;
        // Qt sends this code for Shift+Tab, so it is folded into "tab" with shift set.
        case Qt::Key_Backtab:
            k.key = "tab";
            k.modifiers.shift = true;
            return k;
        case Qt::Key_Return:
        case Qt::Key_Enter: k.key = "enter"; return k;
        case Qt::Key_Escape: k.key = "escape"; return k;
        case Qt::Key_Delete: k.key = "delete"; return k;
        case Qt::Key_Backspace: k.key = "backspace"; return k;
        case Qt::Key_Space:
            k.key = "space";
            k.key_char = " ";
            return k;
        case Qt::Key_Home: k.key = "home"; return k;
        case Qt::Key_End: k.key = "end"; return k;
        case Qt::Key_PageUp: k.key = "pageup"; return k;
        case Qt::Key_PageDown: k.key = "pagedown"; return k;
        case Qt::Key_Insert: k.key = "insert"; return k;
        default: break;
    }
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) {
        k.key = "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
        return k;
    }
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
        char lower = static_cast<char>('a' + (qt_key - Qt::Key_A));
        k.key = std::string(1, lower);
        k.key_char =
            std::string(1, k.modifiers.shift ? static_cast<char>(std::toupper(lower)) : lower);
        return k;
    }
    // Qt key codes in this range equal the ASCII characters. Key_Plus becomes key "=" and key_char
    // "+" with shift forced on; Key_Equal with shift held takes the other branch and ends the
    // same, through shift_of.
    if (qt_key > 0x20 && qt_key < 0x7f) {
        char c = static_cast<char>(qt_key);
        if (auto base = unshift(c)) {
            // Qt reports the shifted symbol (Key_Plus for Shift+=); bindings name the key.
            k.key = std::string(1, *base);
            k.key_char = std::string(1, c);
            k.modifiers.shift = true;
        } else {
            k.key = std::string(1, c);
            auto shifted = k.modifiers.shift ? shift_of(c) : std::nullopt;
            k.key_char = std::string(1, shifted ? *shifted : c);
        }
        return k;
    }
    // Other keys with text (non-Latin layouts) are typed characters only, not bindable.
    return std::nullopt;
}

// key_char is replaced only where keystroke_from_qt set one, so the text of keys such as Enter is
// ignored. For Shift+7 on a German layout Qt gives Key_Slash with shift: the US guess is "?", and
// the text "/" corrects it. With Ctrl+A the text is a control character and key_char stays "a".
std::optional<Keystroke> keystroke_from_qt_event(int qt_key, unsigned qt_modifiers,
                                                 std::string_view text) {
    auto k = keystroke_from_qt(qt_key, qt_modifiers, text);
    // The layout knows what the press typed (Shift+7 is "/" on a German keyboard): its text
    // wins over the US guess, unless it is a control character (Ctrl held).
    if (k && k->key_char && text.size() >= 1 && static_cast<unsigned char>(text[0]) >= 0x20 &&
        text != "\x7f")
        k->key_char = std::string(text);
    return k;
}

}  // namespace zevadev::ui
