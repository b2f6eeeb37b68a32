#pragma once

// The page fetch tasks of the grid: each requested page is read on the background executor and
// its answer applied on the UI thread to the delegate inside the table entity, found through a
// weak handle. An answer for a released table is dropped; a stale one is dropped by the cache's
// generation check.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/table/grid_delegate.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::desktop_runtime {
struct OpenWorkspace;
struct AccessState;
}  // namespace zevadev::desktop_runtime

namespace zevadev::app {

// Reads one page; runs on a background thread and takes whatever locks it needs.
using GridPageReader =
    std::function<std::expected<std::vector<PositionedRow>, std::string>(const GridPageRequest&)>;

// The read path of the grid's pages: the command frame with the read capability (access checks
// and attribution) around `fetch_grid_page`. A refusal is the page's error.
GridPageReader command_page_reader(desktop_runtime::OpenWorkspace workspace,
                                   std::shared_ptr<const desktop_runtime::AccessState> access);

// The requester to install in the delegate of `table` (the entity holding the component).
// `table` is resolved when a request is made, so the delegate may be built before its entity.
GridDelegate::PageRequester make_page_requester(ui::Executors& executors,
                                                std::function<ui::WeakEntity<ui::Table>()> table,
                                                GridPageReader reader);

}  // namespace zevadev::app
