#pragma once

// The row delegate of the grid's table component: it holds the loaded table's description, the
// row page cache, the cursor and the row selection, and draws rows and cells from the cached
// rows only. Fetching is handed to the page requester its owner installs (a background task
// that reports back through the table entity's weak handle), so drawing never reads the store.
//
// Design notes
// - `loaded_table` is absent until a table is installed; without it nothing is requested.
// - Every page request carries `pages.page_generation()`; `install_table` resets the cache, so
//   answers of the previous table or view are dropped when they arrive.
// - `last_range` is the last visible range the component reported; a stored answer re-runs the
//   cache with it when refreshed pages still wait to be requested.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "shell/table/grid_column_model.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/grid_page_fetch.hpp"
#include "shell/table/row_page_cache.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {

// The table and view the grid shows; shared read-only with the page fetches.
struct LoadedTable {
    std::string table_id;
    std::vector<model::Field> fields;  // field order
    query::FilterSpec filter;
    std::vector<query::SortKey> sorts;
    std::string view_id;  // the view shown; column widths are stored in its layout
};

struct GridServices;

// Emitted on the table entity after a column resize was stored (unzoomed pixels).
struct GridColumnWidthsChanged {
    std::vector<std::pair<std::size_t, float>> widths;  // (field index, width)
    std::vector<desktop_runtime::ColumnWidth> writes;   // the same, as the layout stores them
};
// Emitted on the table entity after a header was dragged to another place: the field indexes
// of the visible columns in their new order (`from` and `to` are 0 for a block of selected
// columns).
struct GridColumnMoved {
    std::size_t from = 0;  // table columns, the gutter being 0
    std::size_t to = 0;
    std::vector<std::size_t> column_order;
};
// The payload of a header drag: the grid column dragged (the gutter being 0).
struct ColumnDragPayload {
    std::size_t source = 0;
};

// A header drag as the grid follows it.
// - States: Ended (no drag; every drop ends here) -> None (started, or over a place where a
//   drop changes nothing) <-> Valid (a drop would move the column or columns) -> Ended.
// - `pointer_x` and `grid_height` stay 0 until the first move; the ghost shows from then on.
struct ColumnDragState {
    enum class Status : std::uint8_t { None, Valid, Ended };
    Status status = Status::Ended;
    double indicator_x = 0;  // the drop line, from the grid's left edge
    std::size_t target = 0;
    std::size_t source = 0;
    std::size_t dragged_count = 1;  // the column selection's size when the column is in it
    double grab_offset = 0;
    double pointer_x = 0;
    double grid_height = 0;

    bool in_progress() const { return status != Status::Ended && grid_height > 0 && source > 0; }
};

// Emitted on the table entity when the right mouse button is pressed over a field header.
// The header's "+" button was pressed; `anchor` is the button's box around the press, in window
// coordinates.
struct GridAddColumnRequested {
    ui::Bounds anchor;
};

struct GridColumnMenuRequested {
    std::size_t field = 0;
    ui::Point at;  // where the button was pressed, in window coordinates
};

// The right mouse button was pressed over the data cell at (`position`, grid column `column`),
// at `at` in the window; the cell has the cursor by then.
struct GridCellMenuRequested {
    std::size_t position = 0;
    std::size_t column = 0;
    ui::Point at;
};

// The gutter's expand button of the row at `position` was pressed.
struct GridRowExpandRequested {
    std::size_t position = 0;
};

// Emitted on the table entity when a write started by the grid itself failed: the text names
// the table when another table is shown by then, so the failure is never lost.
struct GridWriteFailed {
    std::string table_id;
    std::string text;
};

// Emitted on the table entity after a write the grid started itself (a boolean toggle) was
// stored: the table has a new change, so its history and undo state are read again.
struct GridTableChanged {
    std::string table_id;
};

// One page to fetch, with everything the background task needs copied.
struct PageFetch {
    std::shared_ptr<const LoadedTable> table;
    std::size_t page_start = 0;
    std::uint64_t generation = 0;
};

class GridDelegate : public ui::TableDelegate {
public:
    using PageRequester = std::function<void(std::vector<PageFetch>)>;

    explicit GridDelegate(PageRequester requester = {}) : requester_(std::move(requester)) {}

    // Replaces the shown table: new generation, every page dropped, editors and cursor kept
    // only by the caller's choice. The selection is cleared for another table.
    void install_table(std::shared_ptr<const LoadedTable> table, std::size_t row_count,
                       std::vector<std::size_t> column_order);

    // Keeps the column order and rebuilds the per-column arrays from the fields, swapping them
    // in whole.
    void set_grid_columns(std::span<const model::Field> fields, std::vector<std::size_t> order);

    // The entity holding the component; the gutter's handlers reach the delegate through it.
    void set_self(ui::WeakEntity<ui::Table> table);

    // Runs the page cache for the range and hands the requested pages to the requester.
    void run_page_cache(std::size_t start, std::size_t end);
    // Stores a page answer; returns true when the grid should redraw.
    bool apply_page_answer(std::uint64_t generation, std::size_t page_start,
                           const std::expected<std::vector<PositionedRow>, std::string>& answer);

    // A gutter click on a row: toggles that row, or with `range` selects every held row from
    // the last clicked one to it. `held_ids` are the ids of the held rows in position order
    // (the pending new row last).
    void toggle_row_selection(const std::string& record_id,
                              const std::vector<std::string>& held_ids, bool range);
    // The ids of every held row in position order, the pending new row last.
    std::vector<std::string> held_row_ids() const;

