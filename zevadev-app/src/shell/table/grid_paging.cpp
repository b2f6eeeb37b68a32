// The grid's row pages: requesting the visible window and storing answers, and recomputing held
// rows after a write so their computed columns stay current.
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_services.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

// Asks the cache which pages the range [start, end) still needs and sends them to the requester in
// one batch. The range is remembered even when nothing is missing, because apply_page_answer runs
// it again for a waiting refresh.
void GridDelegate::run_page_cache(std::size_t start, std::size_t end) {
    if (!loaded_table) return;
    last_range = std::pair{start, end};
    auto starts = pages.request_window(start, end);
    if (starts.empty() || !requester_) return;
    std::vector<PageFetch> fetches;
    fetches.reserve(starts.size());
    // Each fetch holds the loaded table and the current generation, so the request is built from
    // the table it was made for and a late answer can be recognised.
    for (std::size_t s : starts) fetches.push_back({loaded_table, s, pages.page_generation()});
    requester_(std::move(fetches));
}

bool GridDelegate::apply_page_answer(
    std::uint64_t generation, std::size_t page_start,
    const std::expected<std::vector<PositionedRow>, std::string>& answer) {
    // A failed read is handed to the cache too, as no rows plus the error text, under the same
    // generation check as a good answer.
    const bool changed =
        answer ? pages.apply_page_answer(generation, page_start, *answer)
               : pages.apply_page_answer(generation, page_start, std::nullopt, answer.error());
    // The cache may still hold a refresh that was not requested. Running the last visible range
    // again requests it without waiting for the user to scroll.
    if (changed && pages.has_unrequested_refresh() && last_range) {
        run_page_cache(last_range->first, last_range->second);
    }
    return changed;
}

// Reads the affected held rows again in the background and passes them to apply_refreshed_rows. An
// empty field list ends the call at once, even when whole rows would be replaced.
void GridDelegate::refresh_cached_rows(const std::set<std::string>& record_ids,
                                       const std::vector<std::size_t>& fields, bool columns_only) {
    if (fields.empty() || !loaded_table || !services || services->executors == nullptr) return;
    // This comes before the test for held rows: a page still loading may have read its records
    // before the write, even if no row on screen is affected.
    pages.mark_loading_outdated();
    std::vector<std::string> held;
    for (const auto& id : held_row_ids()) {
        if (record_ids.contains(id)) held.push_back(id);
    }
    if (held.empty()) return;  // records not on screen are not computed
    services->executors
        ->spawn(
            [job_services = services, table = loaded_table, held = std::move(held)]() mutable
            -> std::expected<std::vector<PositionedRow>, std::string> {
                std::string read_error;
                // The job works on its own copy of the workspace and leaves the one in the
                // services untouched.
                auto workspace = job_services->workspace;
                auto records = desktop_runtime::run_command(
                    workspace, *job_services->access, desktop_runtime::WorkspaceCapability::Read,
                    [&](const storage::StoreHandle& store)
                        -> std::expected<GridPageRecords, desktop_runtime::CommandError> {
                        auto read =
                            read_records_by_ids(store, table->table_id, table->fields, held);
                        if (read) return std::move(*read);
                        read_error = std::move(read.error());
                        return std::unexpected(desktop_runtime::CommandError(
                            model::StorageError::invalid_value("records")));
                    });
                if (!records) {
                    return std::unexpected(read_error.empty() ? records.error().display()
                                                              : read_error);
                }
                // Formulas and texts are computed after the command has returned, as in the page
                // reader.
                return compute_grid_page(*records, table->fields);
            },
            [weak = self_, generation = pages.page_generation(), fields,
             columns_only](std::expected<std::vector<PositionedRow>, std::string> answer) {
                // A failed refresh keeps the rows as they are.
                if (!answer) return;
                std::vector<GridRow> rows;
                // Positions are dropped here, since records read by id carry 0; the rows are
                // matched by record id instead.
                for (auto& entry : *answer) rows.push_back(std::move(entry.row));
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    t.delegate_as<GridDelegate>().apply_refreshed_rows(generation, std::move(rows),
                                                                       fields, columns_only);
                    cx.notify();
                });
            })
        .detach();
}

void GridDelegate::apply_refreshed_rows(std::uint64_t generation, std::vector<GridRow> rows,
                                        const std::vector<std::size_t>& fields, bool columns_only) {
    // The rows were computed for an earlier generation of the cache, so they may not fit the table
    // or view now held.
    if (generation != pages.page_generation()) return;
    for (auto& fresh : rows) {
        // A pending new row is looked up before the pages, so it gets the fresh values when both
        // could hold the record.
        GridRow* held = pending_new_row && pending_new_row->record_id == fresh.record_id
                            ? &*pending_new_row
                            : pages.find_row(fresh.record_id);
        // The row may have left the cache while the job ran.
        if (held == nullptr) continue;
        if (!columns_only) {
            *held = std::move(fresh);
            continue;
        }
        // Only the display texts of the named fields are copied; the rest of the held row stays.
        // Both sizes are tested because the two rows may have different lengths: index 4 is
        // skipped when either row has 4 texts.
        for (std::size_t f : fields) {
            if (f < held->display_texts.size() && f < fresh.display_texts.size()) {
                held->display_texts[f] = fresh.display_texts[f];
            }
        }
    }
}

}  // namespace zevadev::app
