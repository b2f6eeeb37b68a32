/*
 * Decides what a key press means for the grid without carrying it out: both functions are pure,
 * reading a GridKeyState that the caller has filled in and returning an answer for the caller to
 * act on.
 */
#include "shell/edit/grid_keys.hpp"

namespace zevadev::app {

namespace {

// Any code point below U+0020 or from U+007F to U+009F (C1 controls are two UTF-8 bytes,
// 0xC2 0x80 to 0xC2 0x9F).
bool has_control_character(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // The lead byte alone is no control: 0xC2 0xA0, a no-break space, passes. The length test
        // keeps a text ending in 0xC2 from being read past its last byte.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> type_to_edit_text(const ui::Keystroke& key, const GridKeyState& state) {
    if (!state.grid_focused || key.modifiers.secondary || state.editor_open) return std::nullopt;
    if (!key.key_char || key.key_char->empty() || has_control_character(*key.key_char))
        return std::nullopt;
    // Space with Shift or Alt still counts as typed text.
    if (key.key == "space" && !key.modifiers.shift && !key.modifiers.alt) return std::nullopt;
    if (!state.cursor_on_data) return std::nullopt;
    return *key.key_char;
}

EscapeStep grid_escape_step(const GridKeyState& state, bool grid_shown, bool rows_selected,
                            bool columns_selected) {
    if (!state.grid_focused || !grid_shown) return EscapeStep::Propagate;
    if (state.editor_open) return EscapeStep::CloseEditor;
    if (state.cursor_on_data) return EscapeStep::ClearCursor;
    if (rows_selected || columns_selected) return EscapeStep::ClearSelections;
    return EscapeStep::Propagate;
}

}  // namespace zevadev::app
