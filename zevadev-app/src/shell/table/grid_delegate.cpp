/*
 * Installs the table the grid shows and answers which row stands at a position. Installing settles
 * the row selection first, then swaps in the table and its columns, and last resets the page cache
 * to the new row count. Positions below that count are looked up in the cache, and a pending new
 * row takes the one position after them. Visible ranges reported by the table component are passed
 * on to the page cache.
 */
#include "shell/table/grid_delegate.hpp"

#include "zevadev/query/filter_spec_json.hpp"

namespace zevadev::app {

void GridDelegate::install_table(std::shared_ptr<const LoadedTable> table, std::size_t row_count,
                                 std::vector<std::size_t> order) {
    // Compared while `loaded_table` is still the old one; with either side null the tables count
    // as different and the selection goes.
    const bool same_table = loaded_table && table && loaded_table->table_id == table->table_id;
    if (!same_table) {
        row_selection = {};
        selection_anchor.reset();
    } else if (row_selection.all_records && query::filter_spec_to_json(row_selection.filter) !=
                                                query::filter_spec_to_json(table->filter)) {
        // A whole-view selection means the rows of the query it was taken under.
        row_selection = {};
        selection_anchor.reset();
    }
    select_all_pending = false;
    loaded_table = std::move(table);
    // The span views the fields of the new table, so the move above has to come first.
    set_grid_columns(loaded_table ? std::span<const model::Field>(loaded_table->fields)
                                  : std::span<const model::Field>(),
                     std::move(order));
    pages.run_marks().clear();
    pages.reset_pages(row_count);
    // A pending new row outlives a reinstall of its own table, such as one with another filter,
    // but not a switch to another table.
    if (!loaded_table || pending_new_row_table != loaded_table->table_id) {
        pending_new_row.reset();
        pending_new_row_table.reset();
    }
}

void GridDelegate::set_grid_columns(std::span<const model::Field> fields,
                                    std::vector<std::size_t> order) {
    column_order = std::move(order);
    columns = build_grid_column_model(fields, enrichment_column_labels);
}

void GridDelegate::set_self(ui::WeakEntity<ui::Table> table) { self_ = std::move(table); }

std::vector<std::string> GridDelegate::held_row_ids() const {
    auto ids = pages.held_record_ids();
    if (pending_new_row) ids.push_back(pending_new_row->record_id);
    return ids;
}

const GridRow* GridDelegate::row_at(std::size_t position) const {
    if (const GridRow* row = pages.row_at(position)) return row;
    // With 10 records the pending row is at position 10 and row_count() gives 11.
    if (position == pages.row_count() && pending_new_row) return &*pending_new_row;
    return nullptr;
}

std::size_t GridDelegate::row_count() const {
    return pages.row_count() + (pending_new_row ? 1 : 0);
}

void GridDelegate::visible_rows_changed(std::size_t start, std::size_t end, ui::Window&,
                                        ui::EntityContext&) {
    run_page_cache(start, end);
}

}  // namespace zevadev::app
