#pragma once

// The background read of a table load: the table's view tabs, fields, column layout, active
// view query and counts, read in one pass under the access checks of the workspace's kind (the
// command frame for a local workspace, the role fence for a cloud one, none for a read-only
// preview) while its store lock is held. Reads only: the table's default view is made when the
// table is made, never here.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/table/store_access.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::storage {
class StoreHandle;
}
namespace zevadev::desktop_runtime {
struct OpenWorkspace;
struct AccessState;
}  // namespace zevadev::desktop_runtime

namespace zevadev::app {

struct ViewTab {
    std::string id;
    std::string name;
    bool is_default = false;
    friend bool operator==(const ViewTab&, const ViewTab&) = default;
};

struct ColumnLayoutEntry {
    std::string field_id;
    std::int64_t position = 0;
    float width = 0;
    bool visible = true;
    friend bool operator==(const ColumnLayoutEntry&, const ColumnLayoutEntry&) = default;
};

struct ViewTabs {
    std::vector<ViewTab> tabs;
    std::size_t active_index = 0;
};

struct GridTableData {
    std::vector<model::Field> fields;
    std::vector<ColumnLayoutEntry> columns;  // one per field, in field order
    query::FilterSpec filter;
    std::vector<query::SortKey> sorts;
    std::uint64_t record_count = 0;
    std::uint64_t row_count = 0;
};

struct LoadedTableData {
    GridTableData grid;
    std::variant<ViewTabs, std::string> views;  // the tabs, or the views error text
};

// The load's answer, or the text the sidebar shows for a failed load.
using TableLoadResult = std::expected<LoadedTableData, std::string>;

// The width of a column without a stored width: the label widens it from the default up to
// 280 at most, never below the default.
float auto_column_width(std::uint32_t default_width, std::string_view label);

// The tabs of the views answer and the index of the active view (0 when it is not listed).
ViewTabs views_to_tabs(const std::vector<ViewTab>& views, std::string_view active_view_id);

// The views of the table and its active view, read only.
std::expected<ViewTabs, model::StorageError> read_view_tabs(const storage::StoreHandle& store,
                                                            std::string_view table_id);

// The grid part of a load; the caller holds the store's lock.
std::expected<GridTableData, model::StorageError> read_grid_table(const storage::StoreHandle& store,
                                                                  std::string_view table_id);

// The views and the grid part read on one locked store, without checks of their own. A failed
// views read leaves the grid with the views error text; a failed grid read fails the whole read.
std::expected<LoadedTableData, model::StorageError> read_loaded_table(
    const storage::StoreHandle& store, std::string_view table_id);

// The whole load of a local workspace under the command frame with the read capability.
TableLoadResult read_table_for_grid(desktop_runtime::OpenWorkspace& workspace,
                                    const desktop_runtime::AccessState& access,
                                    std::string_view table_id);

// The whole load through the checks of the store access's kind. A refused access check of any
// kind fails the load (a member whose access was revoked or whose role cannot read sees no
// rows); only a store failure of the views read leaves the table shown with the views error.
TableLoadResult read_table_for_grid(const WorkspaceStoreAccess& store_access,
                                    std::string_view table_id);

}  // namespace zevadev::app
