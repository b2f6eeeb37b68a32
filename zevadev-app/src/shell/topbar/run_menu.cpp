/*
 * Builds the run drop-down for one enrichment column or for the whole table and carries its
 * choices to the run services. Both public builders end in the same private function, which
 * differs just by id prefix and by an optional column. Each entry keeps its scope and column by
 * value and, on click, passes them to `start_table_run` or `open_run_range_dialog` through a weak
 * shell handle. Those two check for an open table first and report a missing service through the
 * shell's action error. The row count shapes captions alone and is not passed on with the run.
 */
#include "shell/topbar/run_menu.hpp"

#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using Kind = TableRunScope::Kind;

// The order is the menu's order. ForceAll has to stay last, since `run_menu` puts the range entry
// and the separator in front of it.
constexpr Kind kFixedScopes[] = {Kind::FirstTen, Kind::All, Kind::ForceAll};

bool has_open_table(const Shell& shell) {
    return shell.open_workspace.has_value() && shell.has_active_table();
}

// An empty `column` stands for every enrichment column of the open table and is handed on
// unchanged.
ui::MenuEntry run_entry(std::string id, std::string caption, ui::WeakEntity<Shell> shell,
                        TableRunScope scope, std::optional<std::string> column) {
    ui::MenuEntry entry;
    entry.id = std::move(id);
    entry.caption = std::move(caption);
    entry.on_select = [shell = std::move(shell), scope, column = std::move(column)](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            start_table_run(s, scope, column, win);
            cx.notify();
        });
    };
    return entry;
}

// Holds no scope, because the rows are chosen later in the dialog; the column alone is remembered.
ui::MenuEntry range_entry(std::string id, ui::WeakEntity<Shell> shell,
                          std::optional<std::string> column) {
    ui::MenuEntry entry;
    entry.id = std::move(id);
    entry.caption = "Run rows\u2026";
    entry.on_select = [shell = std::move(shell), column = std::move(column)](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            open_run_range_dialog(s, column, win);
            cx.notify();
        });
    };
    return entry;
}

// The fixed entries in order, the range entry and a separator before the last one.
std::vector<ui::MenuEntry> run_menu(const std::string& prefix, std::uint64_t row_count,
                                    const ui::WeakEntity<Shell>& shell,
                                    const std::optional<std::string>& column) {
    std::vector<ui::MenuEntry> menu;
    for (Kind kind : kFixedScopes) {
        const TableRunScope scope{kind};
        // Reaching ForceAll is the cue for the range entry. With the prefix "run" the ids come out
        // as run-first-10, run-all, run-range, the separator, then run-force-all.
        if (kind == Kind::ForceAll) {
            menu.push_back(range_entry(prefix + "-range", shell, column));
            append_separator(menu);
        }
        menu.push_back(run_entry(prefix + "-" + std::string(run_scope_key(kind)),
                                 run_scope_caption(scope, row_count), shell, scope, column));
    }
    return menu;
}

}  // namespace

std::string_view run_scope_key(Kind kind) {
    switch (kind) {
        case Kind::FirstTen:
            return "first-10";
        case Kind::All:
            return "all";
        case Kind::ForceAll:
            return "force-all";
        case Kind::Range:
        case Kind::SingleRow:
            break;
    }
    return "range";
}

std::string run_scope_caption(const TableRunScope& scope, std::uint64_t row_count) {
    switch (scope.kind) {
        case Kind::FirstTen:
            // Only the wording follows a short table: with 7 rows the caption reads "Run first 7"
            // while the scope is still FirstTen. A count of 0 falls back to the general caption.
            return row_count >= 1 && row_count <= 9 ? "Run first " + std::to_string(row_count)
                                                    : std::string("Run first 10");
        case Kind::All:
            return row_count == 0 ? std::string("Run all rows")
                                  : "Run all rows \u00b7 " + format_count_grouped(row_count);
        case Kind::ForceAll:
            return row_count == 0 ? std::string("Force run all")
                                  : "Force run all \u00b7 " + format_count_grouped(row_count);
        case Kind::Range:
        case Kind::SingleRow:
            break;
    }
    // Both ends are printed as they are stored, counting from 1, so first 3 and last 9 give "Run
    // rows 3–9" with no shift.
    return "Run rows " + std::to_string(scope.first) + "\u2013" + std::to_string(scope.last);
}

std::vector<ui::MenuEntry> build_column_run_menu(const std::string& prefix,
                                                 const std::string& field_id,
                                                 std::uint64_t row_count,
                                                 ui::WeakEntity<Shell> shell) {
    return run_menu(prefix, row_count, shell, field_id);
}

std::vector<ui::MenuEntry> build_table_run_menu(const std::vector<EnrichmentColumn>& columns,
                                                std::uint64_t row_count,
                                                ui::WeakEntity<Shell> shell) {
    // Exactly one column gets the column menu, so its runs name that column. No columns at all
    // takes the same path as several: a table-wide menu without a column.
    if (columns.size() == 1)
        return build_column_run_menu("run", columns.front().field_id, row_count, std::move(shell));
    return run_menu("run-table", row_count, shell, std::nullopt);
}

void start_table_run(Shell& shell, const TableRunScope& scope,
                     const std::optional<std::string>& column, ui::Window& window) {
    if (!has_open_table(shell)) return;
    // The old run error is cleared before the service is looked for, so it does not stay beside
    // the notice set below.
    shell.run_error.reset();
    if (!shell.table_bar.actions.start_table_run) {
        shell.action_error = "Running enrichments isn't available in this version yet.";
        return;
    }
    shell.table_bar.actions.start_table_run(shell, scope, column, window);
}

// Unlike `start_table_run`, leaves the last run error in place, since opening the dialog starts no
// run yet.
void open_run_range_dialog(Shell& shell, const std::optional<std::string>& column,
                           ui::Window& window) {
    if (!has_open_table(shell)) return;
    if (!shell.table_bar.actions.open_run_range_dialog) {
        shell.action_error = "Running enrichments isn't available in this version yet.";
        return;
    }
    shell.table_bar.actions.open_run_range_dialog(shell, column, window);
}

}  // namespace zevadev::app
