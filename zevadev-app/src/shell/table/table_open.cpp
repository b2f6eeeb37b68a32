/*
 * Reads a table in the background, judges whether its answer still applies, and derives the column
 * order and the shared table description from it.
 */
#include "shell/table/table_open.hpp"

#include <algorithm>
#include <numeric>

namespace zevadev::app {

LoadInstall classify_load_result(std::uint64_t current_generation, const TableLoadRequest& request,
                                 const TableLoadResult& result) {
    // The generation is checked before the result, so a superseded load that failed shows no error
    // either: with 5 current, an answer from 4 is dropped.
    if (request.generation != current_generation) return LoadInstall::Drop;
    return result ? LoadInstall::Install : LoadInstall::ShowError;
}

std::vector<std::size_t> visible_column_order(const std::vector<ColumnLayoutEntry>& columns) {
    std::vector<std::size_t> order(columns.size());
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted, not entries, and stability keeps field order on equal positions.
    // Positions 2, 0, 1 with field 2 hidden give 1, 2, 0 and then 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return columns[a].position < columns[b].position;
    });
    std::erase_if(order, [&](std::size_t i) { return !columns[i].visible; });
    return order;
}

std::shared_ptr<const LoadedTable> make_loaded_table(std::string table_id,
                                                     const GridTableData& grid,
                                                     std::string view_id) {
    return std::make_shared<const LoadedTable>(
        LoadedTable{std::move(table_id), grid.fields, grid.filter, grid.sorts, std::move(view_id)});
}

void spawn_table_load(ui::Executors& executors, WorkspaceStoreAccess store_access,
                      TableLoadRequest request,
                      std::function<void(const TableLoadRequest&, TableLoadResult)> done) {
    // The job needs its own copy: the request is moved into the completion callback within the
    // same call, where the order of the two captures is not fixed.
    auto job_request = request;
    executors
        .spawn([store_access = std::move(store_access),
                job_request]() { return read_table_for_grid(store_access, job_request.table_id); },
               [request = std::move(request), done = std::move(done)](TableLoadResult result) {
                   done(request, std::move(result));
               })
        .detach();
}

}  // namespace zevadev::app
