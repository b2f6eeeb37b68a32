// The window's tabs and surfaces: which surface is in front, opening, closing, cycling and
// reordering the tabs of the strip.
#include <algorithm>

#include "shell/shell.hpp"
#include "shell/table/grid_slot.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
namespace tm = desktop_runtime::telemetry;

// Starts from Settings, so the settings surface and any code without a case of its own are both
// reported as Settings.
void record_surface_opened(std::uint8_t code) {
    using S = tm::events::SurfaceOpened::Surface;
    S s = S::Settings;
    switch (code) {
        case kEnrichmentsSurface:
            s = S::Enrichments;
            break;
        case kIntegrationsSurface:
            s = S::Integrations;
            break;
        case kInterfacesSurface:
            s = S::Interfaces;
            break;
        case kVersionControlSurface:
            s = S::VersionControl;
            break;
        default:
            break;
    }
    tm::capture_event_if_enabled(tm::events::SurfaceOpened{s});
}

}  // namespace

// The views returned here and by the three functions below point at string literals, so callers
// may keep them. An unknown code falls back to the settings entry in all four.
std::string_view surface_label(std::uint8_t code) {
    switch (code) {
        case kTableSurface:
            return "Table";
        case kEnrichmentsSurface:
            return "Enrichments";
        case kIntegrationsSurface:
            return "Integrations";
        case kInterfacesSurface:
            return "Interfaces";
        case kVersionControlSurface:
            return "Version control";
        default:
            return "Settings";
    }
}

std::string_view surface_icon(std::uint8_t code) {
    switch (code) {
        case kTableSurface:
            return "table";
        case kEnrichmentsSurface:
            return "layers";
        case kIntegrationsSurface:
            return "plug";
        case kInterfacesSurface:
            return "layout-dashboard";
        case kVersionControlSurface:
            return "git-branch";
        default:
            return "settings";
    }
}

std::string_view surface_page_id(std::uint8_t code) {
    switch (code) {
        case kEnrichmentsSurface:
            return "enrichments-page";
        case kIntegrationsSurface:
            return "integrations-page";
        case kInterfacesSurface:
            return "interfaces-hub";
        case kVersionControlSurface:
            return "version-control-page";
        default:
            return "settings-page";
    }
}

std::string_view surface_event_name(std::uint8_t code) {
    switch (code) {
        case kEnrichmentsSurface:
            return "enrichments";
        case kIntegrationsSurface:
            return "integrations";
        case kInterfacesSurface:
            return "interfaces";
        case kVersionControlSurface:
            return "version_control";
        default:
            return "settings";
    }
}

// Brings a surface to the front, or goes back to the table if it is there already. Going back
// leaves its tab in the strip: toggling Settings twice ends on the table with a Settings tab still
// open.
void Shell::toggle_surface(std::uint8_t code) {
    // Interfaces always starts from its hub when toggled, not from the dashboard that was open
    // before.
    if (code == kInterfacesSurface) open_dashboard.reset();
    if (std::find(surface_tabs.begin(), surface_tabs.end(), code) == surface_tabs.end())
        surface_tabs.push_back(code);
    // Compared before the next line changes the active surface, so only coming to the front is
    // recorded, not the toggle that leaves it.
    if (active_surface != code) record_surface_opened(code);
    active_surface = active_surface == code ? std::uint8_t{kTableSurface} : code;
}

// Unlike toggle_surface, activating the surface already in front leaves it there and records
// nothing. A table key is looked up by id, because select_table takes a position in the
// workspace's list; an id no longer in the list does nothing.
void Shell::activate_tab(const TabKey& key, ui::App& app) {
    if (!key.is_table()) {
        if (key.surface != active_surface) record_surface_opened(key.surface);
        if (std::find(surface_tabs.begin(), surface_tabs.end(), key.surface) == surface_tabs.end())
            surface_tabs.push_back(key.surface);
        active_surface = key.surface;
        return;
    }
    if (!open_workspace) return;
    const auto& tables = open_workspace->tables;
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (tables[i].id == key.table_id) {
            select_table(i, app);
            return;
        }
}

// Closing a surface in front falls back to the table surface. Closing a table tab in the
// background only removes it; closing the active table's tab also has to choose what the centre
// shows next.
void Shell::close_tab_key(const TabKey& key, ui::App& app) {
    if (!key.is_table()) {
        std::erase(surface_tabs, key.surface);
        if (active_surface == key.surface) active_surface = kTableSurface;
        return;
    }
    if (!open_workspace || table_tabs.empty()) return;
    const auto* active = active_table_entry();
    // Decided before the tab is erased and without regard to the surface in front, so the active
    // table is replaced even when its tab is closed from behind Settings.
    const bool was_active = active && active->id == key.table_id;
    std::erase(table_tabs, key.table_id);
    if (!was_active) return;
    // The tab opened last takes over, not the neighbour in the strip.
    if (!table_tabs.empty()) {
        // With table_tabs holding a, c, b and b active, closing b leaves c at the back, so c is
        // opened wherever it stands in the strip.
        const auto& tables = open_workspace->tables;
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (tables[i].id == table_tabs.back()) {
                open_table_at(i, false, app);
                return;
            }
    }
    // No tab left: the centre shows the tables home.
    release_grid(*this);
    version_preview.reset();
    history_panel_open = false;
}

// Closes whichever surface is in front. Both callers first make sure that it is not the table
// surface.
void Shell::close_surface() {
    std::erase(surface_tabs, active_surface);
    active_surface = kTableSurface;
}

// Returns true only if it closed a surface. The table surface is not a panel, and Interfaces with
// a dashboard open is left alone.
bool Shell::close_panel() {
    if (active_surface == kTableSurface) return false;
    if (active_surface == kInterfacesSurface && open_dashboard) return false;
    close_surface();
    return true;
}

// A surface in front is closed before any table, so the table behind it keeps its tab; a second
// call then closes the active table's tab.
void Shell::close_tab(ui::App& app) {
    if (active_surface != kTableSurface) {
        close_surface();
        return;
    }
    if (const auto* t = active_table_entry()) close_tab_key(TabKey::table(t->id), app);
}

// The ids are copied in the workspace's order, so the index that comes back is valid for
// select_table. No target means there is nowhere else to go.
void Shell::cycle_table_tab(int step, ui::App& app) {
    if (!open_workspace) return;
    std::vector<std::string> ids;
    for (const auto& t : open_workspace->tables) ids.push_back(t.id);
    if (auto target = table_tab_cycle_target(ids, table_tabs, active_table, step))
        select_table(*target, app);
}

// Worked out afresh on each call: tab_order holds only the wanted order, while the open tabs come
// from table_tabs and surface_tabs. Without a workspace there are no ids, hence no table keys.
std::vector<TabKey> Shell::ordered_tab_keys() const {
    std::vector<std::string> ids;
    if (open_workspace)
        for (const auto& t : open_workspace->tables) ids.push_back(t.id);
    return ordered_tabs(tab_order, natural_tabs(ids, table_tabs, surface_tabs));
}

bool Shell::move_tab(std::size_t from, std::size_t to) {
    // Both positions refer to the displayed order, not to tab_order, which may also hold keys of
    // closed tabs. A refused move leaves tab_order untouched.
    auto moved = moved_tab_order(tab_order, ordered_tab_keys(), from, to);
    if (!moved) return false;
    tab_order = std::move(*moved);
    return true;
}

}  // namespace zevadev::app
