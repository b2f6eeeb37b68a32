#pragma once

// The row of controls above the open table's grid: search, views, interfaces, filter, sort,
// fields, the auto-run switch, undo, redo, history, the table's actions and the run menu. It is
// drawn from the shell's state on every frame and keeps nothing of its own; each control calls
// the operation that owns its work.

#include <optional>
#include <string>
#include <vector>

#include "shell/topbar/run_menu.hpp"
#include "shell/topbar/table_bar_state.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// How the auto-run switch is drawn.
struct AutoRunSwitchLook {
    bool shown = true;
    bool on = false;
    bool enabled = false;
    std::string tooltip;
    std::optional<std::string> description;  // "Auto-run: {}" while disabled for want of columns
    friend bool operator==(const AutoRunSwitchLook&, const AutoRunSwitchLook&) = default;
};

// The switch for the state the shell holds and the active table (none without one).
AutoRunSwitchLook auto_run_switch_look(const std::optional<TableAutoRunState>& state,
                                       const std::string* active_table_id);

// The grid's columns that carry an enrichment, in display order; empty without a grid.
std::vector<EnrichmentColumn> enrichment_columns(const Shell& shell);

// The undo or redo button: disabled unless `enabled`, and while a revert runs.
ui::Element undo_redo_button(const ui::Theme& theme, std::string id, std::string icon,
                             std::string tooltip, std::string action, bool revert_in_flight,
                             bool enabled);

// One of the two match buttons; `direction` 0 steps back, 1 forward.
ui::Element search_step_button(const ui::Theme& theme, ui::WeakEntity<Shell> shell, std::string id,
                               std::string icon, std::string tooltip, bool disabled, int direction);

ui::Element render_table_top_bar(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
