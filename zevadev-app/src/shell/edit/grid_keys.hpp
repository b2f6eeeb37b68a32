#pragma once

// Typing over the grid and Escape: a printable key over a cursor cell opens the in-place
// editor with that text; Escape unwinds one level at a time (open editor, then the cursor
// cell, then ticked rows and selected columns) before it lets outer handlers have the key.

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/ui/keystroke.hpp"

namespace zevadev::app {

struct GridKeyState {
    bool grid_focused = false;    // the grid or its in-place editor holds the keyboard focus
    bool editor_open = false;     // an in-place editor whose input still exists
    bool cursor_on_data = false;  // a cursor cell in cell mode on a data column
};

// The text the editor opens with for a key-down, or none: the grid must hold the focus with a
// cursor cell and no open editor; Ctrl or the platform key refuse; the key's text must be
// non-empty without control characters (below U+0020, U+007F to U+009F). A plain space is left
// to the row toggle bound to it.
std::optional<std::string> type_to_edit_text(const ui::Keystroke& key, const GridKeyState& state);

enum class EscapeStep : std::uint8_t {
    Propagate,        // not the grid's: outer handlers get the key
    CloseEditor,      // close without writing, the cursor stays on the edited cell
    ClearCursor,      // leave cell mode
    ClearSelections,  // drop ticked rows and selected columns
};

EscapeStep grid_escape_step(const GridKeyState& state, bool grid_shown, bool rows_selected,
                            bool columns_selected);

}  // namespace zevadev::app
