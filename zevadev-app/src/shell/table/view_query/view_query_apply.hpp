#pragma once

// Carries a change of the active table's filter or sort from the table tools to the store and
// back: build the query from the applied rows, save it as the table's current view query,
// count the view's rows, then show the new rows and counts, or the error and the controls put
// back to the query still applied.
//
// Applies of one workspace run in its serial queue (the one of the field changes), so their
// saves reach the store in the order they were asked for and their answers come back in that
// order: the last apply asked for is what the store keeps and what the screen shows. An answer
// for a table that is no longer active is dropped.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/store_access.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}
namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// Rows matching the view's filter and rows of the table.
using ViewRowCounts = desktop_runtime::TableRowCounts;

// The counts on a store already reached: the table's stored count, and the filtered count
// (from the count cache) unless the filter holds no condition at any depth. A negative count is
// InvalidValue "row count".
std::expected<ViewRowCounts, model::StorageError> read_view_row_counts(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<model::Field>& fields);

// read_view_row_counts through the access of the workspace's kind; a refusal or a store error
// is its display text. Blocking: call it on a background thread.
std::expected<ViewRowCounts, std::string> count_view_rows(const WorkspaceStoreAccess& access,
                                                          const std::string& table_id,
                                                          const query::FilterSpec& filter,
                                                          const std::vector<model::Field>& fields);

// What an apply brings back to the UI thread.
struct ViewQueryUpdate {
    std::string table_id;  // the active table when the apply started
    ViewQuery query;
    std::expected<ViewRowCounts, std::string> outcome;
};

// Saves the query as the table's current view query (read capability, no change signal) and
// counts its rows; the save's error, else the count's, is the outcome.
ViewQueryUpdate save_view_query_job(const WorkspaceStoreAccess& access, std::string table_id,
                                    ViewQuery query, const std::vector<model::Field>& fields);

// Applies the table tools' applied rows to the active table; nothing without a workspace, an
// active table or its grid. Returns at once.
void apply_view_query(Shell& shell, ui::App& app);

// Copies the value editors' texts into the filter rows, promotes the complete ones and applies
// when the applied rows or the root combinator changed.
void apply_filter_inputs(Shell& shell, ui::App& app, const FilterEditorTexts& editors);
// The same with the texts of the application's filter value editors.
void apply_filter_inputs(Shell& shell, ui::App& app);

// The column menu's sort: the one key of the field at `field_index`, applied. False when the
// column cannot be sorted (a formula without a known kind, a waterfall, no such field).
bool apply_column_sort(Shell& shell, ui::App& app, std::size_t field_index, bool ascending);

// Shows an apply's answer: dropped when its table is no longer active; on success the counts,
// the new rows and no error banner (the record view closed); on failure the error banner and
// the controls rebuilt from the query still applied.
void finish_view_query_update(Shell& shell, ViewQueryUpdate update);

}  // namespace zevadev::app
