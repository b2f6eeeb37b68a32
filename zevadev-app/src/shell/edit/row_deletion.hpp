#pragma once

// The selection bar over the grid and the deletion of the ticked rows, with the grid area's
// banners: the failure banners ("table-error", "run-error") and the success notice
// ("table-notice") that carries notes such as a paste's, never under a failure's title.
//
// Design notes
// - A deletion passes through: bar -> confirm dialog -> job running -> applied. While the job
//   runs the grid is busy: the bar's buttons are disabled and a second confirmation does
//   nothing, so one selection is never deleted twice.
// - The job deletes, then counts the rows again. A recount that fails after a done deletion
//   still reports the deletion as done: the pages are reset on an estimate and the count is
//   asked again (at most kMaxRecountAttempts in all).
// - Results are guarded by the table generation captured at confirmation: a result for a
//   table no longer shown only clears the selection when that same table is shown again.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
class Executors;
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

inline constexpr std::uint32_t kMaxRecountAttempts = 3;

// "1 row", "1,234 rows".
std::string selected_rows_text(std::uint64_t count);
// "1 row selected", "1,204 rows selected (all matching current view)".
std::string selection_label(std::uint64_t count, bool all_matching);
// "Delete 3 rows?".
std::string delete_rows_title(std::uint64_t count);

// The ticked rows as the grid holds them.
struct SelectionSnapshot {
    bool all_matching = false;
    std::set<std::string> record_ids;  // without all_matching
    query::FilterSpec filter;          // with all_matching: the query the rows matched
    std::vector<query::SortKey> sorts;
    std::uint64_t matched_count = 0;
    std::string ids_digest;
};

// What a deletion takes from the selection; none when nothing is ticked.
std::optional<desktop_runtime::RowScope> row_scope_of(const SelectionSnapshot& selection);

struct DeleteJobResult {
    std::expected<std::uint64_t, std::string> deleted;  // rows deleted, or the failure
    // After a done deletion: the new counts or the recount's failure.
    std::optional<std::expected<desktop_runtime::TableRowCounts, std::string>> counts;
};

// Deletes the scope's rows and, when that succeeded, counts the table's rows again (the total
// and those matching `view_filter`). Runs on any thread.
DeleteJobResult run_delete_rows_job(desktop_runtime::WorkspaceConnection connection,
                                    std::string table_id, desktop_runtime::RowScope scope,
                                    query::FilterSpec view_filter);

// What the shell does with a finished deletion.
struct DeleteApply {
    enum class Kind : std::uint8_t {
        Drop,            // another table shown: nothing
        ClearSelection,  // the same table shown again after a reload: only the selection goes
        Failed,          // the failure text goes to the table error; the selection stays
        Deleted,         // counts stored (or estimated), pages reset, selection cleared
    } kind = Kind::Drop;
    std::optional<std::string> table_error;
    desktop_runtime::TableRowCounts counts;  // Deleted: the new counts or the estimate
    bool retry_count = false;                // Deleted: the recount failed, ask again
};

// `previous` holds the counts shown before the deletion, for the estimate after a failed
// recount.
DeleteApply decide_delete_apply(std::uint64_t captured_generation, std::uint64_t current_generation,
                                bool same_table_shown, const DeleteJobResult& result,
                                desktop_runtime::TableRowCounts previous);

// Runs the deletion job on the background executor and hands its result to `done` on the UI
// thread; the caller marks the grid busy until then.
void spawn_row_deletion(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                        std::string table_id, desktop_runtime::RowScope scope,
                        query::FilterSpec view_filter, std::function<void(DeleteJobResult)> done);

// Counts the rows again after a recount failed; `done` gets the counts or the failure.
void spawn_row_recount(
    ui::Executors& executors, desktop_runtime::WorkspaceConnection connection, std::string table_id,
    query::FilterSpec view_filter,
    std::function<void(std::expected<desktop_runtime::TableRowCounts, std::string>)> done);

// The bar: drawn by the caller only while `count` is not 0. Buttons are disabled while a
// select-all is counting or a deletion runs.
struct SelectionBarProps {
    std::uint64_t count = 0;
    bool all_matching = false;
    bool disabled = false;
    std::function<void(ui::Window&, std::uint64_t shown_count)> on_delete;
    std::function<void(ui::Window&)> on_clear;
};
ui::Element render_selection_bar(const ui::Theme& theme, SelectionBarProps props);

// One banner of the grid area with its dismiss control "<id>-dismiss".
ui::Element render_grid_banner(const ui::Theme& theme, std::string id, std::string title,
                               std::string text, bool failure,
                               std::function<void(ui::Window&)> on_dismiss);

}  // namespace zevadev::app
