#pragma once

// GridEditing on a GridView: the edit target over the view and its delegate, and the listeners
// the view puts on its root (Enter, Delete, Escape, paste, typing). Failures leave the view as
// GridWriteFailed (the shell's banner), cleared errors and a paste's notes as GridEditNotice, the
// answer of a cell edit's save as CellEditFinished.

#include <memory>
#include <optional>
#include <string>

#include "shell/edit/grid_editing.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class GridEditing;
class GridView;

// Emitted on the grid view after an edit: `clear_error` after a successful write; `notice` with
// a paste's notes (its own banner, never the failure's).
struct GridEditNotice {
    bool clear_error = false;
    std::optional<std::string> notice;
};

// Emitted on the grid view when a cell edit's save has answered and the grid shows it; the
// shell finishes the edit (`finish_cell_edit`).
struct CellEditFinished {
    CellEditAnswer answer;
};

// The editing of the view, made once by the view.
std::unique_ptr<GridEditing> make_grid_view_editing(GridView& view, ui::WeakEntity<GridView> self);

// Before the grid shows another table: an open in-place editor commits as leaving the cell
// would (no cursor move) and the expanded editor saves; an editor whose write is still running
// is closed (only with a window; the write still reports its failure).
void commit_edit_before_switch(GridView& view, ui::Window* window, ui::EntityContext& cx);

// Registers the editing listeners on the view's root and adds the open editor above the grid.
void attach_grid_editing(GridView& view, ui::Element& root, ui::ViewContext<GridView>& cx);

}  // namespace zevadev::app
