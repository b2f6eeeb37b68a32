/*
 * Picks the page for the shell's active surface code and keeps that page alive between frames.
 * Each branch hands surface_in_slot a factory, which runs only when the slot is empty: it builds
 * the entity from the shell's present state, subscribes it to its inputs or to shell events, sets
 * its executors and then starts its first load. Settings needs none of those later steps.
 * Callbacks hold weak handles and the subscriptions are stored in the surface itself, so dropping
 * the surface also ends them. Values captured by a factory are snapshots; only the dashboard's
 * sources are refreshed on every frame.
 */
#include "shell/surfaces/surface_slots.hpp"

#include <chrono>
#include <optional>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/surfaces/surface_loads.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "shell/surfaces/version_control.hpp"
#include "shell/workspace_events.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;

// The surface kept under `id`, made by `make` when the previous frame did not draw it. A new
// surface redraws the shell on each of its changes for as long as it lives.
template <class S, class Make>
ui::Entity<S> surface_in_slot(ui::ViewContext<Shell>& cx, const std::string& id, Make make) {
    // The state starts as an empty optional, so creation is left to the check below, which can use
    // the caller's factory.
    auto& slot = cx.element_state<std::optional<ui::Entity<S>>>(
        ui::ElementId(id), [] { return std::optional<ui::Entity<S>>(); });
    if (!slot) {
        ui::Entity<S> made = make();
        // Weak, so that a surface's subscription never keeps the shell alive; once the shell is
        // gone the update has nothing to act on.
        auto shell = cx.weak();
        auto redraw = made.observe(
            [shell] { (void)shell.update([](Shell&, ui::EntityContext& c) { c.notify(); }); });
        // The surface owns its own redraw subscription, which therefore ends together with it.
        made.update(
            [&](S& s, ui::EntityContext&) { s.subscriptions.push_back(std::move(redraw)); });
        slot = std::move(made);
    }
    return *slot;
}

// Calls `react(surface, event)` inside an update of the surface for each workspace data event of
// the shell, for as long as the surface lives.
template <class S, class F>
void follow_shell_events(const ui::Entity<S>& surface, ui::ViewContext<Shell>& cx, F react) {
    auto shell = cx.weak().upgrade();
    if (!shell) return;
    // The callback holds the surface weakly. A strong handle would form a cycle, since the surface
    // owns the subscription that owns the callback, and it would never be released.
    auto subscription = shell.template subscribe<WorkspaceDataChanged>(
        [weak = surface.downgrade(), react](const WorkspaceDataChanged& e) {
            (void)weak.update([&](S& s, ui::EntityContext& scx) { react(s, e, weak, scx); });
        });
    surface.update(
        [&](S& s, ui::EntityContext&) { s.subscriptions.push_back(std::move(subscription)); });
}

}  // namespace

SurfaceWorkspace surface_workspace(const Shell& shell) {
    SurfaceWorkspace w;
    // Both the open workspace and its access are required. With either one absent the store stays
    // empty, which the surfaces treat as having no workspace.
    if (shell.open_workspace && shell.access) {
        w.store = shell.open_workspace->workspace;
        w.access = shell.access;
        w.name = shell.open_workspace->name;
    }
    // Set even without a workspace: the shell's chosen zone if there is one, otherwise the
    // regional one.
    w.time_zone = shell.time_zone.value_or(shell.regional_time_zone);
    return w;
}

