/*
 * Builds the entries of the table's settings drop-down and the handlers behind them. Captions and
 * enabled flags are fixed from the context when the menu is built, while each handler goes back to
 * the shell through a weak handle on click and looks up the active table again. The dialog entries
 * call a service held in the shell's table bar state; the export entries first turn the choice and
 * the ticked rows into a scope and hand that to the export service. A click that finds no table,
 * no service or nothing to export ends without a message.
 */
#include "shell/topbar/gear_menu.hpp"

#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/topbar/run_menu.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// The active table's id while a workspace is open.
std::optional<std::string> active_table_id(const Shell& shell) {
    if (!shell.open_workspace || !shell.has_active_table()) return std::nullopt;
    return shell.active_table_entry()->id;
}

using TableAction =
    std::function<void(Shell&, const std::string&, ui::Window&)> TableActionServices::*;

// `action` is a pointer to a member of TableActionServices, not a stored function, so one builder
// serves both the dedupe and the import entry and the function is looked up in the shell at click
// time. `available` is decided earlier, when the menu is built, and sets just the look of the
// entry.
ui::MenuEntry table_action_entry(std::string id, std::string caption, std::string icon,
                                 ui::WeakEntity<Shell> shell, TableAction action, bool available,
                                 std::string_view unavailable) {
    ui::MenuEntry entry;
    entry.id = std::move(id);
    entry.caption = std::move(caption);
    entry.icon = std::move(icon);
    entry.enabled = available;
    if (!available) entry.tooltip = std::string(unavailable);
    entry.on_select = [shell = std::move(shell), action](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            // The entry acts on the table that is active at the click, which may not be the one
            // the menu was built for.
            auto table_id = active_table_id(s);
            if (!table_id) return;
            if (const auto& open = s.table_bar.actions.*action) open(s, *table_id, win);
            cx.notify();
        });
    };
    return entry;
}

// Repeats the running check that already disables the entry, because an export can start after the
// menu was built.
void run_export(Shell& shell, ExportEntry which, ui::Window& window) {
    if (export_running(shell)) return;
    auto table_id = active_table_id(shell);
    if (!table_id) return;
    std::optional<ExportScope> scope;
    if (which == ExportEntry::Selected) {
        auto selection = grid_row_selection(shell);
        if (!selection) return;
        // The scope copies the ids it needs, so the pointer to the local selection has to hold
        // just for this call. A selection emptied since the menu was built gives no scope and the
        // export is dropped.
        scope = export_scope_for(which, &*selection);
    } else {
        scope = export_scope_for(which, nullptr);
    }
    if (!scope) return;
    if (!shell.table_bar.actions.spawn_table_export) return;
    shell.table_bar.actions.spawn_table_export(shell, *table_id, *scope, window);
}

ui::MenuEntry export_entry(std::string id, std::string caption, ExportEntry which,
                           const GearMenuContext& context) {
    ui::MenuEntry entry;
    entry.id = std::move(id);
    entry.caption = std::move(caption);
    entry.enabled = context.can_export && !context.export_running;
    // An entry disabled by a running export gets no tooltip; the notice is kept for a build
    // without the export.
    if (!context.can_export) entry.tooltip = std::string(not_built::kExport);
    entry.on_select = [shell = context.shell, which](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            run_export(s, which, win);
            cx.notify();
        });
    };
    return entry;
}

}  // namespace

std::vector<ui::MenuEntry> gear_menu(const GearMenuContext& context) {
    std::vector<ui::MenuEntry> menu;
    menu.push_back(table_action_entry("dedupe", "Deduplicate\u2026", "copy-minus", context.shell,
                                      &TableActionServices::open_dedupe_form, context.can_dedupe,
                                      not_built::kDedupe));
    menu.push_back(table_action_entry("import", "Import CSV\u2026", "upload", context.shell,
                                      &TableActionServices::open_csv_import, context.can_import,
                                      not_built::kImport));
    append_separator(menu);
    menu.push_back(export_entry("export-all", "Export all rows", ExportEntry::All, context));
    menu.push_back(export_entry("export-view", "Export rows in view", ExportEntry::View, context));
    if (context.has_selection)
        menu.push_back(export_entry("export-selected", "Export selected rows",
                                    ExportEntry::Selected, context));
    return menu;
}

std::optional<ExportScope> export_scope_for(ExportEntry entry, const RowSelection* selection) {
    switch (entry) {
        case ExportEntry::All:
            return ExportScope{ExportScope::Kind::AllRows, {}};
        case ExportEntry::View:
            return ExportScope{ExportScope::Kind::ViewRows, {}};
        case ExportEntry::Selected:
            break;
    }
    // Emptiness is tested before the select-all flag, so a selection that counts as empty yields
    // no scope instead of falling through to a view export.
    if (!selection || selection->empty()) return std::nullopt;
    // A select-all exports the view as it is now, not the snapshot taken when it was made.
    if (selection->all_records) return ExportScope{ExportScope::Kind::ViewRows, {}};
    return ExportScope{ExportScope::Kind::SelectedRows,
                       {selection->record_ids.begin(), selection->record_ids.end()}};
}

bool export_running(const Shell& shell) {
    // Either sign is enough: the in-flight flag or a running state in the export status.
    return shell.export_in_flight || std::holds_alternative<ExportRunning>(shell.export_state);
}

// Goes from the shell to the grid view, then to its table and the delegate that holds the ticks.
// The caller gets its own copy, so later ticks do not change a scope being built from it.
std::optional<RowSelection> grid_row_selection(const Shell& shell) {
    if (!shell.grid) return std::nullopt;
    auto table = shell.grid->read([](const GridView& g) { return g.table(); });
    if (!table.core()) return std::nullopt;
    return table.update([](ui::Table& t, ui::EntityContext&) {
        return t.delegate_as<GridDelegate>().row_selection;
    });
}

}  // namespace zevadev::app
