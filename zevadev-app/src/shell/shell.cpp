#include "shell/shell.hpp"

#include "zevadev/app/actions.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/quit.hpp"
#include "help_actions.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

void wipe(std::optional<std::string>& s) {
    if (s) std::fill(s->begin(), s->end(), '\0');
    s.reset();
}

// The open workspace the shutdown must wait for, shared with the quit thread. Only weak
// references: the quit thread must not keep a closed workspace's connections alive.
struct ShutdownStores {
    std::mutex mutex;
    std::weak_ptr<storage::GuardedStore> writer;
    std::weak_ptr<desktop_runtime::GuardedReader> reader;
};
ShutdownStores& shutdown_stores() {
    static ShutdownStores s;
    return s;
}

Element icon_button(std::string id, std::string icon, std::string tooltip, bool active,
                    ui::Rgba active_bg, std::function<void(ui::Window&)> on_click) {
    auto b = Element::div()
                 .id(id)
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .size(px(28))
                 .rounded(px(6))
                 .cursor(ui::CursorStyle::Pointer)
                 .tooltip(std::move(tooltip))
                 .child(Element::icon(std::move(icon)).size(px(16)))
                 .on_click([f = std::move(on_click)](const ui::ClickEvent&, ui::EventContext& ecx) {
                     f(ecx.window());
                 });
    if (active) b.bg(active_bg);
    return b;
}

constexpr std::uint8_t kSurfaceButtons[] = {kEnrichmentsSurface, kIntegrationsSurface,
                                           kInterfacesSurface, kVersionControlSurface,
                                           kSettingsSurface};

std::string_view surface_button_id(std::uint8_t code) {
    switch (code) {
    case kEnrichmentsSurface: return "enrichments";
    case kIntegrationsSurface: return "integrations";
    case kInterfacesSurface: return "interfaces";
    case kVersionControlSurface: return "version-control";
    case kSettingsSurface: return "settings";
    default: return "table";
    }
}

std::string_view surface_icon(std::uint8_t code) {
    switch (code) {
    case kEnrichmentsSurface: return "sparkles";
    case kIntegrationsSurface: return "plug";
    case kInterfacesSurface: return "layout-dashboard";
    case kVersionControlSurface: return "git-branch";
    case kSettingsSurface: return "settings";
    default: return "table";
    }
}

}  // namespace

std::string_view surface_label(std::uint8_t code) {
    switch (code) {
    case kEnrichmentsSurface: return "Enrichments";
    case kIntegrationsSurface: return "Integrations";
    case kInterfacesSurface: return "Interfaces";
    case kVersionControlSurface: return "Version control";
    case kSettingsSurface: return "Settings";
    default: return "Table";
    }
}

std::string_view surface_page_id(std::uint8_t code) {
    switch (code) {
    case kEnrichmentsSurface: return "enrichments-page";
    case kIntegrationsSurface: return "integrations-page";
    case kInterfacesSurface: return "interfaces-page";
    case kVersionControlSurface: return "version-control-page";
    case kSettingsSurface: return "settings-page";
    default: return "table-page";
    }
}

Shell::Shell(std::shared_ptr<StartupContext> s, UiPrefs p,
             std::optional<std::filesystem::path> path)
    : prefs(std::move(p)), prefs_path(std::move(path)), startup(std::move(s)) {
    access = startup && startup->access ? startup->access
                                        : std::make_shared<desktop_runtime::AccessState>();
    appearance = prefs.appearance;
    ui_zoom = prefs.ui_zoom;
    agent_panel_width = agent_panel_width_from(prefs);
    full_name = prefs.full_name;
    time_zone = prefs.time_zone;
}

Shell::~Shell() { wipe(pending_invite_code); }

void Shell::toggle_surface(std::uint8_t code) {
    if (code == kInterfacesSurface) open_dashboard.reset();
    if (std::find(surface_tabs.begin(), surface_tabs.end(), code) == surface_tabs.end())
        surface_tabs.push_back(code);
    active_surface = active_surface == code ? std::uint8_t{kTableSurface} : code;
}

