#pragma once

// The views of a table as the views list and the grid change them: the list with the view the
// table shows, creating, renaming and deleting a view (each with a view_changed commit), choosing
// the shown view and storing the listing order (neither writes a commit).

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::desktop_runtime {

struct ViewList {
    std::vector<storage::TableView> views;  // display order
    std::string active_view_id;
};

namespace view_command {
struct Create {
    std::string name;
};
struct Rename {
    std::string view_id;
    std::string name;
};
struct Delete {
    std::string view_id;
};
struct SetActive {
    std::string view_id;
};
struct Reorder {
    std::vector<std::string> view_ids;  // every view of the table exactly once
};
}  // namespace view_command

using ViewCommand = std::variant<view_command::Create, view_command::Rename, view_command::Delete,
                                 view_command::SetActive, view_command::Reorder>;

// Store bodies, on the writer inside the frame (or the role fence).
std::expected<ViewList, model::StorageError> read_view_list(const storage::StoreHandle& store,
                                                            std::string_view table_id);
std::expected<ViewList, model::StorageError> run_view_command(const storage::StoreHandle& store,
                                                              std::string_view table_id,
                                                              const ViewCommand& command);

// Frame commands: the grid's list (capability 0, the default view restored first) and the views
// list's command (capability 1 for changes with a commit, 0 for choosing and ordering).
std::expected<ViewList, CommandError> list_views_command(OpenWorkspace& workspace,
                                                         const AccessState& access,
                                                         std::string table_id);
std::expected<ViewList, CommandError> view_command_in_frame(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            ViewCommand command);

// The view query controls' change of a view's filter and sort (the given view, else the shown
// one), capability 0; the store checks every field they name.
std::expected<void, CommandError> update_view_query_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::optional<std::string> view_id, platform::json::Value filter, platform::json::Value sort);

}  // namespace zevadev::desktop_runtime
