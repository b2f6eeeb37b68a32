#pragma once

// The window's OpenFilter and OpenSort: open (or, pressed again, close) the filter or sort panel
// and prepare it for the grid's selected cell. The cell's value is read in the background
// through the workspace's store access; the condition is added only when the same table and
// cell are still selected when the value arrives.

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

void open_filter_from_cell(Shell& shell, ui::App& app);
void open_sort_from_cell(Shell& shell);
// The sort panel without a column: the applied sort rows (or one on the first field).
void open_sort_panel(Shell& shell);

}  // namespace zevadev::app
