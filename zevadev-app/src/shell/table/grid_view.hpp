#pragma once

// GridView: the grid of one table of the open workspace as a view entity. It runs the table's
// load in the background under a load generation, owns the toolkit table (driven by
// GridDelegate with its row page cache), fetches the visible pages in the background through
// the command layer's read path and shows load errors. Rendering never touches the store.
//
// Embedding (the Shell's table surface):
//     auto grid = make_grid_view(app.executors(), workspace, access, table_id);
//     // keep `grid` in the Shell; in render:
//     surface.child(ui::Element::view(grid));
//     // another table, or the same one again keeping column state:
//     grid.update([&](GridView& g, ui::EntityContext& cx) { g.open_table(id, false, cx); });
//     // load results (counts, the error text for the sidebar):
//     grid.subscribe<GridLoadFinished>([](const GridLoadFinished& e) { ... });
//     // a failed write of the grid's own (a boolean toggle), for the table error banner:
//     grid.subscribe<GridWriteFailed>([](const GridWriteFailed& e) { ... });
//     // also passed on: GridColumnMoved (to store the order), GridColumnMenuRequested,
//     // GridAddColumnRequested,
//     // GridTableChanged (a toggle was stored: read the history again).
// The access state is held by shared pointer: background reads that outlive the view keep it
// alive. The executors belong to the App, which outlives every view.
//
// Design notes
// - States: Empty (no table asked for) -> Loading (a load in flight, generation g) -> Shown |
//   Failed. A newer open raises the generation; an older result is dropped without a message.
// - A failed load keeps the grid of the previous table (when there is one) and shows the
//   error text above it; a failed first load shows only the text ("grid-load-error").
// - The table entity is made by the first successful install and reused by later ones.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/grid_columns.hpp"
#include "shell/table/grid_delegate.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class ContextMenu;
class Executors;
class Table;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

struct TableLoadRequest;

// Emitted after every load that was still current when it finished.
struct GridLoadFinished {
    std::string table_id;
    std::optional<std::string> error;  // the text for the sidebar; none on success
    std::uint64_t record_count = 0;
    std::uint64_t row_count = 0;
};

// Emitted on the grid's table entity whenever the cursor is put on a cell; `column` counts the
// gutter as 0.
struct GridCellSelected {
    std::size_t row = 0;
    std::size_t column = 0;
};

// The in-place editor's side of the cursor keys, installed by the editing code. Without hooks
// the grid behaves as if no editor were open.
struct GridEditorHooks {
    std::function<bool()> editor_open;                // an in-place editor is open
    std::function<bool(ui::Window&)> editor_focused;  // its input holds the keyboard focus
    std::function<void(int delta)> commit_and_move;   // Tab / Shift+Tab while it is open
};

class GridEditing;
class GridSidePanels;

class GridView {
public:
    GridView(ui::Executors& executors, desktop_runtime::OpenWorkspace workspace,
             std::shared_ptr<const desktop_runtime::AccessState> access);
    ~GridView();
    GridView(const GridView&) = delete;
    GridView& operator=(const GridView&) = delete;

    // Starts loading `table_id`. `keep_view_state` keeps column widths, visibility, cursor and
    // row selection of the same table (a reload); a switch passes false.
    void open_table(std::string table_id, bool keep_view_state, ui::EntityContext& cx);
    void reload(ui::EntityContext& cx) { open_table(table_id_, true, cx); }
    // The UI zoom in tenths (10 is 100 %); columns are rebuilt when it changes.
    void set_zoom(std::uint8_t tenths, ui::EntityContext& cx);
    // Shows the rows of a new query of the shown table with its counts: the applied query takes
    // it, the held pages are dropped, the rows scroll to the top and are fetched again.
    void reset_query(query::FilterSpec filter, std::vector<query::SortKey> sorts,
                     std::uint64_t matching, std::uint64_t total, ui::EntityContext& cx);
    // Columns pinned at the left, counted among the visible ones.
    void set_frozen_columns(std::size_t count, ui::EntityContext& cx);

    // Cursor moves of the arrow keys and of Tab / Shift+Tab (reading order, no wrap at the ends
    // of the table). They need a cursor on a data column; true when the cursor moved.
    bool move_cell(int row_delta, int column_delta);
    bool move_cell_linear(int delta);
    void set_editor_hooks(GridEditorHooks hooks) { editor_hooks_ = std::move(hooks); }
    bool editor_open() const { return editor_hooks_.editor_open && editor_hooks_.editor_open(); }

    // The menu of a right press on a cell, at `at`; it says that cell actions are not built yet.
    void open_cell_menu(ui::Point at, ui::EntityContext& cx);

    // Puts the cursor on (row, visible column counted from 0), scrolls it into view and emits
    // GridCellSelected on the table entity.
    void select_cell(std::size_t row, std::size_t column);
    // The search's current match (row, field index), drawn highlighted; none clears it.
    void set_search_match(std::optional<std::pair<std::size_t, std::size_t>> match);