void Shell::close_surface() {
    std::erase(surface_tabs, active_surface);
    active_surface = kTableSurface;
}

bool Shell::close_panel() {
    if (active_surface == kTableSurface) return false;
    if (active_surface == kInterfacesSurface && open_dashboard) return false;
    close_surface();
    return true;
}

void Shell::close_tab() {
    if (active_surface != kTableSurface) {
        close_surface();
        return;
    }
    if (!open_workspace || table_tabs.empty() || active_table >= open_workspace->tables.size())
        return;
    const std::string& id = open_workspace->tables[active_table].id;
    auto it = std::find(table_tabs.begin(), table_tabs.end(), id);
    if (it == table_tabs.end()) return;
    const auto pos = static_cast<std::size_t>(it - table_tabs.begin());
    table_tabs.erase(it);
    if (table_tabs.empty()) return;
    // The neighbour tab becomes active, as a browser does.
    const std::string& next = table_tabs[std::min(pos, table_tabs.size() - 1)];
    for (std::size_t i = 0; i < open_workspace->tables.size(); ++i)
        if (open_workspace->tables[i].id == next) active_table = i;
}

void Shell::set_zoom(int tenths, ui::Window& window) {
    ui_zoom = static_cast<std::uint8_t>(std::clamp(tenths, 7, 20));
    window.set_rem_size(16.0 * ui_zoom / 10.0);
}

void Shell::cycle_table_tab(int step) {
    if (!open_workspace || active_table >= open_workspace->tables.size()) return;
    std::vector<std::size_t> tabbed;
    for (std::size_t i = 0; i < open_workspace->tables.size(); ++i)
        if (std::find(table_tabs.begin(), table_tabs.end(), open_workspace->tables[i].id) !=
            table_tabs.end())
            tabbed.push_back(i);
    if (tabbed.empty()) return;
    const auto found = std::find(tabbed.begin(), tabbed.end(), active_table);
    const long p = found == tabbed.end() ? 0 : found - tabbed.begin();
    const long n = static_cast<long>(tabbed.size());
    active_table = tabbed[static_cast<std::size_t>(((p + step) % n + n) % n)];
}

void Shell::apply_opened_workspace(OpenedWorkspace opened) {
    table_tabs.clear();
    surface_tabs.clear();
    tab_order.clear();
    active_surface = kTableSurface;
    open_dashboard.reset();
    workspace_error.reset();
    active_table = 0;
    tab_state_workspace = opened.id;
    if (auto it = prefs.workspace_tabs.find(opened.id); it != prefs.workspace_tabs.end()) {
        tab_order = it->second.tab_order;
        if (it->second.active_table_id)
            for (std::size_t i = 0; i < opened.tables.size(); ++i)
                if (opened.tables[i].id == *it->second.active_table_id) {
                    active_table = i;
                    break;
                }
    }
    if (active_table < opened.tables.size()) table_tabs.push_back(opened.tables[active_table].id);
    {
        auto& s = shutdown_stores();
        std::lock_guard lock(s.mutex);
        s.writer = opened.workspace.writer;
        s.reader = opened.workspace.reader;
    }
    // Vacuum and checkpoint run beside the window's work, under the writer's mutex.
    upkeep.reset();
    upkeep = std::make_unique<storage::UpkeepThread>(
        opened.workspace.writer, [](const storage::StorageStatistics&, const storage::OutboxSummary&) {});
    open_workspace = std::move(opened);
    workspace_state = WorkspaceState::Open;
}

void Shell::apply_workspace_failure(WorkspaceOpenError error) {
    desktop_runtime::telemetry::append_log_line("[zevadev] workspace not opened: " + error.title +
                                                ": " + error.detail);
    workspace_error = std::move(error);
    workspace_state = WorkspaceState::Failed;
}

