/*
 * Keeps the shell's one grid view: the first open builds it and feeds its load results into the
 * shell's row counts and error text, and a later open points the same view at another table.
 * `grid_table_id` names the table last asked for and is what `grid_shows` compares, so opening
 * sets it and releasing empties it together with the grid. Drawing gives an empty element while
 * there is no grid.
 */
#include "shell/grid_slot.hpp"

#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

void open_grid_table(Shell& shell, const std::string& table_id, bool keep_view_state,
                     ui::App& app) {
    // Without an open workspace nothing changes, not even the remembered table id.
    if (!shell.open_workspace) return;
    shell.grid_table_id = table_id;
    if (shell.grid) {
        shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
            g.open_table(table_id, keep_view_state, cx);
        });
        return;
    }
    auto grid = make_grid_view(app.executors(), shell.open_workspace->workspace, shell.access,
                               table_id);
    // `set_grid_zoom` does nothing while there is no grid, so a zoom chosen earlier is handed over
    // here.
    grid.update([&](GridView& g, ui::EntityContext& cx) { g.set_zoom(shell.ui_zoom, cx); });
    // Counts and load failures reach the status bar and the sidebar; a result for a table that
    // is no longer the active one is left alone.
    shell.grid_subscriptions.clear();
    shell.grid_subscriptions.push_back(
        grid.subscribe<GridLoadFinished>([self = shell.self](const GridLoadFinished& done) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                const auto* active = s.active_table_entry();
                if (!active || active->id != done.table_id) return;
                if (done.error) {
                    s.sidebar_error = *done.error;
                    s.open_failure_kind = 1;
                } else {
                    // Only a good load replaces the counts; after a failed one the shell keeps
                    // those it had.
                    s.view_row_count = done.row_count;
                    s.table_row_count = done.record_count;
                }
                cx.notify();
            });
        }));
    shell.grid = std::move(grid);
}

bool grid_shows(const Shell& shell, const std::string& table_id) {
    // An empty id never counts as shown, even when both sides are empty.
    return shell.grid && !shell.grid_table_id.empty() && shell.grid_table_id == table_id;
}

void set_grid_zoom(Shell& shell, std::uint8_t tenths) {
    if (shell.grid)
        shell.grid->update([&](GridView& g, ui::EntityContext& cx) { g.set_zoom(tenths, cx); });
}

void release_grid(Shell& shell) {
    shell.grid_subscriptions.clear();
    shell.grid.reset();
    shell.grid_table_id.clear();
}

ui::Element grid_element(Shell& shell, ui::ViewContext<Shell>&) {
    if (!shell.grid) return ui::Element::div();
    return ui::Element::div()
        .id("grid-frame")
        .flex_col()
        .grow()
        .w_full()
        .min_h(ui::px(0))
        .child(ui::Element::view(*shell.grid));
}

}  // namespace zevadev::app
