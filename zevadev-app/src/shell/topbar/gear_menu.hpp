#pragma once

// The table's gear drop-down ("table-settings"): deduplicate, import a CSV file, and export the
// table's rows in three scopes.

#include <optional>
#include <vector>

#include "shell/topbar/table_bar_state.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

struct RowSelection;

// What the top bar captures for the menu when it draws the gear.
struct GearMenuContext {
    ui::WeakEntity<Shell> shell;
    bool export_running = false;
    bool has_selection = false;  // ticked rows, or a select-all that matched rows
    // Whether this build has the dialogs and the export behind the entries.
    bool can_dedupe = false;
    bool can_import = false;
    bool can_export = false;
};

// "dedupe", "import", a separator, "export-all", "export-view" and, with a selection,
// "export-selected"; the export entries are disabled while an export runs. An entry whose
// feature this build lacks is disabled with the feature's notice as its tooltip.
std::vector<ui::MenuEntry> gear_menu(const GearMenuContext& context);

enum class ExportEntry : std::uint8_t { All, View, Selected };

// The scope an export entry asks for: the selection's ids, or the view for a select-all. None
// for "export-selected" without a selection.
std::optional<ExportScope> export_scope_for(ExportEntry entry, const RowSelection* selection);

// True while the shell's export status says an export has started and not finished.
bool export_running(const Shell& shell);

// The grid's ticked rows; none without a grid.
std::optional<RowSelection> grid_row_selection(const Shell& shell);

}  // namespace zevadev::app
