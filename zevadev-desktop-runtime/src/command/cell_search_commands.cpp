/*
 * Runs a cell search under the Read capability, passing the request's filter, sorts, fields, text,
 * limit and cursor to the store as they are, so limits and cursors are not checked or adjusted
 * here.
 */
#include "zevadev/desktop_runtime/command/cell_search_commands.hpp"

#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

std::expected<storage::CellSearchPage, CommandError> search_cells_command(
    OpenWorkspace& workspace, const AccessState& access, CellSearchRequest request) {
    return run_command(
        workspace, access, WorkspaceCapability::Read, [&](const storage::StoreHandle& store) {
            return storage::search_cells(store, request.table_id, request.filter, request.sorts,
                                         request.field_ids, request.text, request.limit,
                                         request.cursor);
        });
}

}  // namespace zevadev::desktop_runtime
