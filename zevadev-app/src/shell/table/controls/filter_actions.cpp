/*
 * Opens, closes and prepares the filter and sort panels for the cell under the grid's cursor.
 * Sorting needs only the column, so open_sort_from_cell finishes at once. Filtering needs the
 * stored value, so open_filter_from_cell shows the panel first and passes read_cell to
 * enqueue_field_change, whose completion compares table, panel and cell with those asked for
 * before adding a row. Opening one panel clears the other's flag on the shell.
 */
#include "shell/table/controls/filter_actions.hpp"

#include <optional>
#include <string>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/controls/filter.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {

namespace {

// The selected cell as (row, field index, record id): a data cell whose row is held.
struct SelectedCell {
    std::size_t row = 0;
    std::size_t column = 0;
    std::size_t field = 0;
    std::string record_id;
    // row and column are positions in the grid, field is an index into the table's fields.
    // Comparing them together with the record id makes a moved column or another record under the
    // cursor count as a different cell.
    bool operator==(const SelectedCell&) const = default;
};

std::optional<SelectedCell> selected_cell(GridView& g) {
    const auto& table = g.table();
    if (!table) return std::nullopt;
    return table.update([](ui::Table& t, ui::EntityContext&) -> std::optional<SelectedCell> {
        const auto& grid = t.delegate_as<GridDelegate>();
        // Cursor column 0 is not a data column, so data columns count from 1: with the cursor on
        // column 2 and a column_order of {3, 0, 1} the field is 0.
        if (!grid.cursor || grid.cursor->second == 0) return std::nullopt;
        const auto [row, column] = *grid.cursor;
        if (column - 1 >= grid.column_order.size()) return std::nullopt;
        const GridRow* held = grid.row_at(row);
        if (!held) return std::nullopt;
        return SelectedCell{row, column, grid.column_order[column - 1], held->record_id};
    });
}

// The cell of the record under the field: none for a record without an entry for the field,
// an error text for a record that is gone or a failed read.
using CellRead = std::expected<std::optional<model::CellValue>, std::string>;

CellRead read_cell(const WorkspaceStoreAccess& access, const std::string& table_id,
                   const std::string& record_id, const std::vector<model::Field>& fields,
                   const std::string& field_id) {
    auto read = read_through_access(access, [&](const storage::StoreHandle& store) {
        const std::vector<std::string> ids = {record_id}, wanted = {field_id};
        return storage::load_record_cells(store.connection(), table_id, ids,
                                          storage::field_type_map(fields), wanted);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    const auto record = read->find(record_id);
    if (record == read->end()) return std::unexpected(std::string("record not found"));
    const auto cell = record->second.find(field_id);
    // The empty optional is a success, so it travels on to filter_row_from_cell, which answers
    // with no row.
    if (cell == record->second.end()) return std::optional<model::CellValue>();
    return std::optional<model::CellValue>(cell->second);
}

}  // namespace

void open_filter_from_cell(Shell& shell, ui::App& app) {
    // Closes the panel only while the table surface is active; from another surface an open panel
    // is brought back with its rows reset.
    if (shell.active_surface == kTableSurface && shell.filter_panel_open) {
        shell.filter_panel_open = false;
        return;
    }
    shell.active_surface = kTableSurface;
    shell.sort_panel_open = false;
    shell.filter_panel_open = true;
    const std::string* table_id = active_table_id(shell);
    // The panel is already open, so this and the later returns only go without the cell's
    // condition.
    if (!shell.grid || !table_id) return;
    std::optional<SelectedCell> cell;
    std::vector<model::Field> fields;
    bool has_paths = false;
    shell.grid->update([&](GridView& g, ui::EntityContext&) {
        auto& state = g.column_state();
        // Done before the cell is looked at, so the panel shows the applied filter even when no
        // condition follows; edits not yet applied are dropped.
        reset_filter_rows(state);
        cell = selected_cell(g);
        fields = g.fields();
        // The field picker lists such a field's JSON paths in place of the field, so no condition
        // on its whole value is prepared.
        if (cell && cell->field < state.json_path_entries.size())
            has_paths = !state.json_path_entries[cell->field].empty();
    });
    if (!cell || cell->field >= fields.size() || has_paths) return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    // Copied out before fields is moved into the read's closure.
    const std::string field_id = fields[cell->field].id;
    // The closures own their ids and fields because the read can outlast this call, and the shell
    // is held weakly, so a result for a shell that is gone is dropped.
    enqueue_field_change<CellRead>(
        app, std::move(access),
        [table_id = *table_id, record_id = cell->record_id, fields = std::move(fields),
         field_id](const WorkspaceStoreAccess& a) {
            return read_cell(a, table_id, record_id, fields, field_id);
        },
        [self = shell_weak(shell), table_id = *table_id, asked = *cell](CellRead read) {
            if (!read) return;  // the panel stays open without a new row
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                const std::string* active = active_table_id(s);
                if (!active || *active != table_id || !s.grid || !s.filter_panel_open) return;
                const bool added = s.grid->update([&](GridView& g, ui::EntityContext&) {
                    // Only for the cell the user asked from: another cell or table since then
                    // would get a condition it does not hold.
                    if (g.table_id() != table_id || selected_cell(g) != asked) return false;
                    auto& state = g.column_state();
                    // A column without a known kind counts as Formula, for which cell_condition
                    // gives none whatever the cell holds, so no row is added.
                    const auto kind = asked.field < state.column_value_kinds.size()
                                          ? state.column_value_kinds[asked.field]
                                          : ValueKind::Formula;
                    auto row = filter_row_from_cell(*read, kind, asked.field);
                    return row && add_cell_filter_row(state, std::move(*row));
                });
                if (added) cx.notify();
            });
        });
}

void open_sort_panel(Shell& shell) {
    // active_surface is left alone here; open_sort_from_cell sets it before calling.
    shell.filter_panel_open = false;
    shell.sort_panel_open = true;
    if (!shell.grid) return;
    shell.grid->update([](GridView& g, ui::EntityContext&) {
        reset_sort_rows(g.column_state(), !g.fields().empty());
    });
}

void open_sort_from_cell(Shell& shell) {
    if (shell.active_surface == kTableSurface && shell.sort_panel_open) {
        shell.sort_panel_open = false;
        return;
    }
    shell.active_surface = kTableSurface;
    if (!shell.grid) {
        open_sort_panel(shell);
        return;
    }
    const bool placed = shell.grid->update([](GridView& g, ui::EntityContext&) {
        const auto cell = selected_cell(g);
        if (!cell) return false;
        sort_row_for_field(g.column_state(), cell->field);
        return true;
    });
    if (!placed) {
        open_sort_panel(shell);
        return;
    }
    // open_sort_panel is not called on this path: its reset_sort_rows would drop the row just
    // added for the column.
    shell.filter_panel_open = false;
    shell.sort_panel_open = true;
}

}  // namespace zevadev::app
