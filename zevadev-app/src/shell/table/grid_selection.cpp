// The grid's selections: ticked rows (one by one, by range, or the whole view), the column
// selection by header clicks, and the cursor cell.
#include <algorithm>

#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_jobs.hpp"
#include "shell/table/grid_services.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

// Ticks or unticks one row, or ticks a range from the anchor when range is set. held_ids supplies
// both the row order for ranges and the rows kept when a whole-view selection is left.
void GridDelegate::toggle_row_selection(const std::string& record_id,
                                        const std::vector<std::string>& held_ids, bool range) {
    // Without Shift the previous anchor does not count.
    const std::optional<std::string> anchor_id = range ? selection_anchor : std::nullopt;
    // The anchor moves on every click, range clicks included, so the next range starts from the
    // row clicked last.
    selection_anchor = record_id;
    if (row_selection.all_records) {
        if (anchor_id) return;  // a range inside a whole-view selection changes nothing
        // Leaving a whole-view selection keeps the rows the user can see, less this one.
        RowSelection rows;
        rows.record_ids.insert(held_ids.begin(), held_ids.end());
        rows.record_ids.erase(record_id);
        row_selection = std::move(rows);
        return;
    }
    if (!anchor_id) {
        // erase returns 0 when the row was not ticked, and only then is it inserted, which makes
        // this a toggle.
        if (!row_selection.record_ids.erase(record_id)) row_selection.record_ids.insert(record_id);
        return;
    }
    auto clicked = std::find(held_ids.begin(), held_ids.end(), record_id);
    auto anchor = std::find(held_ids.begin(), held_ids.end(), *anchor_id);
    // Either end may have left the held rows, and the rows between are then unknown, so only the
    // clicked row is ticked.
    if (clicked == held_ids.end() || anchor == held_ids.end()) {
        row_selection.record_ids.insert(record_id);
        return;
    }
    // The range works in both directions and only adds: with held rows a, b, c, d, anchor d and a
    // click on b, it ticks b, c and d. The + 1 takes in the last row.
    auto [from, to] = std::minmax(clicked, anchor);
    row_selection.record_ids.insert(from, to + 1);
}

void GridDelegate::select_all_rows() {
    if (!loaded_table) return;
    // A second use clears the selection, whether it is a whole-view one or has as many ticked rows
    // as the view. The test for 0 keeps an empty view, where 0 equals 0, from counting as fully
    // ticked.
    if (row_selection.all_records ||
        (pages.row_count() != 0 && row_selection.record_ids.size() == pages.row_count())) {
        row_selection = {};
        selection_anchor.reset();
        return;
    }
    if (!services || services->executors == nullptr) return;
    // Raised until apply_select_all runs; the selection bar disables its buttons meanwhile.
    select_all_pending = true;
    // The job and its answer share this table, so the filter and sorts stored with the selection
    // are the ones the listing used.
    auto table = loaded_table;
    auto job_services = services;
    services->executors
        ->spawn(
            [job_services, table]() mutable {
                auto workspace = job_services->workspace;
                return list_view_record_ids(workspace, *job_services->access, table->table_id,
                                            table->filter, table->sorts);
            },
            [weak = self_, table, generation = pages.page_generation()](
                std::expected<ViewRecordIds, std::string> answer) {
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    if (answer) {
                        grid.apply_select_all(generation, table->filter, table->sorts, true,
                                              std::move(answer->ids), answer->total,
                                              answer->has_more, std::move(answer->ids_digest));
                    } else {
                        // A failure still goes through apply_select_all so that the pending flag
                        // is lowered.
                        grid.apply_select_all(generation, {}, {}, false, {}, 0, false, {});
                    }
                    cx.notify();
                });
            })
        .detach();
}

void GridDelegate::apply_select_all(std::uint64_t generation, const query::FilterSpec& filter,
                                    const std::vector<query::SortKey>& sorts, bool matched,
                                    std::vector<std::string> ids, std::uint64_t total,
                                    bool has_more, std::string digest) {
    // Lowered before the checks below, or a dropped answer would leave the selection bar disabled.
    select_all_pending = false;
    // A failed listing changes nothing; one for an older view query is dropped.
    if (generation != pages.page_generation() || !matched) return;
    RowSelection selection;
    // When more records match than were listed, the ids are incomplete, so the selection keeps the
    // view's filter, sorts, total and digest instead. Otherwise the ids themselves are the
    // selection.
    if (has_more) {
        selection.all_records = true;
        selection.filter = filter;
        selection.sorts = sorts;
        selection.matched_count = total;
        selection.ids_digest = std::move(digest);
    } else {
        selection.record_ids.insert(std::make_move_iterator(ids.begin()),
                                    std::make_move_iterator(ids.end()));
    }
    row_selection = std::move(selection);
}

// Selects columns by field id. A plain click selects one column, toggle adds or removes one, and
// range selects from the anchor. A click on the header being renamed is ignored.
void GridDelegate::select_column_by_click(std::size_t field, bool range, bool toggle) {
    if (!loaded_table || field >= loaded_table->fields.size() || renaming_field == field) return;
    // A column selection replaces the cell cursor.
    cursor.reset();
    const std::string& id = loaded_table->fields[field].id;
    if (range && column_anchor) {
        std::vector<std::string> shown;
        // The range follows the order on screen, not the field order: with column_order 2, 0, 1,
        // anchor field 2 and a click on field 0, it holds fields 2 and 0 but not 1.
        for (std::size_t f : column_order) {
            if (f < loaded_table->fields.size()) shown.push_back(loaded_table->fields[f].id);
        }
        auto a = std::find(shown.begin(), shown.end(), *column_anchor);
        auto b = std::find(shown.begin(), shown.end(), id);
        if (a == shown.end() || b == shown.end()) {
            // The anchor's column may no longer be shown, which leaves just the clicked column.
            column_selection = {id};
        } else {
            auto [from, to] = std::minmax(a, b);
            column_selection.assign(from, to + 1);
        }
        return;  // the anchor stays
    }
    if (toggle && !range) {
        auto it = std::find(column_selection.begin(), column_selection.end(), id);
        if (it != column_selection.end()) {
            column_selection.erase(it);
        } else {
            column_selection.push_back(id);
        }
    } else {
        column_selection = {id};
    }
    // The anchor also moves to a column that was just toggled off. A range click without an anchor
    // selects one column and sets the anchor here.
    column_anchor = id;
}

void GridDelegate::selection_changed(const ui::TableSelection& selection, ui::Window&,
                                     ui::EntityContext& cx) {
    // Other kinds of table selection leave the cursor cell where it is.
    if (selection.kind != ui::TableSelectionMode::Cell) return;
    cursor = std::pair{selection.row, selection.column};
    cx.notify();
}

}  // namespace zevadev::app
