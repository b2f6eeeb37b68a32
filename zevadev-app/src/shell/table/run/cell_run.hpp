#pragma once

// One enrichment cell run: the grid's cell run button and the RunCell action on the cursor
// cell run one record of one column.

#include <cstddef>
#include <optional>

#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class GridDelegate;
class Shell;

// The request that runs the held row at `position` in the enrichment field `field`: one record,
// forced when the cell already holds a result or a failure (the button's "Run again"). None
// for a row not held or a cell that cannot run.
std::optional<desktop_runtime::ColumnRunRequest> cell_run_request(const GridDelegate& grid,
                                                                  std::size_t field,
                                                                  std::size_t position);

// Runs that cell of the active table locally under a run watch, or in a cloud workspace through
// the cloud column run start as a single row; nothing when the grid gives no request or names
// another table.
void run_grid_cell(Shell& shell, std::size_t field, std::size_t position, ui::Window& window);

// RunCell: the cursor cell's run; false when there is no cursor on a runnable cell.
bool run_cursor_cell(Shell& shell, ui::Window& window);

}  // namespace zevadev::app
