/*
 * Loads what the grid needs to open a table: its fields, column layout, filter, sorts, row counts
 * and view tabs. read_table_for_grid picks the route for the kind of workspace, and each route
 * that has a store ends in read_loaded_table, which combines read_view_tabs and read_grid_table on
 * one store handle. A grid error fails the load, while an error in the tabs is kept as text beside
 * a usable grid. Store errors become display strings on the way out.
 */
#include "shell/table/table_load.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "shell/table/grid_page_fetch.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::app {

namespace {

using model::StorageError;

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. "é" is
// two bytes but counts as one, so accented labels do not get columns that are too wide.
std::size_t scalar_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

// Estimates a width from the label length, never below the default and capped at 280 or the
// default, whichever is larger. With a default of 160, 4 characters want 74 and get 160, 20 want
// 194 and get it, and 40 want 344 and get 280. A default of 300 stays 300.
float auto_column_width(std::uint32_t default_width, std::string_view label) {
    const double d = default_width;
    const double wanted = std::ceil(7.5 * static_cast<double>(scalar_count(label)) + 44.0);
    return static_cast<float>(std::min(std::max(d, wanted), std::max(d, 280.0)));
}

ViewTabs views_to_tabs(const std::vector<ViewTab>& views, std::string_view active_view_id) {
    ViewTabs out;
    out.tabs = views;
    auto it = std::find_if(views.begin(), views.end(),
                           [&](const ViewTab& tab) { return tab.id == active_view_id; });
    // An id that is not in the list selects the first tab. With no views the index is still 0, so
    // check that `tabs` is not empty before using it.
    out.active_index = it == views.end() ? 0 : static_cast<std::size_t>(it - views.begin());
    return out;
}

std::expected<ViewTabs, StorageError> read_view_tabs(const storage::StoreHandle& store,
                                                     std::string_view table_id) {
    sqlite3* db = store.connection();
    // Resolved without a requested view, exactly as in read_grid_table, so the active tab and the
    // grid's filter refer to the same view.
    auto active = storage::resolve_view_id(db, table_id, std::nullopt);
    if (!active) return std::unexpected(active.error());
    auto views = storage::list_views(db, table_id);
    if (!views) return std::unexpected(views.error());
    std::vector<ViewTab> tabs;
    for (const auto& view : *views) tabs.push_back(ViewTab{view.id, view.name, view.is_default});
    return views_to_tabs(tabs, *active);
}

// Reads in dependency order: the fields are needed to merge the columns and, with the filter, to
// count the rows. The first error ends the load, so no partly filled result is returned.
std::expected<GridTableData, StorageError> read_grid_table(const storage::StoreHandle& store,
                                                           std::string_view table_id) {
    if (table_id.empty()) return std::unexpected(StorageError::empty_value("table"));
    sqlite3* db = store.connection();
    GridTableData data;

    // A table that is gone fails the load instead of showing an empty grid.
    auto owner = storage::table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    // The lookup can succeed and still find no owner; that case is the missing table.
    if (!*owner) return std::unexpected(StorageError::invalid_value("table"));

    auto fields = storage::load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    data.fields = std::move(*fields);

    auto columns = storage::opening_view_columns(db, table_id);
    if (!columns) return std::unexpected(columns.error());
    const auto placements = storage::merge_fields_with_columns(data.fields, *columns);
    // Fields and placements are paired by index, and the loop stops at the shorter of the two
    // lists.
    for (std::size_t i = 0; i < data.fields.size() && i < placements.size(); ++i) {
        const auto& placement = placements[i];
        ColumnLayoutEntry entry{data.fields[i].id, placement.position,
                                static_cast<float>(placement.width_px), placement.visible};
        // Only a field without a stored column is sized from its label; a stored width is kept as
        // it is.
        if (!placement.has_column) {
            entry.width = auto_column_width(placement.width_px, data.fields[i].label);
        }
        data.columns.push_back(std::move(entry));
    }

    auto view_id = storage::resolve_view_id(db, table_id, std::nullopt);
    if (!view_id) return std::unexpected(view_id.error());
    auto view = storage::load_view_by_id(db, *view_id);
    if (!view) return std::unexpected(view.error());
    // Without a view the filter and sorts keep their defaults, and the counts below use that
    // default filter.
    if (*view) {
        auto filter = query::parse_filter_spec_json((*view)->filter_json);
        auto sort = query::read_sort_spec((*view)->sort_json);
        // An unreadable filter or sort fails the load, so the grid does not show rows under
        // different conditions from those stored.
        if (!filter || !sort) return std::unexpected(StorageError::invalid_value("table view"));
        data.filter = std::move(*filter);
        data.sorts = std::move(sort->keys);
    }

    // Needs the filter set above. `record_count` takes the total and `row_count` the matching
    // rows: with 100 records of which 12 match, they are 100 and 12.
    auto counts = read_view_row_counts(store, table_id, data.filter, data.fields);
    if (!counts) return std::unexpected(counts.error());
    data.record_count = counts->total;
    data.row_count = counts->matching;
    return data;
}

std::expected<LoadedTableData, StorageError> read_loaded_table(const storage::StoreHandle& store,
                                                               std::string_view table_id) {
    // Its error is not checked until the grid has loaded, because missing tabs alone do not stop
    // the table from opening.
    auto views = read_view_tabs(store, table_id);
    auto grid = read_grid_table(store, table_id);
    if (!grid) return std::unexpected(grid.error());
    LoadedTableData data{std::move(*grid), {}};
    if (views) {
        data.views = std::move(*views);
    } else {
        // `views` then holds the error text in place of the tabs.
        data.views = views.error().display();
    }
    return data;
}

TableLoadResult read_table_for_grid(desktop_runtime::OpenWorkspace& workspace,
                                    const desktop_runtime::AccessState& access,
                                    std::string_view table_id) {
    auto result = desktop_runtime::run_command(
        workspace, access, desktop_runtime::WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) { return read_loaded_table(store, table_id); });
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

TableLoadResult read_table_for_grid(const WorkspaceStoreAccess& store_access,
                                    std::string_view table_id) {
    struct Dispatch {
        std::string_view table_id;
        TableLoadResult operator()(const LocalStoreAccess& local) const {
            // run_command is reached through a non-const reference, while the variant is visited
            // as const, so a copy is passed.
            auto workspace = local.workspace;
            return read_table_for_grid(workspace, *local.access, table_id);
        }
        TableLoadResult operator()(const desktop_cloud::FencedWorkspace& fenced) const {
            // Despite the name of the call, only the Read capability is requested and the callback
            // only reads.
            auto result = desktop_cloud::run_role_fenced_edit(
                fenced, desktop_runtime::WorkspaceCapability::Read,
                [&](const storage::StoreHandle& store) {
                    return read_loaded_table(store, table_id);
                });
            if (!result) return std::unexpected(result.error().display());
            return std::move(*result);
        }
        TableLoadResult operator()(const PreviewStoreAccess& preview) const {
            // Held until the function returns, so the whole load runs under the store's mutex.
            std::lock_guard lock(preview.store->mutex);
            auto result = read_loaded_table(preview.store->writer, table_id);
            if (!result) return std::unexpected(result.error().display());
            return std::move(*result);
        }
        // With no workspace open there is nothing to read, so the caller gets the
        // store-unavailable message.
        TableLoadResult operator()(std::monostate) const {
            return std::unexpected(
                std::string(desktop_runtime::user_errors::kStoreUnavailable.message));
        }
    };
    return std::visit(Dispatch{table_id}, store_access);
}

}  // namespace zevadev::app