void Shell::take_links() {
    if (!startup || !startup->links) return;
    while (auto code = startup->links->take_invite_code()) {
        // The invitation form lives in settings; the code waits there until it is taken.
        wipe(pending_invite_code);
        pending_invite_code = std::move(code);
    }
    while (auto id = startup->links->take_interface_id()) {
        if (std::find(surface_tabs.begin(), surface_tabs.end(), kInterfacesSurface) ==
            surface_tabs.end())
            surface_tabs.push_back(kInterfacesSurface);
        active_surface = kInterfacesSurface;
        open_dashboard = std::move(*id);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

Element Shell::render(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto root = Element::div()
                    .id("zevadev-shell")
                    .size_full()
                    .flex_col()
                    .bg(theme.color("background"))
                    .text_color(theme.color("text"))
                    .track_focus(focus_handle);
    register_handlers(root, cx);
    auto body = Element::div().id("shell-body").flex_row().grow().w_full().min_h(px(0));
    if (sidebar_visible) body.child(render_sidebar(cx));
    body.child(render_centre(cx));
    if (agent_panel_open) body.child(render_agent_panel(cx));
    root.child(render_top_bar(cx))
        .child(render_tab_strip(cx))
        .child(std::move(body))
        .child(render_status_bar(cx));
    if (show_star_prompt && desktop_runtime::telemetry::star_prompt_open())
        root.child(render_star_prompt(cx));
    return root;
}

Element Shell::render_top_bar(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const ui::Rgba active_bg = theme.color("surface");
    auto self = cx.weak();
    auto bar = Element::div()
                   .id("top-bar")
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .h(px(40))
                   .px_(px(8))
                   .w_full()
                   .border_b(1, theme.color("border"));
    bar.child(icon_button("sidebar", "panel-left", "Toggle sidebar", false, active_bg,
                          [self](ui::Window&) {
                              (void)self.update([](Shell& s, ui::EntityContext& ecx) {
                                  s.sidebar_visible = !s.sidebar_visible;
                                  ecx.notify();
                              });
                          }));
    bar.child(Element::text(open_workspace ? open_workspace->name : std::string("Zevadev"))
                  .id("top-bar-title")
                  .font_weight(600)
                  .grow()
                  .truncate());
    for (std::uint8_t code : kSurfaceButtons)
        bar.child(icon_button(std::string(surface_button_id(code)), std::string(surface_icon(code)),
                              std::string(surface_label(code)), active_surface == code, active_bg,
                              [self, code](ui::Window&) {
                                  (void)self.update([code](Shell& s, ui::EntityContext& ecx) {
                                      s.toggle_surface(code);
                                      ecx.notify();
                                  });
                              }));
    bar.child(icon_button("agent-panel-toggle", "bot",
                          agent_panel_open ? "Hide agent panel" : "Show agent panel",
                          agent_panel_open, active_bg, [self](ui::Window&) {
                              (void)self.update([](Shell& s, ui::EntityContext& ecx) {
                                  s.agent_panel_open = !s.agent_panel_open;
                                  ecx.notify();
                              });
                          }));
    return bar;
}

Element Shell::render_tab_strip(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto strip = Element::div()
                     .id("tab-strip")
                     .flex_row()
                     .items_center()
                     .gap(px(2))
                     .h(px(32))
                     .px_(px(8))
                     .w_full()
                     .border_b(1, theme.color("border"));
    auto tab = [&](std::string id, std::string label, bool active, std::function<void(Shell&)> pick) {
        auto t = Element::div()
                     .id(std::move(id))
                     .flex_row()
                     .items_center()
                     .h(px(26))
                     .px_(px(10))
                     .rounded(px(6))
                     .cursor(ui::CursorStyle::Pointer)
                     .child(Element::text(std::move(label)).truncate())
                     .on_click([self, pick = std::move(pick)](const ui::ClickEvent&,
                                                              ui::EventContext&) {
                         (void)self.update([&](Shell& s, ui::EntityContext& ecx) {
                             pick(s);
                             ecx.notify();
                         });
                     });
        if (active) t.bg(theme.color("surface")).selected(true);
        return t;
    };
    if (open_workspace)
        for (std::size_t i = 0; i < open_workspace->tables.size(); ++i) {
            const auto& t = open_workspace->tables[i];
            if (std::find(table_tabs.begin(), table_tabs.end(), t.id) == table_tabs.end()) continue;
            strip.child(tab("tab:" + t.id, t.name,
                            active_surface == kTableSurface && active_table == i,
                            [i](Shell& s) {
                                s.active_surface = kTableSurface;
                                s.active_table = i;
                            }));
        }
    for (std::uint8_t code : surface_tabs)
        strip.child(tab("tab:" + std::to_string(code), std::string(surface_label(code)),
                        active_surface == code, [code](Shell& s) { s.active_surface = code; }));
    return strip;
}

Element Shell::render_sidebar(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto side = Element::div()
                    .id("table-sidebar")
                    .flex_col()
                    .gap(px(2))
                    .w(px(240))
                    .h_full()
                    .p(px(8))
                    .border_r(1, theme.color("border"));
    side.child(Element::text(open_workspace ? open_workspace->name : std::string("No workspace"))
                   .id("sidebar-workspace")
                   .font_weight(600)
                   .truncate());
    side.child(Element::text("Tables").id("sidebar-tables-label").text_color(theme.color("muted_text")).mt(px(8)));
    if (open_workspace) {
        for (std::size_t i = 0; i < open_workspace->tables.size(); ++i) {
            auto row = Element::div()
                           .id("sidebar-table:" + open_workspace->tables[i].id)
                           .flex_row()
                           .items_center()
                           .gap(px(6))
                           .h(px(28))
                           .px_(px(6))
                           .rounded(px(6))
                           .cursor(ui::CursorStyle::Pointer)
                           .child(Element::icon("table").size(px(14)))
                           .child(Element::text(open_workspace->tables[i].name).truncate())
                           .on_click([self, i](const ui::ClickEvent&, ui::EventContext&) {
                               (void)self.update([i](Shell& s, ui::EntityContext& ecx) {
                                   if (!s.open_workspace || i >= s.open_workspace->tables.size())
                                       return;
                                   s.active_surface = kTableSurface;
                                   s.active_table = i;
                                   const auto& id = s.open_workspace->tables[i].id;
                                   if (std::find(s.table_tabs.begin(), s.table_tabs.end(), id) ==
                                       s.table_tabs.end())
                                       s.table_tabs.push_back(id);
                                   ecx.notify();
                               });
                           });
            if (active_surface == kTableSurface && active_table == i)
                row.bg(theme.color("surface")).selected(true);
            side.child(std::move(row));
        }
    }
    return side;
}

Element Shell::render_table_surface(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto centre = Element::div()
                      .id("table-page")
                      .flex_col()
                      .items_center()
                      .justify_center()
                      .gap(px(8))
                      .grow()
                      .h_full()
                      .p(rems(2));
    auto muted = theme.color("muted_text");
    switch (workspace_state) {
    case WorkspaceState::Idle:
        centre.child(Element::icon("folder-x").size(px(32)))
            .child(Element::text("No workspace is open").id("workspace-none").font_weight(600))
            .child(Element::text(startup && !startup->data_folder
                                     ? startup->data_folder.error()
                                     : std::string("Open a workspace to see its tables."))
                       .id("workspace-none-detail")
                       .text_color(muted));
        break;
    case WorkspaceState::Opening:
        centre.child(Element::text("Opening your workspace\u2026").id("workspace-loading").text_color(muted));
        break;
    case WorkspaceState::Failed:
        centre.child(Element::icon("lock").size(px(32)).text_color(theme.color("danger")))
            .child(Element::text(workspace_error ? workspace_error->title : std::string())
                       .id("workspace-error")
                       .font_weight(600))
            .child(Element::text(workspace_error ? workspace_error->detail : std::string())
                       .id("workspace-error-detail")
                       .max_w(px(520))
                       .text_color(muted));
        break;
    case WorkspaceState::Open:
        if (!open_workspace || open_workspace->tables.empty()) {
            centre.child(Element::icon("table").size(px(32)))
                .child(Element::text("No tables yet").id("tables-empty").font_weight(600))
                .child(Element::text("Tables you create or import appear here.")
                           .id("tables-empty-detail")
                           .text_color(muted));
        } else {
            const auto& t = open_workspace->tables[std::min(active_table,
                                                            open_workspace->tables.size() - 1)];
            centre.child(Element::text(t.name).id("grid-table-name").font_weight(600));
        }
        break;
    }
    return centre;
}

Element Shell::render_centre(ui::ViewContext<Shell>& cx) {
    if (active_surface == kTableSurface) return render_table_surface(cx);
    return Element::div()
        .id(std::string(surface_page_id(active_surface)))
        .flex_col()
        .items_center()
        .justify_center()
        .grow()
        .h_full()
        .child(Element::text(std::string(surface_label(active_surface))).font_weight(600));
}

Element Shell::render_agent_panel(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    // The panel never takes more than half of the window.
    const double width =
        std::min<double>(agent_panel_width, std::max(0.0, cx.window().size().width / 2));
    return Element::div()
        .id("agent-panel")
        .flex_col()
        .items_center()
        .justify_center()
        .w(px(width))
        .h_full()
        .border(1, theme.color("border"))
        .child(Element::text(open_workspace ? "No agent chats yet." : "No workspace open.")
                   .id("agent-panel-empty")
                   .text_color(theme.color("muted_text")));
}

Element Shell::render_star_prompt(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto button = [&](std::string id, std::string label, std::function<void(ui::App&)> act) {
        return Element::div()
            .id(std::move(id))
            .px_(px(10))
            .py(px(4))
            .rounded(px(6))
            .border(1, theme.color("border"))
            .cursor(ui::CursorStyle::Pointer)
            .child(Element::text(std::move(label)))
            .on_click([self, act = std::move(act)](const ui::ClickEvent&, ui::EventContext& ecx) {
                (void)self.update([&](Shell& s, ui::EntityContext& ucx) {
                    s.show_star_prompt = false;
                    ucx.notify();
                });
                act(ecx.window().app());
            });
    };
    namespace tm = desktop_runtime::telemetry;
    return Element::div()
        .id("star-prompt")
        .absolute()
        .bottom(px(40))
        .right(px(16))
        .w(px(520))
        .flex_col()
        .gap(px(8))
        .p(px(12))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"))
        .child(Element::text("Enjoying Zevadev?").font_weight(600))
        .child(Element::text("A GitHub star helps a lot."))
        .child(Element::div()
                   .flex_row()
                   .gap(px(8))
                   .child(button("star-prompt-star", "Star on GitHub",
                                 [](ui::App& app) {
                                     tm::record_star_prompt_action(tm::StarSurface::Prompt);
                                     app.platform().open_url(kRepositoryUrl);
                                 }))
                   .child(button("star-prompt-later", "Maybe later",
                                 [](ui::App&) { tm::snooze_star_prompt(); }))
                   .child(button("star-prompt-never", "Don't ask again",
                                 [](ui::App&) { tm::dismiss_star_prompt(); })));
}

Element Shell::render_status_bar(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto bar = Element::div()
                   .id("status-bar")
                   .flex_row()
                   .items_center()
                   .gap(px(12))
                   .h(px(26))
                   .px_(px(10))
                   .w_full()
                   .border(1, theme.color("border"))
                   .text_color(theme.color("muted_text"));
    bar.child(Element::text(open_workspace ? open_workspace->name : std::string("No workspace"))
                  .id("status-workspace"));
    if (open_workspace && active_table < open_workspace->tables.size())
        bar.child(Element::text(open_workspace->tables[active_table].name).id("status-table"));
    return bar;
}

void Shell::register_handlers(Element& root, ui::ViewContext<Shell>& cx) {
    auto self = cx.weak();
    // Runs f on the shell; f returns false to pass the action on.
    auto on = [&]<class A>(std::function<bool(Shell&, ui::ActionContext&)> f) {
        root.on_action<A>([self, f](const A&, ui::ActionContext& acx) {
            auto acted = self.update([&](Shell& s, ui::EntityContext& ecx) {
                const bool done = f(s, acx);
                if (done) ecx.notify();
                return done;
            });
            if (acted && !*acted) acx.propagate();
        });
    };
    auto toggle = [&]<class A>(std::uint8_t code) {
        on.template operator()<A>([code](Shell& s, ui::ActionContext&) {
            s.toggle_surface(code);
            return true;
        });
    };
    toggle.template operator()<ToggleEnrichments>(kEnrichmentsSurface);
    toggle.template operator()<ToggleIntegrations>(kIntegrationsSurface);
    toggle.template operator()<ToggleInterfaces>(kInterfacesSurface);
    toggle.template operator()<ToggleVersionControl>(kVersionControlSurface);
    toggle.template operator()<ToggleSettings>(kSettingsSurface);
    on.template operator()<ToggleAgent>([](Shell& s, ui::ActionContext&) {
        s.agent_panel_open = !s.agent_panel_open;
        return true;
    });
    on.template operator()<ToggleSidebar>([](Shell& s, ui::ActionContext&) {
        s.sidebar_visible = !s.sidebar_visible;
        return true;
    });
    // The command palette is not part of this build yet: the key does nothing.
    on.template operator()<ToggleCommandPalette>([](Shell&, ui::ActionContext&) { return true; });
    on.template operator()<ZoomIn>([](Shell& s, ui::ActionContext& a) {
        s.set_zoom(s.ui_zoom + 1, a.window());
        return true;
    });
    on.template operator()<ZoomOut>([](Shell& s, ui::ActionContext& a) {
        s.set_zoom(s.ui_zoom - 1, a.window());
        return true;
    });
    on.template operator()<ResetZoom>([](Shell& s, ui::ActionContext& a) {
        s.set_zoom(10, a.window());
        return true;
    });
    on.template operator()<FocusSearch>([](Shell& s, ui::ActionContext&) {
        s.active_surface = kTableSurface;
        return true;
    });
    on.template operator()<OpenFilter>([](Shell& s, ui::ActionContext&) {
        if (s.active_surface == kTableSurface && s.filter_panel_open) {
            s.filter_panel_open = false;
        } else {
            s.active_surface = kTableSurface;
            s.sort_panel_open = false;
            s.filter_panel_open = true;
        }
        return true;
    });
    on.template operator()<OpenSort>([](Shell& s, ui::ActionContext&) {
        if (s.active_surface == kTableSurface && s.sort_panel_open) {
            s.sort_panel_open = false;
        } else {
            s.active_surface = kTableSurface;
            s.sort_panel_open = true;
        }
        return true;
    });
    on.template operator()<OpenFields>([](Shell& s, ui::ActionContext&) {
        s.active_surface = kTableSurface;
        s.fields_panel_open = !s.fields_panel_open;
        return true;
    });
    on.template operator()<CloseTab>([](Shell& s, ui::ActionContext&) {
        s.close_tab();
        return true;
    });
    on.template operator()<ClosePanel>([](Shell& s, ui::ActionContext&) { return s.close_panel(); });
    on.template operator()<NextTableTab>([](Shell& s, ui::ActionContext&) {
        s.cycle_table_tab(1);
        return true;
    });
    on.template operator()<PrevTableTab>([](Shell& s, ui::ActionContext&) {
        s.cycle_table_tab(-1);
        return true;
    });
    // No agent chats exist yet, so there is no tab to move.
    on.template operator()<MoveAgentTabLeft>([](Shell&, ui::ActionContext&) { return true; });
    on.template operator()<MoveAgentTabRight>([](Shell&, ui::ActionContext&) { return true; });
    // Undo history arrives with the version store's views; the key is taken either way.
    on.template operator()<UndoTableChange>([](Shell&, ui::ActionContext&) { return true; });
    on.template operator()<RedoTableChange>([](Shell&, ui::ActionContext&) { return true; });
    on.template operator()<SelectAllRows>([](Shell&, ui::ActionContext&) { return true; });
    // Without a grid there is never a focused cell: pass the key on.
    on.template operator()<ToggleRow>([](Shell&, ui::ActionContext&) { return false; });
    on.template operator()<ExpandRow>([](Shell&, ui::ActionContext&) { return false; });
    on.template operator()<CheckForUpdates>([](Shell& s, ui::ActionContext&) {
        s.update_check_requested = true;
        return true;
    });
    on.template operator()<CreateDiagnosticBundle>([](Shell&, ui::ActionContext&) { return true; });
}

// ---------------------------------------------------------------------------------------------
// Construction

void shell_shutdown(const std::vector<desktop_runtime::OpenWorkspace>& workspaces) {
    // A write in flight finishes before the process ends: take each connection's lock (writer
    // first, as the command frame does), bounded by the caller's deadline (the quit thread is
    // not joined). The locks are released on return; the process ends right after.
    std::vector<std::unique_lock<std::mutex>> held;
    for (const auto& w : workspaces) {
        if (w.writer) held.emplace_back(w.writer->mutex);
        if (w.reader) held.emplace_back(w.reader->mutex);
    }
}

ui::AnyView build_shell_window(ui::Window& window, ui::App& app,
                               const std::shared_ptr<StartupContext>& startup) {
    std::optional<std::filesystem::path> prefs_path;
    UiPrefs prefs;
    if (startup->data_folder) {
        prefs_path = *startup->data_folder / kUiPrefsFileName;
        prefs = read_ui_prefs(*prefs_path);
    }
    if (!startup->access) startup->access = std::make_shared<desktop_runtime::AccessState>();
    auto shell = ui::make_entity<Shell>(startup, prefs, prefs_path);
    shell.update([](Shell& s, ui::EntityContext&) {
        s.show_star_prompt = desktop_runtime::telemetry::decide_star_prompt();
    });
    auto weak = shell.downgrade();
    window.set_rem_size(16.0 * prefs.ui_zoom / 10.0);

    set_shutdown_work([] {
        desktop_runtime::OpenWorkspace open;
        {
            auto& s = shutdown_stores();
            std::lock_guard lock(s.mutex);
            open.writer = s.writer.lock();
            open.reader = s.reader.lock();
        }
        shell_shutdown({open});
    });
    app.on_quit([] {
        return std::async(std::launch::async, [] { run_shutdown_work(); });
    });
    app.on_window_activated([weak](ui::App& a, ui::Window& w) {
        (void)weak.update([&](Shell& s, ui::EntityContext&) {
            s.window_inactive = a.active_window() != &w;
        });
    });

    if (startup->links) {
        auto& foreground = app.executors().foreground();
        startup->links->on_link = [weak, &foreground] {
            foreground.post([weak] {
                (void)weak.update([](Shell& s, ui::EntityContext& ecx) {
                    s.take_links();
                    ecx.notify();
                });
            });
        };
    }

    if (startup->data_folder) {
        shell.update([](Shell& s, ui::EntityContext&) { s.workspace_state = WorkspaceState::Opening; });
        const std::filesystem::path folder = *startup->data_folder;
        app.executors()
            .spawn([folder, access = startup->access] { return open_local_workspace(folder, *access); },
                   [weak](std::expected<OpenedWorkspace, WorkspaceOpenError> result) {
                       (void)weak.update([&](Shell& s, ui::EntityContext& ecx) {
                           if (result) s.apply_opened_workspace(std::move(*result));
                           else s.apply_workspace_failure(std::move(result.error()));
                           ecx.notify();
                       });
                   })
            .detach();
    }
    shell.update([&](Shell& s, ui::EntityContext&) { window.focus(s.focus_handle); });
    return ui::AnyView(shell);
}

}  // namespace zevadev::app
