// Moving columns: a header dragged to another place, alone or with the selected block.
#include <algorithm>

#include "shell/table/grid_delegate.hpp"

namespace zevadev::app {

// Column order lives in two places that have to agree: column_order, which lists field indexes
// from left to right, and the table's own column list, which also has the gutter at 0. A drag
// starts in begin_column_drag, is tracked by column_drag_move, which scrolls and judges the drop
// place, and is applied by column_drag_drop. column_drag carries the state between these calls. A
// single column goes through move_column, a selected block through reorder_selected_columns, and
// both ways end in a GridColumnMoved event.
void GridDelegate::column_moved(std::size_t from, std::size_t to, ui::Window&,
                                ui::EntityContext& cx) {
    move_column(from, to, cx);
}

// Takes table column numbers and changes only column_order; column_drag_drop updates the table's
// own list before calling it. The gutter can be neither moved nor displaced, so 0 is refused on
// both sides.
void GridDelegate::move_column(std::size_t from, std::size_t to, ui::EntityContext& cx) {
    if (from == 0 || to == 0 || from - 1 >= column_order.size() || to - 1 >= column_order.size()) {
        return;
    }
    const std::size_t field = column_order[from - 1];
    column_order.erase(column_order.begin() + static_cast<std::ptrdiff_t>(from - 1));
    // The target is the final place, counted after the removal. Moving 1 to 3 in {a, b, c, d}
    // leaves {b, c, d}, then gives {b, c, a, d}.
    column_order.insert(column_order.begin() + static_cast<std::ptrdiff_t>(to - 1), field);
    // The cursor stays on its cell's field.
    if (cursor && cursor->second == from) cursor->second = to;
    cx.emit_event(GridColumnMoved{from, to, column_order});
    cx.notify();
}

std::vector<std::string> GridDelegate::visible_field_ids() const {
    std::vector<std::string> ids;
    if (!loaded_table) return ids;
    // Indexes beyond the table's fields are skipped, so the result can be shorter than
    // column_order.
    for (std::size_t f : column_order)
        if (f < loaded_table->fields.size()) ids.push_back(loaded_table->fields[f].id);
    return ids;
}

// Clears whatever the last drag left, including its Ended status. With status None, a drop before
// any valid move changes nothing.
void GridDelegate::begin_column_drag(std::size_t column, double grab_offset) {
    column_drag = {};
    column_drag.status = ColumnDragState::Status::None;
    column_drag.source = column;
    column_drag.grab_offset = grab_offset;
    if (loaded_table && column >= 1 && column - 1 < column_order.size()) {
        const std::size_t field = column_order[column - 1];
        const bool selected = field < loaded_table->fields.size() &&
                              std::find(column_selection.begin(), column_selection.end(),
                                        loaded_table->fields[field].id) != column_selection.end();
        // The block is dragged only when the grabbed column is part of the selection. A selection
        // of one gives 1 and is handled as a single column.
        if (selected) column_drag.dragged_count = column_selection.size();
    }
}

// Returns true when the drag state was updated. For a drag that has ended or another source, it
// tells only whether the table scrolled.
bool GridDelegate::column_drag_move(ui::Table& table, const ColumnDragPayload& payload, double x,
                                    double viewport_width, double grid_height) {
    if (!loaded_table) return false;
    // The component keeps a positive scroll distance; the drag works with its negative.
    const double offset = -table.scroll_offset().x;
    const auto before = column_drag_geometry(table.columns(), offset);
    const bool fixed_source = payload.source < before.fixed;
    const double next = column_drag_autoscroll(offset, x, viewport_width, before, fixed_source);
    if (next != offset) table.set_scroll_offset({-next, table.scroll_offset().y});
    // Measured again because the scroll above may have shifted the columns under a still pointer;
    // the slot must match where they are now.
    const auto geometry = column_drag_geometry(table.columns(), -table.scroll_offset().x);

    const auto slot = column_drop_slot(geometry, payload.source, x);
    bool valid = false;
    std::size_t target = 0;
    if (slot) {
        target = slot->index;
        // The slot counts gaps with the source still in place. Source 2 dropped in gap 5 lands at
        // 4, while gaps 2 and 3 both give 2 and are no move.
        if (column_drag.dragged_count < 2 || column_drag.status == ColumnDragState::Status::Ended) {
            // The column leaves its place before it is put in again.
            if (payload.source < target) --target;
            valid = target != payload.source;
        } else {
            // The ids leave out the gutter, hence the minus one; 0 is kept apart because the
            // unsigned subtraction would wrap.
            valid = reorder_selected_columns(visible_field_ids(), column_selection,
                                             target == 0 ? 0 : target - 1)
                        .has_value();
        }
    }
    if (column_drag.status == ColumnDragState::Status::Ended ||
        payload.source != column_drag.source)
        return next != offset;
    column_drag.pointer_x = x;
    column_drag.grid_height = grid_height;
    column_drag.status = valid ? ColumnDragState::Status::Valid : ColumnDragState::Status::None;
    // Without a slot the old target stays, but the status is then None, so a drop ignores it.
    if (slot) {
        column_drag.indicator_x = slot->indicator_x;
        column_drag.target = target;
    }
    return true;
}

void GridDelegate::column_drag_drop(ui::Table& table, const ColumnDragPayload& payload,
                                    ui::EntityContext& cx) {
    // The copy is taken before the status becomes Ended, since the checks below need the last
    // status. Ending comes before any return, so a refused drop also closes the drag.
    const ColumnDragState drag = column_drag;
    column_drag.status = ColumnDragState::Status::Ended;
    cx.notify();
    if (payload.source != drag.source || drag.status != ColumnDragState::Status::Valid) return;
    if (drag.dragged_count < 2) {
        auto columns = table.columns();
        if (drag.source >= columns.size() || drag.target >= columns.size()) return;
        auto moved = columns[drag.source];
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(drag.source));
        columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(drag.target), moved);
        table.set_columns(std::move(columns));
        // Both lists get the same move. move_column also mends the cursor and sends the event, so
        // this path returns here.
        move_column(drag.source, drag.target, cx);
        return;
    }
    const auto ids = visible_field_ids();
    // Worked out afresh from the current columns and selection, so it can still fail after a valid
    // hover.
    auto order =
        reorder_selected_columns(ids, column_selection, drag.target == 0 ? 0 : drag.target - 1);
    if (!order || !loaded_table) return;
    // The block's new order as field indexes, and the table's columns in that order.
    std::vector<std::size_t> fields;
    for (const auto& id : *order)
        for (std::size_t f = 0; f < loaded_table->fields.size(); ++f)
            if (loaded_table->fields[f].id == id) fields.push_back(f);
    auto columns = table.columns();
    std::vector<ui::TableColumn> reordered;
    // The row column goes first, then the fields by key: {2, 0} gives "row", "f2", "f0".
    for (const auto& c : columns)
        if (c.pinned && c.key == "row") reordered.push_back(c);
    for (std::size_t f : fields)
        for (const auto& c : columns)
            if (c.key == "f" + std::to_string(f)) reordered.push_back(c);
    // A different count means some column was lost or matched twice. Nothing has been changed yet,
    // so the old order stands.
    if (reordered.size() != columns.size()) return;
    // The cursor stays on its cell's field.
    std::optional<std::size_t> cursor_field;
    // The field has to be read before column_order is replaced, as the cursor holds only a screen
    // column.
    if (cursor && cursor->second >= 1 && cursor->second - 1 < column_order.size())
        cursor_field = column_order[cursor->second - 1];
    column_order = fields;
    table.set_columns(std::move(reordered));
    // With the cursor on column 1 of {2, 0, 1}, its field is 2; after a change to {0, 1, 2} it
    // moves to column 3.
    if (cursor_field)
        for (std::size_t c = 0; c < column_order.size(); ++c)
            if (column_order[c] == *cursor_field) cursor->second = c + 1;
    // A single move never sends 0, so the pair 0, 0 marks a block move, and the listener has to
    // take the result from the order.
    cx.emit_event(GridColumnMoved{0, 0, column_order});
}

}  // namespace zevadev::app