    // The corner check box: clears a selection of every row, else starts the background
    // listing of the view's ids (a whole-view selection beyond 5,000 rows).
    void select_all_rows();
    // A finished select-all listing; dropped when the pages were reset meanwhile.
    void apply_select_all(std::uint64_t generation, const query::FilterSpec& filter,
                          const std::vector<query::SortKey>& sorts, bool matched,
                          std::vector<std::string> ids, std::uint64_t total, bool has_more,
                          std::string digest);

    // A click on a boolean box: writes the opposite value in the background; nothing for a
    // row not held or a field the grid does not edit.
    void toggle_boolean_cell(std::size_t position, std::size_t field);
    // A written value put into the held row at once; nothing when the pages were reset since
    // `generation` or another record sits there now. The page of the row, when still being
    // fetched, is fetched again so an older answer cannot bring back the old value.
    void apply_cell_value(std::uint64_t generation, std::size_t position, std::size_t field,
                          const std::string& record_id, std::string display_text);
    // Recomputes the held rows of these records in the background (only the given fields'
    // texts with `columns_only`, else whole rows) and puts them in place; nothing for records
    // not held or an empty field list.
    void refresh_cached_rows(const std::set<std::string>& record_ids,
                             const std::vector<std::size_t>& fields, bool columns_only);
    void apply_refreshed_rows(std::uint64_t generation, std::vector<GridRow> rows,
                              const std::vector<std::size_t>& fields, bool columns_only);

    // The row at a position, or the pending new row one past the last record.
    const GridRow* row_at(std::size_t position) const;

    // ui::TableDelegate
    std::size_t row_count() const override;
    void visible_rows_changed(std::size_t start, std::size_t end, ui::Window& w,
                              ui::EntityContext& cx) override;
    ui::Element render_row(std::size_t row, ui::Window& w, ui::EntityContext& cx) override;
    ui::Element render_cell(std::size_t row, std::size_t column, ui::Window& w,
                            ui::EntityContext& cx) override;
    ui::Element render_header_cell(std::size_t column, ui::Window& w,
                                   ui::EntityContext& cx) override;
    ui::Element render_filler_cell(ui::Window& w, ui::EntityContext& cx) override;
    double filler_width() const override { return 56 * ui_scale; }
    void column_widths_changed(const std::vector<ui::TableColumn>& columns, ui::Window& w,
                               ui::EntityContext& cx) override;
    void column_moved(std::size_t from, std::size_t to, ui::Window& w,
                      ui::EntityContext& cx) override;
    // A header drag began on grid column `column`, pressed `grab_offset` px into the header.
    void begin_column_drag(std::size_t column, double grab_offset);
    // A pointer move of a header drag (x and y from the grid's left and top edges): scrolls the
    // table sideways near an edge and works out the drop position; true when it changed.
    bool column_drag_move(ui::Table& table, const ColumnDragPayload& payload, double x,
                          double viewport_width, double grid_height);
    // The drop on the grid: the drag ends; a valid one moves the column (or the selected block)
    // and announces GridColumnMoved.
    void column_drag_drop(ui::Table& table, const ColumnDragPayload& payload,
                          ui::EntityContext& cx);
    // A click on a field header: selects it alone, with `toggle` adds or removes it, with
    // `range` selects the run from the anchor in display order. The cell cursor goes.
    void select_column_by_click(std::size_t field, bool range, bool toggle);
    // A pressed cell becomes the cursor cell.
    void selection_changed(const ui::TableSelection& selection, ui::Window& w,
                           ui::EntityContext& cx) override;

    RowPageCache pages;
    std::shared_ptr<const LoadedTable> loaded_table;
    std::vector<std::size_t> column_order;  // field index of each visible column
    GridColumnModel columns;                // per-field facts of the loaded table
    std::optional<std::pair<std::size_t, std::size_t>> cursor;            // (position, column)
    std::optional<std::pair<std::size_t, std::size_t>> highlighted_cell;  // (position, field)
    RowSelection row_selection;
    bool select_all_pending = false;
    std::vector<std::string> column_selection;  // field ids, in the order they were selected
    std::optional<std::string> column_anchor;
    std::optional<std::size_t> renaming_field;      // the header showing the rename input
    ui::AnyView rename_input;                       // set with renaming_field by the column menu
    std::vector<float> column_widths;               // stored widths by field index
    std::shared_ptr<const ColumnInfo> column_info;  // editable flags and header icons
    std::shared_ptr<const GridServices> services;   // set by the owning view
    bool dark_theme = false;
    ui::Rgba row_number_color;  // the theme's muted text, taken when a row is drawn
    std::optional<GridRow> pending_new_row;
    std::optional<std::string> pending_new_row_table;
    std::optional<std::string> hovered_row;
    // The enrichment cell (record id, field index) under the pointer: it shows its run button.
    std::optional<std::pair<std::string, std::size_t>> run_hover_cell;
    std::optional<std::string> selection_anchor;  // the row clicked last
    std::optional<std::pair<std::size_t, std::size_t>> last_range;
    float ui_scale = 1.0f;
    bool header_pass = false;
    ColumnDragState column_drag;

private:
    // The field ids of the visible columns, in display order.
    std::vector<std::string> visible_field_ids() const;
    // Moves one grid column to a final place, in the table and in `column_order`.
    void move_column(std::size_t from, std::size_t to, ui::EntityContext& cx);
    ui::Element render_gutter(std::size_t position);
    ui::Element render_data_cell(std::size_t position, std::size_t column);
    // The value of a present row's cell by its field type, added to `cell`.
    ui::Element render_cell_value(ui::Element cell, std::size_t position, std::size_t field,
                                  const GridRow& row);
    ui::Element render_corner();

    PageRequester requester_;
    ui::WeakEntity<ui::Table> self_;
};

}  // namespace zevadev::app
