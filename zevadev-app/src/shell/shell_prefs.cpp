// The preferences as the shell's state says they are, and their write when they change.
#include "shell/shell.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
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
    // A change within the wait replaces the waiting save (its timer is dropped), so a burst of
    // changes writes once, the last state.
    auto pending = std::make_shared<PendingPrefsWrite>(std::move(fresh), *prefs_path);
    prefs_pending = pending;
    prefs_save = cx.app().executors().foreground().after(
        kPrefsSaveDelay, [pending, executors = &cx.app().executors()] {
            executors->spawn([pending] { (void)pending->write(); }, [] {}).detach();
        });
}

}  // namespace zevadev::app
