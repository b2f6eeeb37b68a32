#pragma once

// The background half of opening a table: the load read runs on the background executor and
// its result comes back to the UI thread with the load generation it started under, so that
// only the most recently started load installs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/table/grid_delegate.hpp"
#include "shell/table/table_load.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

struct TableLoadRequest {
    std::string table_id;
    std::uint64_t generation = 0;  // the load generation raised by this open
    bool keep_view_state = false;
};

enum class LoadInstall : std::uint8_t {
    Drop,       // a newer open started: nothing changes, no message
    ShowError,  // the previous grid stays; the error text goes to the sidebar
    Install,
};

// What the UI thread does with a finished load while `current_generation` is the shell's.
LoadInstall classify_load_result(std::uint64_t current_generation, const TableLoadRequest& request,
                                 const TableLoadResult& result);

// The field index of each visible column in display order (stored position, then field order).
std::vector<std::size_t> visible_column_order(const std::vector<ColumnLayoutEntry>& columns);

// The description the grid's page fetches share.
std::shared_ptr<const LoadedTable> make_loaded_table(std::string table_id,
                                                     const GridTableData& grid,
                                                     std::string view_id = {});

// Reads the table on the background executor and hands the request and its result to
// `done` on the UI thread. The task is detached: a newer open makes it stale instead.
void spawn_table_load(ui::Executors& executors, WorkspaceStoreAccess store_access,
                      TableLoadRequest request,
                      std::function<void(const TableLoadRequest&, TableLoadResult)> done);

}  // namespace zevadev::app
