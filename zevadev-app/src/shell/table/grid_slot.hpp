#pragma once

// The grid of the table surface as the shell holds it: asking it for a table, whether it
// shows one, and its element in the grid area.

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;
struct CellEditAnswer;

// Starts loading `table_id` into the shell's grid, making the grid on first use.
void open_grid_table(Shell& shell, const std::string& table_id, bool keep_view_state, ui::App& app);
// True when the grid holds `table_id` (loaded or loading).
bool grid_shows(const Shell& shell, const std::string& table_id);
void set_grid_zoom(Shell& shell, std::uint8_t tenths);
// The save of a cell edit has answered (the grid has already shown its cells, moved its cursor
// and, after a new option, read its table again): the table's error banner follows the answer,
// and a saved change refreshes the history state. Nothing without a grid.
void finish_cell_edit(Shell& shell, const CellEditAnswer& answer, ui::App& app);
// Reads the shown table again, keeping its column state.
void reload_grid(Shell& shell);
// Drops the grid (no table tab left, the workspace closed or the table deleted).
void release_grid(Shell& shell);
// Gives the keyboard focus to the grid (a panel beside it was closed); nothing without a grid.
void focus_grid(Shell& shell, ui::Window& window);
// The "grid" element, or an empty element without a grid.
ui::Element grid_element(Shell& shell, ui::ViewContext<Shell>& cx);
// The selection bar while rows of the grid are ticked.
std::optional<ui::Element> selection_bar_element(Shell& shell, ui::ViewContext<Shell>& cx);
// "1 row selected", "{} rows selected" or "1 cell selected" for the status bar; none without.
std::optional<std::string> grid_selection_text(Shell& shell);
// The "New row" strip's button; disabled without a loaded table.
ui::Element new_row_element(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
