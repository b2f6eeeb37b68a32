/*
 * Connects the grid's page requests to background reads and carries the answers back to the table.
 * command_page_reader builds the reader: it reads stored records inside the command frame, then
 * turns them into rows once the frame has returned. make_page_requester builds the callback that
 * GridDelegate::run_page_cache calls with its fetches. It spawns one job per fetch, and each
 * answer reaches GridDelegate::apply_page_answer with the generation and page start it was asked
 * for.
 */
#include "shell/table/grid_page_tasks.hpp"

#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::app {

GridPageReader command_page_reader(desktop_runtime::OpenWorkspace workspace,
                                   std::shared_ptr<const desktop_runtime::AccessState> access) {
    // The reader owns its workspace and a share of the access state, so it can outlive the call
    // that made it.
    return [workspace = std::move(workspace),
            access = std::move(access)](const GridPageRequest& request) mutable
           -> std::expected<std::vector<PositionedRow>, std::string> {
        std::string read_error;
        auto result = desktop_runtime::run_command(
            workspace, *access, desktop_runtime::WorkspaceCapability::Read,
            [&](const storage::StoreHandle& store)
                -> std::expected<GridPageRecords, desktop_runtime::CommandError> {
                auto rows = read_grid_page_records(store, request);
                if (!rows) {
                    // The read's own text is kept; the frame only needs to know it failed.
                    read_error = std::move(rows.error());
                    return std::unexpected(
                        desktop_runtime::CommandError(model::StorageError::invalid_value("page")));
                }
                return std::move(*rows);
            });
        // read_error stays empty when the frame fails without a failed read, as with a refusal,
        // and the frame's own text is used then.
        if (!result) {
            return std::unexpected(read_error.empty() ? result.error().display() : read_error);
        }
        // The cells are computed after the store's lock is released.
        return compute_grid_page(*result, request.fields);
    };
}

GridDelegate::PageRequester make_page_requester(ui::Executors& executors,
                                                std::function<ui::WeakEntity<ui::Table>()> table,
                                                GridPageReader reader) {
    // The jobs share one reader through this pointer, which keeps it alive until the last job
    // ends, even if the requester has been replaced.
    auto shared_reader = std::make_shared<GridPageReader>(std::move(reader));
    return [&executors, table = std::move(table), shared_reader](std::vector<PageFetch> fetches) {
        for (auto& fetch : fetches) {
            GridPageRequest request{fetch.table->table_id, fetch.table->fields, fetch.table->filter,
                                    fetch.table->sorts, fetch.page_start};
            auto weak = table();
            executors
                .spawn([shared_reader,
                        request = std::move(request)] { return (*shared_reader)(request); },
                       [weak, generation = fetch.generation, start = fetch.page_start](
                           std::expected<std::vector<PositionedRow>, std::string> answer) {
                           auto strong = weak.upgrade();
                           if (!strong) return;
                           strong.update([&](ui::Table& t, ui::EntityContext& cx) {
                               auto& grid = t.delegate_as<GridDelegate>();
                               // Redraws only when the cache took the answer; a stale one causes
                               // no repaint.
                               if (grid.apply_page_answer(generation, start, answer)) cx.notify();
                           });
                       })
                .detach();
        }
    };
}

}  // namespace zevadev::app