    ui::Element render(ui::ViewContext<GridView>& cx);

    const std::string& table_id() const { return table_id_; }
    std::uint64_t load_generation() const { return load_generation_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& load_error() const { return load_error_; }
    const TableToolsState& view_state() const { return view_state_; }
    const ColumnInfo& column_info() const { return column_info_; }
    const std::vector<model::Field>& fields() const { return fields_; }
    std::uint64_t record_count() const { return record_count_; }
    std::uint64_t row_count() const { return row_count_; }
    // The grid's table entity (its delegate is a GridDelegate); empty before the first install.
    const ui::Entity<ui::Table>& table() const { return table_; }
    // The grid's editing (in-place editor, clear, paste, typing and Escape), made on first use.
    GridEditing& editing();
    // The inspector or record view beside the grid, made on first use.
    GridSidePanels& side_panels();
    ui::FocusHandle focus_handle() const { return focus_; }
    // The height that shows the header and every row, so that what follows the grid (the New
    // row strip) sits right under its last row; none while no table is shown or an error is.
    std::optional<double> content_height();
    // The width of the grid's body as last laid out (0 before the first layout).
    double body_width() const { return body_box_->size.width; }

    // Set once by make_grid_view.
    void set_self(ui::WeakEntity<GridView> self) { self_ = std::move(self); }

    // The column layout writes of this grid (resizes, moves) go through `writer` (the shell's
    // one chain of layout writes); without one the grid writes them itself.
    using LayoutWriter = std::function<void(desktop_runtime::ColumnLayoutChange)>;
    void set_layout_writer(LayoutWriter writer) { layout_writer_ = std::move(writer); }
    // The column state the column menus change; `refresh_grid_columns` pushes it to the table.
    TableToolsState& column_state() { return view_state_; }
    void refresh_grid_columns() { push_columns(); }
    std::size_t frozen_columns() const { return frozen_columns_; }
    // The id of the view shown (empty before a load).
    std::string shown_view_id();
    const desktop_runtime::OpenWorkspace& workspace() const { return workspace_; }
    const std::shared_ptr<const desktop_runtime::AccessState>& access() const { return access_; }
    ui::Executors& executors() const { return executors_; }

private:
    void finish_load(const TableLoadRequest& request, TableLoadResult result,
                     ui::EntityContext& cx);
    void push_columns();
    void apply_column_move(const std::vector<std::size_t>& shown);
    // Stores the view's column order after a move (in the background; a failure is reported).
    void save_column_order();
    // Hands a layout change to the writer, or stores it itself.
    void write_layout(desktop_runtime::ColumnLayoutChange change);
    // The ghost of a dragged header and, where a drop would move it, the drop line.
    void add_column_drag_marks(ui::Element& body, const ui::Theme& theme);

    ui::Executors& executors_;
    desktop_runtime::OpenWorkspace workspace_;
    std::shared_ptr<const desktop_runtime::AccessState> access_;
    ui::WeakEntity<GridView> self_;
    ui::FocusHandle focus_ = ui::FocusHandle::make();
    GridEditorHooks editor_hooks_;
    LayoutWriter layout_writer_;

    std::string table_id_;
    std::uint64_t load_generation_ = 0;
    bool loading_ = false;
    std::optional<std::string> load_error_;
    std::vector<model::Field> fields_;
    TableToolsState view_state_;
    ColumnInfo column_info_;
    std::uint64_t record_count_ = 0;
    std::uint64_t row_count_ = 0;
    std::uint8_t zoom_tenths_ = 10;
    std::size_t frozen_columns_ = 0;
    ui::Entity<ui::Table> table_;
    std::unique_ptr<GridEditing> editing_;
    std::unique_ptr<GridSidePanels> side_;
    // The menu a right press on a cell opened, at its window position, until it is dismissed.
    std::optional<std::pair<ui::Entity<ui::ContextMenu>, ui::Point>> cell_menu_;
    std::vector<ui::Subscription> table_events_;  // the grid's events, passed on as ours
    std::shared_ptr<ui::Bounds> body_box_ = std::make_shared<ui::Bounds>();  // as last laid out
};

// The drop line of a header drag: 2 px wide, centred on `indicator_x`, as tall as the grid.
ui::Element paint_drop_line(double indicator_x, double grid_height, const ui::Theme& theme);
// The ghost's cells of rows [first_row, end_row): each a row below the ghost's header, showing
// the held row's text of `field` (empty for a row not held).
std::vector<ui::Element> paint_ghost_cells(double row_height, double top_offset,
                                           std::size_t first_row, std::size_t end_row,
                                           std::size_t field,
                                           const std::function<const GridRow*(std::size_t)>& row_at,
                                           const ui::Theme& theme);

// Makes the view and starts loading the table.
ui::Entity<GridView> make_grid_view(ui::Executors& executors,
                                    desktop_runtime::OpenWorkspace workspace,
                                    std::shared_ptr<const desktop_runtime::AccessState> access,
                                    std::string table_id);

}  // namespace zevadev::app
