#pragma once

// Events the shell emits to the views that follow it (subscribe<WorkspaceDataChanged> on the
// shell entity).

#include <string>
#include <vector>

namespace zevadev::app {

// The open workspace's data changed under the shell's views: the tables concerned (all of the
// list after a table list change), and whether lists read from the store, such as the interfaces
// hub's, should be read again.
struct WorkspaceDataChanged {
    std::vector<std::string> table_ids;
    bool reload_lists = false;
};

}  // namespace zevadev::app
