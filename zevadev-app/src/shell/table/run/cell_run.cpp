/*
 * Turns a grid position into a one-record run request and starts it locally or in the cloud. The
 * request builder does the checks on the cell, and both entry points go through it. The cursor
 * entry first translates the cursor's column into a field index, then hands over to the button's
 * path, which checks the workspace and the active table.
 */
#include "shell/table/run/cell_run.hpp"

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/enrichment_cells.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run_budget/cloud_run.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

namespace {

// Returns f's result by value, so callers leave the nested grid and table updates before they
// start a run.
template <class F>
auto read_grid(Shell& shell, F f) {
    return shell.grid->update([&](GridView& g, ui::EntityContext&) {
        return g.table().update(
            [&](ui::Table& t, ui::EntityContext&) { return f(t.delegate_as<GridDelegate>()); });
    });
}

}  // namespace

std::optional<rt::ColumnRunRequest> cell_run_request(const GridDelegate& grid, std::size_t field,
                                                     std::size_t position) {
    // The bound is checked before the field is indexed, since the index may come from a layout
    // that no longer matches the loaded table.
    if (!grid.loaded_table || field >= grid.loaded_table->fields.size()) return std::nullopt;
    const auto& f = grid.loaded_table->fields[field];
    if (f.field_type.kind() != model::FieldType::Kind::Enrichment) return std::nullopt;
    if (position >= grid.pages.row_count()) return std::nullopt;
    const GridRow* row = grid.pages.row_at(position);
    if (row == nullptr) return std::nullopt;
    // A cell already running is not started again.
    if (is_enrichment_pending(run_mark_for(grid.pages, f.id, row->record_id))) return std::nullopt;
    const auto state = cell_run_state(*row, field);
    rt::ColumnRunRequest request;
    request.table_id = grid.loaded_table->table_id;
    request.column_id = f.id;
    request.run_mode = {model::run_mode::Record{row->record_id}};
    // A filled or failed cell needs force to run again; a cell in any other state is requested
    // without it.
    request.force =
        state == EnrichmentCellState::Filled || state == EnrichmentCellState::Failed;
    return request;
}

void run_grid_cell(Shell& shell, std::size_t field, std::size_t position, ui::Window& window) {
    if (!shell.grid) return;
    auto request = read_grid(
        shell, [&](GridDelegate& d) { return cell_run_request(d, field, position); });
    if (!request) return;
    const auto* table_id = active_table_id(shell);
    // The grid can still hold a table other than the active one, and the run must not start for
    // that one.
    if (!shell.open_workspace || !table_id || request->table_id != *table_id) return;
    // The cloud decides how one row of a waterfall step runs, so it is never run here.
    if (shell.open_cloud_workspace) {
        start_cloud_column_run(shell, std::move(*request), RunScope{RunScope::Kind::SingleRow},
                               window);
        return;
    }
    start_column_run_local(shell, std::move(*request), window);
}

bool run_cursor_cell(Shell& shell, ui::Window& window) {
    if (!shell.grid) return false;
    auto cell = read_grid(shell, [](GridDelegate& d) -> std::optional<std::pair<std::size_t, std::size_t>> {
        // Cursor column 0 has no field, so columns count from 1. With column_order {0, 2, 1}, a
        // cursor at row 7, column 3 reads column_order[2] and gives field 1 at position 7.
        if (!d.cursor || d.cursor->second < 1 || d.cursor->second - 1 >= d.column_order.size())
            return std::nullopt;
        const std::size_t field = d.column_order[d.cursor->second - 1];
        // Built only as a test of whether the cell can run; run_grid_cell builds the request it
        // sends.
        if (!cell_run_request(d, field, d.cursor->first)) return std::nullopt;
        return std::pair{field, d.cursor->first};
    });
    if (!cell) return false;
    run_grid_cell(shell, cell->first, cell->second, window);
    return true;
}

}  // namespace zevadev::app