Element render_surface_slot(Shell& shell, ui::ViewContext<Shell>& cx) {
    auto weak = cx.weak();
    const std::uint8_t code = shell.active_surface;
    // One class serves both catalogs. The slot id comes from the code, so each has its own slot.
    if (code == kEnrichmentsSurface || code == kIntegrationsSurface) {
        const auto kind =
            code == kEnrichmentsSurface ? Catalog::Kind::Enrichments : Catalog::Kind::Integrations;
        auto catalog = surface_in_slot<Catalog>(cx, std::string(surface_page_id(code)), [&] {
            auto made = ui::make_entity<Catalog>(kind, surface_workspace(shell), weak);
            follow_catalog_inputs(made);
            // The executors pointer starts null, so it is set before the load is started.
            made.update([&](Catalog& c, ui::EntityContext&) {
                c.executors = &cx.app().executors();
                load_catalog(c, made.downgrade());
            });
            return made;
        });
        return Element::view(catalog).grow().h_full();
    }
    // The interfaces code covers two pages: the hub while no dashboard is open, and the open
    // dashboard otherwise.
    if (code == kInterfacesSurface && !shell.open_dashboard) {
        auto hub = surface_in_slot<Hub>(cx, "interfaces-hub", [&] {
            auto made = ui::make_entity<Hub>(surface_workspace(shell), weak);
            follow_hub_inputs(made);
            follow_shell_events(made, cx,
                                [](Hub& h, const WorkspaceDataChanged& e,
                                   const ui::WeakEntity<Hub>& self, ui::EntityContext&) {
                                    // Events that don't ask for the lists to be reloaded leave the
                                    // hub as it is.
                                    if (e.reload_lists) reload_hub(h, self);
                                });
            made.update([&](Hub& h, ui::EntityContext&) {
                h.executors = &cx.app().executors();
                reload_hub(h, made.downgrade());
            });
            return made;
        });
        return Element::view(hub).grow().h_full();
    }
    if (code == kInterfacesSurface) {
        // The interface id is part of the slot id, so opening "b" after "a" moves from
        // "interface-a" to "interface-b" and builds a new dashboard instead of reusing the old
        // one.
        const std::string id = *shell.open_dashboard;
        auto dashboard = surface_in_slot<Dashboard>(cx, "interface-" + id, [&] {
            std::vector<std::pair<std::string, std::string>> tables;
            if (shell.open_workspace)
                for (const auto& t : shell.open_workspace->tables)
                    tables.emplace_back(t.id, t.name);
            auto made =
                ui::make_entity<Dashboard>(id, surface_workspace(shell), std::move(tables), weak);
            follow_shell_events(made, cx,
                                [](Dashboard& d, const WorkspaceDataChanged& e,
                                   const ui::WeakEntity<Dashboard>& self, ui::EntityContext& dcx) {
                                    d.tables_changed(e.table_ids, self);
                                    dcx.notify();
                                });
            follow_dashboard_inputs(made);
            made.update([&](Dashboard& d, ui::EntityContext&) {
                d.executors = &cx.app().executors();
                d.handle = shell_store_access(shell);
                load_dashboard(d, made.downgrade());
            });
            return made;
        });
        // The dashboard computes through the cloud while a cloud workspace is open.
        dashboard.update([&](Dashboard& d, ui::EntityContext& dcx) {
            // Runs on every frame, not just at creation, so a change of cloud workspace reaches a
            // living dashboard. It notifies only when set_dashboard_sources returns true: a
            // notification redraws the shell, which comes back here, so notifying each time would
            // never settle.
            if (set_dashboard_sources(d, shell.cloud_workspace, dashboard.downgrade())) dcx.notify();
        });
        // The export toast shows over the dashboard.
        return Element::div()
            .flex_col()
            .grow()
            .h_full()
            .child(Element::view(dashboard).grow().h_full())
            .child(render_export_toast(shell, cx));
    }
    if (code == kVersionControlSurface) {
        auto vc = surface_in_slot<VersionControl>(cx, "version-control-page", [&] {
            // The time is taken once, when the page is made, in milliseconds since the epoch;
            // later frames don't advance it.
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            auto made = ui::make_entity<VersionControl>(surface_workspace(shell), weak, now);
            follow_version_inputs(made);
            made.update([&](VersionControl& v, ui::EntityContext&) {
                // The history source is collected from the shell before reload_activity is called
                // on the page.
                v.source = collect_history_source(shell);
                v.executors = &cx.app().executors();
                reload_activity(v, made.downgrade());
            });
            return made;
        });
        return Element::view(vc).grow().h_full();
    }
    // Reached by every code not handled above, so an unknown code shows settings instead of an
    // empty area.
    auto settings = surface_in_slot<SettingsSurface>(cx, "settings-page", [&] {
        return ui::make_entity<SettingsSurface>(surface_workspace(shell), weak);
    });
    return Element::view(settings).grow().h_full();
}

}  // namespace zevadev::app
