/*
 * Lists the record ids that a select-all covers, as one read command on the workspace. The first
 * page of ids is enough when it holds the whole view; otherwise a second read supplies the total
 * and a digest. Storage and command errors both leave as display text.
 */
#include "shell/table/grid_jobs.hpp"

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/row_selections.hpp"

namespace zevadev::app {

std::expected<ViewRecordIds, std::string> list_view_record_ids(
    desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& access,
    const std::string& table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sorts) {
    auto result = desktop_runtime::run_command(
        workspace, access, desktop_runtime::WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store)
            -> std::expected<ViewRecordIds, model::StorageError> {
            auto page = storage::read_record_ids_page(store, table_id, filter, sorts, std::nullopt,
                                                      std::nullopt);
            if (!page) return std::unexpected(page.error());
            // The first page's ids stay in the result even when more rows follow, so callers must
            // check `has_more` before taking them as the full selection.
            ViewRecordIds out{std::move(page->record_ids), page->total, page->has_more, {}};
            if (out.has_more) {
                // Read in the same locked pass, so the digest is of the rows just counted.
                auto shown = storage::select_all_rows(store, table_id, filter, sorts);
                if (!shown) return std::unexpected(shown.error());
                // Replaces the page's total so that count and digest come from the same read.
                out.total = shown->expected_count;
                out.ids_digest = std::move(shown->ids_digest);
            }
            return out;
        });
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

}  // namespace zevadev::app
