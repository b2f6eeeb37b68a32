/*
 * Applies run events to the grid's per-column run marks and to the rows it holds. The watch's book
 * keeps each run's pending rows, and the column's mark set points at the same set, so taking a row
 * out of the book also ends its running mark. Each event first brings the marks up to the current
 * page generation and is then applied. Settling a run afterwards clears its marks and tells
 * whether other columns are still active.
 */
#include "shell/table/run/grid_run_events.hpp"

#include <variant>

#include "shell/edit/cell_writes.hpp"
#include "shell/table/enrichment_cells.hpp"
#include "shell/table/grid_delegate.hpp"

namespace zevadev::app {

namespace ev = desktop_runtime::enrichment::run_event;

namespace {

std::optional<std::size_t> field_index(const GridDelegate& grid, const std::string& field_id) {
    if (!grid.loaded_table) return std::nullopt;
    const auto& fields = grid.loaded_table->fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].id == field_id) return i;
    return std::nullopt;
}


// The settled cell in the held row: its text, run state and badge as a page fetch makes them.
void show_cell(GridDelegate& grid, const std::string& record_id, std::size_t field,
               const model::CellValue& cell) {
    GridRow* row = grid.pages.find_row(record_id);
    // A row that is not held needs no update here. The size check covers a row laid out with fewer
    // fields than the table now has.
    if (row == nullptr || field >= row->display_texts.size()) return;
    const auto& fields = grid.loaded_table->fields;
    // A scratch row lets the shared enrichment code build the run state and badge; only this
    // field's entries are then carried over.
    GridRow fresh;
    add_enrichment_cells(fresh, fields, {{fields[field].id, cell}});
    // The old entries go first, otherwise the row would hold two states or badges for the same
    // field.
    std::erase_if(row->run_states, [&](const auto& e) { return e.first == field; });
    std::erase_if(row->badges, [&](const auto& e) { return e.first == field; });
    for (auto& e : fresh.run_states)
        if (e.first == field) row->run_states.push_back(e);
    for (auto& e : fresh.badges)
        if (e.first == field) row->badges.push_back(std::move(e));
    row->display_texts[field] =
        cell.is_null() ? std::string()
                       : written_cell_outcome(cell, fields[field].field_type, {}).display_text;
    // A page fetch still in flight may carry the value from before the run.
    grid.pages.mark_loading_outdated();
}

}  // namespace

void mark_rows_running(GridDelegate& grid, const std::string& field_id, const std::string& run_id,
                       std::shared_ptr<const std::set<std::string>> rows) {
    auto& set = grid.pages.run_marks()[field_id];
    const auto generation = grid.pages.page_generation();
    // Marking again for the same run and generation keeps the results recorded so far. If run r1
    // was marked at generation 4 and the pages are now at 5, the set starts empty with only its
    // running rows.
    if (set.run_id != run_id || set.generation != generation) {
        set = RunMarkSet{};
        set.generation = generation;
        set.run_id = run_id;
    }
    set.active = true;
    set.running = std::move(rows);
}

void apply_row_result(GridDelegate& grid, const std::string& field_id, const std::string& run_id,
                      const std::string& record_id, const std::optional<model::CellValue>& cell) {
    auto& marks = grid.pages.run_marks();
    const auto set = marks.find(field_id);
    // A newer run may have taken over the column, and a late result of the old run must not change
    // its marks.
    if (set == marks.end() || set->second.run_id != run_id) return;
    // Recorded before the cell and the row are looked at, so a row that settled without a value or
    // is not held is marked too.
    set->second.marks[record_id] = RunMark{std::string(), 0, true};
    if (!cell) return;
    if (const auto field = field_index(grid, field_id)) show_cell(grid, record_id, *field, *cell);
}

void apply_run_event_to_grid(const RunEvent& event, GridDelegate& grid, RunWatchBook& book,
                             std::uint64_t shell_table_load_generation) {
    const auto generation = grid.pages.page_generation();
    // This comes before the event itself: a RowSettled that arrives after a reload needs its run's
    // mark set to exist again, or apply_row_result would ignore it.
    if (!book.captured || book.page_generation != generation ||
        book.table_load_generation != shell_table_load_generation) {
        book.table_load_generation = shell_table_load_generation;
        book.captured = true;
        book.page_generation = generation;
        for (const auto& [run_id, run] : book.runs)
            mark_rows_running(grid, run.field_id, run_id, run.pending);
    }
    if (const auto* started = std::get_if<ev::Started>(&event)) {
        if (started->table_id != book.table_id) return;
        auto rows = std::make_shared<std::set<std::string>>(started->record_ids.begin(),
                                                            started->record_ids.end());
        // The pointer is copied here and moved into the book below, so both hold one set. With
        // rows a and b, settling a leaves only b in it, and the grid shows just b as running.
        mark_rows_running(grid, started->field_id, started->run_id, rows);
        book.runs[started->run_id] =
            RunWatchBook::Run{started->workspace_id, started->field_id, std::move(rows)};
    } else if (const auto* row = std::get_if<ev::RowSettled>(&event)) {
        if (row->table_id != book.table_id) return;
        const auto run = book.runs.find(row->run_id);
        // The workspace and field must match as well as the run id; an event that disagrees with
        // what Started recorded is ignored.
        if (run == book.runs.end() || run->second.workspace_id != row->workspace_id ||
            run->second.field_id != row->field_id) {
            return;
        }
        // Taken out before the result is applied, so the cell does not get its value while still
        // listed as running.
        run->second.pending->erase(row->record_id);
        apply_row_result(grid, row->field_id, row->run_id, row->record_id, row->cell);
    }
}

bool settle_run_in_grid(GridDelegate& grid, const std::string& field_id, const std::string& run_id,
                        bool wrote_rows) {
    auto& marks = grid.pages.run_marks();
    // A column that another run has since marked is left alone, but the check for active sets
    // below still runs.
    if (const auto set = marks.find(field_id); set != marks.end() && set->second.run_id == run_id) {
        set->second.active = false;
        set->second.running.reset();
        // With a result for row a and none for row b, a written run keeps a's mark and drops b's.
        if (wrote_rows)
            std::erase_if(set->second.marks, [](const auto& m) { return !m.second.has_result; });
        else
            set->second.marks.clear();
    }
    const auto generation = grid.pages.page_generation();
    for (const auto& [field, set] : marks)
        if (set.active && set.generation == generation) return true;
    return false;
}

}  // namespace zevadev::app
