#pragma once

// The views of a table as the views list and the grid change them: the list with the view the
// table shows, creating, renaming, duplicating and deleting a view (each with a view_changed
// commit), choosing the shown view, storing the listing order and changing the shown view's column
// layout (none of these three writes a commit).

#include <cstdint>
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
struct Duplicate {
    std::string view_id;  // the default view may be duplicated too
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

using ViewCommand =
    std::variant<view_command::Create, view_command::Rename, view_command::Duplicate,
                 view_command::Delete, view_command::SetActive, view_command::Reorder>;

struct ColumnWidth {
    std::string field_id;
    std::int32_t width_px = 0;
};

namespace column_layout {
struct Widths {
    std::vector<ColumnWidth> widths;
};
struct FieldOrder {
    std::vector<std::string> field_ids;  // the new order
    std::vector<ColumnWidth> widths;     // the first width of a field replaces its own
};
struct Visibility {
    std::vector<std::string> field_ids;
    bool visible = true;
};
}  // namespace column_layout

using ColumnLayoutChange =
    std::variant<column_layout::Widths, column_layout::FieldOrder, column_layout::Visibility>;

// Store bodies, on the writer inside the frame (or the role fence).
std::expected<ViewList, model::StorageError> read_view_list(const storage::StoreHandle& store,
                                                            std::string_view table_id);
std::expected<ViewList, model::StorageError> run_view_command(const storage::StoreHandle& store,
                                                              std::string_view table_id,
                                                              const ViewCommand& command);

// Changes the column layout of the view the table shows; InvalidValue "view" when `view_id` is
// another view. Every entry is built before the one write; an empty Widths or Visibility list
// writes nothing.
std::expected<void, model::StorageError> change_column_layout(const storage::StoreHandle& store,
                                                              std::string_view table_id,
                                                              std::string_view view_id,
                                                              const ColumnLayoutChange& change);

// Frame commands: the grid's list (capability 0, the default view restored first) and the views
// list's command (capability 1 for changes with a commit, 0 for choosing and ordering).
std::expected<ViewList, CommandError> list_views_command(OpenWorkspace& workspace,
                                                         const AccessState& access,
                                                         std::string table_id);
std::expected<ViewList, CommandError> view_command_in_frame(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            ViewCommand command);

// The column menu's layout change, capability 0.
std::expected<void, CommandError> column_layout_command(OpenWorkspace& workspace,
                                                        const AccessState& access,
                                                        std::string table_id, std::string view_id,
                                                        ColumnLayoutChange change);

// The view query controls' change of a view's filter and sort (the given view, else the shown
// one), capability 0; the store checks every field they name.
std::expected<void, CommandError> update_view_query_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::optional<std::string> view_id, platform::json::Value filter, platform::json::Value sort);

}  // namespace zevadev::desktop_runtime
