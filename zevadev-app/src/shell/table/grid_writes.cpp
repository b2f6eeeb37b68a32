// Writes the grid starts itself: a boolean box's toggle and stored column widths; and the
// written value put into the held row.
#include <cstdlib>

#include "shell/edit/cell_writes.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_services.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

// Flips the shown value of a boolean cell in the background. The held row stays unchanged until
// the write returns; apply_cell_value then patches it with the text the write reports, not the
// text sent.
void GridDelegate::toggle_boolean_cell(std::size_t position, std::size_t field) {
    if (!loaded_table || !services || services->executors == nullptr) return;
    // A field beyond the end of `editable` counts as not editable, so a short or absent column
    // info blocks the toggle.
    if (!column_info || field >= column_info->editable.size() || !column_info->editable[field]) {
        return;
    }
    const GridRow* row = row_at(position);
    if (row == nullptr || field >= loaded_table->fields.size()) return;
    // Only the exact text "true" turns into "false"; an empty cell or any other text becomes
    // "true".
    const std::string text = row->display_text(field) == "true" ? "false" : "true";
    services->executors
        ->spawn(
            [connection = desktop_runtime::WorkspaceConnection(
                 desktop_runtime::LocalConnection{services->workspace, services->access}),
             record_id = row->record_id, field = loaded_table->fields[field], text]() mutable {
                return write_cell_text(std::move(connection), record_id, field.id, text,
                                       field.field_type);
            },
            [weak = self_, generation = pages.page_generation(), position, field,
             record_id = row->record_id, table_id = loaded_table->table_id](
                std::expected<CellWriteOutcome, std::string> written) {
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    // Runs after the write, when the table may show other rows or another table.
                    // Hence the record id, table id and page generation were captured by value at
                    // the start, not read from the delegate here.
                    auto& grid = t.delegate_as<GridDelegate>();
                    if (written) {
                        grid.apply_cell_value(generation, position, field, record_id,
                                              std::move(written->display_text));
                        cx.emit_event(GridTableChanged{table_id});
                    } else {
                        // Reported also after a switch; only the row patch is guarded.
                        cx.emit_event(GridWriteFailed{table_id, std::move(written.error())});
                    }
                    cx.notify();
                });
            })
        .detach();
}

// Patches one cell of a held row after a write. Position alone does not identify the row, so the
// generation and the record id must both still match.
void GridDelegate::apply_cell_value(std::uint64_t generation, std::size_t position,
                                    std::size_t field, const std::string& record_id,
                                    std::string display_text) {
    if (generation != pages.page_generation()) return;
    // Comes before the row checks, so the page is marked even when the patch below is skipped.
    pages.mark_page_outdated(position);
    GridRow* row = pages.row_at(position);
    // The pending new row sits one past the counted rows: with 5 rows at positions 0 to 4, it is
    // position 5.
    if (row == nullptr && position == pages.row_count() && pending_new_row) {
        row = &*pending_new_row;
    }
    if (row == nullptr || row->record_id != record_id || field >= row->display_texts.size()) {
        return;
    }
    row->display_texts[field] = std::move(display_text);
    // The row's computed columns may read the written cell: recompute them for this record.
    std::vector<std::size_t> computed;
    for (std::size_t f : column_order) {
        if (column_info && f < column_info->formula_kinds.size() &&
            column_info->formula_kinds[f] != ColumnFormulaKind::None) {
            computed.push_back(f);
        }
    }
    refresh_cached_rows({record_id}, computed, true);
}

// Turns the table's column widths into stored widths, keeps those that differ and emits them in
// one event.
void GridDelegate::column_widths_changed(const std::vector<ui::TableColumn>& columns, ui::Window&,
                                         ui::EntityContext& cx) {
    if (!loaded_table) return;
    std::vector<std::pair<std::size_t, float>> changed;
    std::vector<desktop_runtime::ColumnWidth> writes;
    // Index 0 is the gutter, which has no field.
    for (std::size_t i = 1; i < columns.size(); ++i) {
        const auto& key = columns[i].key;
        if (key.size() < 2 || key[0] != 'f') continue;
        // The key carries the field index, not the visible position: "f12" is field 12 wherever
        // the column stands.
        const auto field = static_cast<std::size_t>(std::strtoull(key.c_str() + 1, nullptr, 10));
        if (field >= loaded_table->fields.size()) continue;
        const auto stored = stored_column_width(columns[i].width, ui_scale);
        // Only the added entries get the default, so a column still at that width compares equal
        // below and is not written.
        if (column_widths.size() < loaded_table->fields.size()) {
            column_widths.resize(loaded_table->fields.size(),
                                 static_cast<float>(kDefaultColumnWidth));
        }
        if (column_widths[field] == static_cast<float>(stored)) continue;
        column_widths[field] = static_cast<float>(stored);
        changed.emplace_back(field, static_cast<float>(stored));
        writes.push_back({loaded_table->fields[field].id, static_cast<std::int32_t>(stored)});
    }
    if (changed.empty()) return;
    // The owning view writes the widths through the column layout chain.
    cx.emit_event(GridColumnWidthsChanged{changed, std::move(writes)});
}

}  // namespace zevadev::app
