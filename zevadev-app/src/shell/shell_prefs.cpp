// The preferences as the shell's state says they are, and their write when they change.
#include <mutex>

#include "shell/shell.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

namespace tm = desktop_runtime::telemetry;

}  // namespace

UiPrefs Shell::prefs_snapshot() const {
    UiPrefs p = prefs;
    p.appearance = appearance;
    p.ui_zoom = ui_zoom;
    p.agent_panel_width = agent_panel_width;
    p.skip_escalation_confirm = skip_escalation_confirm;
    p.full_name = full_name;
    p.time_zone = time_zone;
    p.table_freeze = table_freeze;
    if (tab_state_workspace) {
        TabState tabs;
        // Chat tabs are not loaded in this window: the stored order stays as it was.
        if (auto it = prefs.workspace_tabs.find(*tab_state_workspace);
            it != prefs.workspace_tabs.end())
            tabs.agent_tab_order = it->second.agent_tab_order;
        tabs.tab_order = tab_order;
        if (const auto* t = active_table_entry()) tabs.active_table_id = t->id;
        p.workspace_tabs.insert_or_assign(*tab_state_workspace, std::move(tabs));
    }
    return p;
}

void Shell::save_prefs_if_changed(ui::ViewContext<Shell>& cx) {
    if (!prefs_path) return;
    UiPrefs fresh = prefs_snapshot();
    // The stored width is kept unclamped until the panel is resized; compare what is written.
    if (fresh == prefs || (!prefs.agent_panel_width && fresh.agent_panel_width == 480.0f && [&] {
            UiPrefs a = fresh;
            a.agent_panel_width.reset();
            return a == prefs;
        }()))
        return;
    prefs = fresh;
    // The newest write replaces (and so cancels) an older one still waiting.
    prefs_save = cx.app().executors().spawn(
        [copy = std::move(fresh), path = *prefs_path] {
            // Writes that already started run one at a time: they share the ".tmp" sibling.
            static std::mutex writing;
            std::lock_guard lock(writing);
            if (!write_ui_prefs(copy, path)) tm::append_log_line("[zevadev] preferences not saved");
        },
        [] {});
}

}  // namespace zevadev::app
