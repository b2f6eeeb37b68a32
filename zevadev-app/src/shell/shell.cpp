#include "shell/shell.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include "help_actions.hpp"
#include "shell/account/cloud_context.hpp"
#include "shell/background/link_tasks.hpp"
#include "shell/background/network_watch.hpp"
#include "shell/background/quit_hook.hpp"
#include "shell/background/shell_tasks.hpp"
#include "shell/consent/privacy_check.hpp"
#include "shell/edit/grid_view_editing.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/rail/formula_rail.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/surfaces/surface_slots.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/tables_home.hpp"
#include "shell/topbar/undo_history.hpp"
#include "shell/update_shell.hpp"
#include "shell/workspace_events.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/quit.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// Tells the shell's followers that the workspace's data changed and lists should be read again.
void emit_workspace_data_changed(const ui::WeakEntity<Shell>& shell,
                                 std::vector<std::string> table_ids) {
    (void)shell.update([&](Shell&, ui::EntityContext& cx) {
        cx.emit_event(WorkspaceDataChanged{std::move(table_ids), true});
    });
}

using ui::Element;
using ui::px;
using ui::rems;
namespace tm = desktop_runtime::telemetry;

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

void update_shell_weak(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                       const ShellAction& action) {
    // A released shell is not an error: the window closed under a late event.
    (void)shell.update([&](Shell& s, ui::EntityContext& cx) { action(s, window, cx); });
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
    table_freeze = prefs.table_freeze;
    skip_escalation_confirm = prefs.skip_escalation_confirm;
}

Shell::~Shell() { wipe_invite_code(pending_invite_code); }

bool Shell::has_active_table() const {
    return open_workspace && active_table < open_workspace->tables.size();
}

const storage::TableListEntry* Shell::active_table_entry() const {
    return has_active_table() ? &open_workspace->tables[active_table] : nullptr;
}

void Shell::toggle_surface(std::uint8_t code) {
    if (code == kInterfacesSurface) open_dashboard.reset();
    if (std::find(surface_tabs.begin(), surface_tabs.end(), code) == surface_tabs.end())
        surface_tabs.push_back(code);
    if (active_surface != code) record_surface_opened(code);
    active_surface = active_surface == code ? std::uint8_t{kTableSurface} : code;
}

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

void Shell::close_tab_key(const TabKey& key, ui::App& app) {
    if (!key.is_table()) {
        std::erase(surface_tabs, key.surface);
        if (active_surface == key.surface) active_surface = kTableSurface;
        return;
    }
    if (!open_workspace || table_tabs.empty()) return;
    const auto* active = active_table_entry();
    const bool was_active = active && active->id == key.table_id;
    std::erase(table_tabs, key.table_id);
    if (!was_active) return;
    // The tab opened last takes over, not the neighbour in the strip.
    if (!table_tabs.empty()) {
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

void Shell::close_tab(ui::App& app) {
    if (active_surface != kTableSurface) {
        close_surface();
        return;
    }
    if (const auto* t = active_table_entry()) close_tab_key(TabKey::table(t->id), app);
}

void Shell::set_zoom(int tenths, ui::Window& window) {
    ui_zoom = static_cast<std::uint8_t>(std::clamp(tenths, 7, 20));
    window.set_rem_size(16.0 * ui_zoom / 10.0);
    if (grid) set_grid_zoom(*this, ui_zoom);
}

void Shell::cycle_table_tab(int step, ui::App& app) {
    std::vector<std::size_t> tabbed;
    for (const auto& key : ordered_tab_keys()) {
        if (!key.is_table()) continue;
        for (std::size_t i = 0; i < open_workspace->tables.size(); ++i)
            if (open_workspace->tables[i].id == key.table_id) tabbed.push_back(i);
    }
    if (tabbed.empty()) return;
    const auto found = std::find(tabbed.begin(), tabbed.end(), active_table);
    const long p = found == tabbed.end() ? 0 : found - tabbed.begin();
    const long n = static_cast<long>(tabbed.size());
    select_table(tabbed[static_cast<std::size_t>(((p + step) % n + n) % n)], app);
}

std::vector<TabKey> Shell::ordered_tab_keys() const {
    std::vector<std::string> ids;
    if (open_workspace)
        for (const auto& t : open_workspace->tables) ids.push_back(t.id);
    return ordered_tabs(tab_order, natural_tabs(ids, table_tabs, surface_tabs));
}

bool Shell::move_tab(std::size_t from, std::size_t to) {
    auto moved = moved_tab_order(tab_order, ordered_tab_keys(), from, to);
    if (!moved) return false;
    tab_order = std::move(*moved);
    return true;
}

void Shell::select_table(std::size_t index, ui::App& app) {
    if (!open_workspace || index >= open_workspace->tables.size()) return;
    active_surface = kTableSurface;
    const std::string& id = open_workspace->tables[index].id;
    if (std::find(table_tabs.begin(), table_tabs.end(), id) == table_tabs.end())
        table_tabs.push_back(id);
    // The table already shown is not loaded again.
    if (index == active_table && grid_shows(*this, id)) return;
    pending_table_id.reset();
    open_table_at(index, false, app);
}

void Shell::open_table_at(std::size_t index, bool keep_view_state, ui::App& app) {
    if (!open_workspace || index >= open_workspace->tables.size()) return;
    // A column rename in progress is stored in the table it was started in.
    commit_pending_rename(*this, app);
    active_table = index;
    ++load_generation;
    save_error.reset();
    run_error.reset();
    commit_notice.reset();
    view_row_count.reset();
    table_row_count.reset();
    // An edit open in the grid is written as leaving its cell would, before the table changes.
    if (!keep_view_state && grid)
        grid->update([&](GridView& g, ui::EntityContext& cx) {
            commit_edit_before_switch(g, app.active_window(), cx);
        });
    open_grid_table(*this, open_workspace->tables[index].id, keep_view_state, app);
}

void Shell::apply_opened_workspace(OpenedWorkspace opened, ui::App& app) {
    table_tabs.clear();
    surface_tabs.clear();
    tab_order.clear();
    active_surface = kTableSurface;
    open_dashboard.reset();
    workspace_error.reset();
    sidebar_error.reset();
    open_failure_kind = 2;
    version_preview.reset();
    release_grid(*this);
    regional_time_zone = "UTC";
    regional_currency = "USD";
    active_table = 0;
    tab_state_workspace = opened.id;
    std::optional<std::string> saved_active;
    if (auto it = prefs.workspace_tabs.find(opened.id); it != prefs.workspace_tabs.end()) {
        tab_order = it->second.tab_order;
        saved_active = it->second.active_table_id;
    }
    // A saved table that is gone (or none saved) leaves the first table active.
    if (saved_active)
        for (std::size_t i = 0; i < opened.tables.size(); ++i)
            if (opened.tables[i].id == *saved_active) {
                active_table = i;
                break;
            }
    if (active_table < opened.tables.size()) table_tabs.push_back(opened.tables[active_table].id);
    // Vacuum and checkpoint run beside the window's work, under the writer's mutex. The first
    // pass waits until start-up is over: a second connection opened to the same file while a
    // checkpoint truncates the log fails instead of waiting.
    upkeep.reset();
    upkeep_start = app.executors().foreground().after(
        kUpkeepDelay, [self = self, writer = std::weak_ptr(opened.workspace.writer)] {
            (void)self.update([&](Shell& s, ui::EntityContext&) {
                auto store = writer.lock();
                if (!store || !s.open_workspace || s.open_workspace->workspace.writer != store)
                    return;
                s.upkeep = std::make_unique<storage::UpkeepThread>(
                    store, [](const storage::StorageStatistics&, const storage::OutboxSummary&) {});
            });
        });
    // Commands that change the workspace's data report it from their own thread; the shell's
    // views hear of it on the UI thread.
    if (!opened.workspace.on_change) {
        opened.workspace.on_change = [weak = self, &foreground = app.executors().foreground()] {
            foreground.post([weak] { emit_workspace_data_changed(weak, {}); });
        };
    }
    open_workspace = std::move(opened);
    workspace_state = WorkspaceState::Open;
    open_table_at(active_table, false, app);
}

void Shell::apply_workspace_failure(WorkspaceOpenError error) {
    tm::append_log_line("[zevadev] workspace not opened: " + error.title + ": " + error.detail);
    workspace_error = std::move(error);
    workspace_state = WorkspaceState::Failed;
}

void Shell::apply_table_list(std::vector<storage::TableListEntry> tables, ui::App& app) {
    std::optional<std::string> wanted = std::move(pending_table_id);
    pending_table_id.reset();
    if (!open_workspace) return;
    ++table_list_generation;
    const std::optional<std::string> previous =
        has_active_table() ? std::optional(active_table_entry()->id) : std::nullopt;
    open_workspace->tables = std::move(tables);
    const auto& list = open_workspace->tables;
    {
        std::vector<std::string> ids;
        for (const auto& t : list) ids.push_back(t.id);
        // After this update: an event cannot be emitted from inside a caller's update closure
        // that has no context to hand.
        app.executors().foreground().post([weak = self, ids = std::move(ids)]() mutable {
            emit_workspace_data_changed(weak, std::move(ids));
        });
    }
    const auto index_of = [&](const std::optional<std::string>& id) -> std::optional<std::size_t> {
        if (!id) return std::nullopt;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == *id) return i;
        return std::nullopt;
    };
    // Tabs of tables that are gone close with them.
    std::erase_if(table_tabs, [&](const std::string& id) { return !index_of(id); });
    const auto w = index_of(wanted);
    const auto c = index_of(previous);
    if (w) {
        active_surface = kTableSurface;
        if (c && *w == *c) {
            active_table = *c;
            return;
        }
        select_table(*w, app);
    } else if (c) {
        // The active table only moved in the list (renamed, or another one came or went).
        active_table = *c;
    } else if (!list.empty()) {
        // The active table is gone: the first table takes its place.
        select_table(0, app);
    } else {
        clear_table_view();
    }
}

void Shell::clear_table_view() {
    release_grid(*this);
    ++load_generation;
    active_table = 0;
    table_tabs.clear();
    view_row_count = 0;
    table_row_count = 0;
    commit_notice.reset();
    save_error.reset();
    run_error.reset();
    version_preview.reset();
    history_panel_open = false;
    fields_panel_open = filter_panel_open = sort_panel_open = false;
}

void Shell::refresh_table_list(ui::App& app, const ui::WeakEntity<Shell>& self) {
    if (!open_workspace) return;
    auto workspace = open_workspace->workspace;
    auto store_id = open_workspace->store_workspace_id;
    const auto writer = workspace.writer;
    app.executors()
        .spawn([workspace, access = access,
                store_id]() mutable { return load_table_list(workspace, *access, store_id); },
               [self, writer,
                &app](std::expected<std::vector<storage::TableListEntry>, std::string> result) {
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       // A list read for a workspace that has since closed is dropped.
                       if (!s.open_workspace || s.open_workspace->workspace.writer != writer)
                           return;
                       if (result) {
                           s.apply_table_list(std::move(*result), app);
                       } else {
                           s.sidebar_error = result.error();
                           s.open_failure_kind = 1;
                       }
                       cx.notify();
                   });
               })
        .detach();
}

void Shell::take_links() {
    if (!startup || !startup->links) return;
    // The invitation form lives in settings; the code waits there until it is taken.
    while (auto code = startup->links->take_invite_code())
        apply_invite_code(*this, std::move(*code));
    while (auto id = startup->links->take_interface_id())
        open_interface_surface(*this, std::move(*id));
}

void Shell::begin_table_rename(const std::string& table_id, ui::App& app) {
    if (!open_workspace) return;
    const auto& list = open_workspace->tables;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == table_id; });
    if (it == list.end()) return;
    ui::TextInput::Options options;
    options.id = "table-rename-input";
    options.placeholder = "Table name";
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text(it->name, true, cx);
        t.select_all();
    });
    RenamingTable r{table_id, input, {}};
    r.subscriptions.push_back(
        input.subscribe<ui::TextInputEvent>([self = self, &app](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Enter) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                s.commit_table_rename(app);
                cx.notify();
            });
        }));
    pending_focus = input.read([](const ui::TextInput& t) { return t.focus_handle(); });
    renaming_table = std::move(r);
}

void Shell::commit_table_rename(ui::App& app) {
    if (!renaming_table || !open_workspace) return;
    const std::string id = renaming_table->table_id;
    const std::string name(model::trim_white_space(
        renaming_table->input.read([](const ui::TextInput& t) { return t.text(); })));
    renaming_table.reset();
    pending_focus = focus_handle;
    // A blank or unchanged name ends the rename without writing anything.
    const auto& list = open_workspace->tables;
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
    if (name.empty() || (it != list.end() && it->name == name)) return;
    auto workspace = open_workspace->workspace;
    const auto writer = workspace.writer;
    app.executors()
        .spawn(
            [workspace, access = access, id, name]() mutable {
                auto renamed = desktop_runtime::rename_table_command(workspace, *access, id, name);
                return renamed ? std::expected<std::vector<storage::TableListEntry>, std::string>(
                                     std::move(*renamed))
                               : std::unexpected(renamed.error().display());
            },
            [self = self, writer,
             &app](std::expected<std::vector<storage::TableListEntry>, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    if (!s.open_workspace || s.open_workspace->workspace.writer != writer) return;
                    if (result) {
                        s.apply_table_list(std::move(*result), app);
                    } else {
                        s.action_error = "Couldn't rename the table: " + result.error();
                    }
                    cx.notify();
                });
            })
        .detach();
}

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

// ---------------------------------------------------------------------------------------------
// Drawing

Element Shell::render(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    save_prefs_if_changed(cx);
    if (pending_focus) {
        cx.window().focus(*pending_focus);
        pending_focus.reset();
    }
    auto root = Element::div()
                    .id("zevadev-shell")
                    .key_context("Shell")
                    .size_full()
                    .flex_col()
                    .bg(theme.color("background"))
                    .text_color(theme.color("text"))
                    .track_focus(focus_handle);
    register_handlers(root, cx);

    // The rail's list belongs to one table: a rail shown for another starts reading its own.
    if (history_panel_open && active_surface == kTableSurface) {
        const auto* t = active_table_entry();
        if (t && history.table_id != t->id) load_table_history(*this, cx.app());
    }
    auto content = Element::div().id("shell-content").flex_row().grow().w_full().min_h(px(0));
    content.child(render_centre(cx)).child(render_history_panel(*this, cx));
    if (auto rail = render_formula_rail(*this, cx)) content.child(std::move(*rail));
    auto centre_column = Element::div()
                             .id("shell-centre")
                             .flex_col()
                             .grow()
                             .h_full()
                             .min_w(px(0))
                             .child(render_tab_strip(*this, cx))
                             .child(std::move(content));
    auto body = Element::div().id("shell-body").flex_row().grow().w_full().min_h(px(0));
    if (sidebar_visible) body.child(render_sidebar(*this, cx));
    body.child(std::move(centre_column));
    if (agent_panel_open) body.child(render_agent_panel(cx));
    root.child(render_top_bar(*this, cx))
        .child(std::move(body))
        .child(render_status_bar(*this, cx));
    if (show_star_prompt && tm::star_prompt_open()) root.child(render_star_prompt(cx));
    if (filter_panel_open || sort_panel_open || history_filter_menu_open ||
        history_sort_menu_open) {
        auto self = cx.weak();
        root.child(Element::div()
                       .id("form-click-away")
                       .absolute()
                       .inset(px(0))
                       .on_mouse_down(ui::MouseButton::Left, [self](const ui::MouseDownEvent&,
                                                                    ui::EventContext& ecx) {
                           update_shell_weak(
                               self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                   s.filter_panel_open = s.sort_panel_open = false;
                                   s.history_filter_menu_open = s.history_sort_menu_open = false;
                                   c.notify();
                               });
                       }));
    }
    return root;
}

Element Shell::render_centre(ui::ViewContext<Shell>& cx) {
    if (active_surface == kTableSurface) {
        if (workspace_state == WorkspaceState::Open && open_workspace) {
            if (open_workspace->tables.empty()) return render_no_tables(*this, cx);
            if (table_tabs.empty()) return render_tables_home_slot(*this, cx);
        }
        return render_grid_area(*this, cx);
    }
    return render_surface_slot(*this, cx);
}

Element Shell::render_agent_panel(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    const double window_w = cx.window().size().width;
    const double maximum = std::max(std::min(window_w - 520, 640.0), 360.0);
    const double width = std::max(std::min<double>(std::round(agent_panel_width), maximum), 360.0);
    const bool no_workspace = !open_workspace;
    auto self = cx.weak();
    auto handle =
        Element::div()
            .id("agent-resize")
            .w(rems(0.25))
            .h_full()
            .cursor(ui::CursorStyle::ResizeColumn)
            .tooltip("Resize agent panel")
            .on_drag<ReorderDrag>([] {
                return std::pair<ReorderDrag, ui::AnyView>{ReorderDrag{"agent-resize", {}},
                                                           ui::AnyView{}};
            })
            .on_drag_move<ReorderDrag>(
                [self](const ReorderDrag& d, ui::Point p, ui::EventContext& ecx) {
                    if (d.list != "agent-resize") return;
                    update_shell_weak(
                        self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                            const double W = w.size().width;
                            const double max = std::max(std::min(W - 520, 640.0), 360.0);
                            const double dw = std::round(W - p.x);
                            s.agent_panel_width =
                                static_cast<float>(std::max(std::min(dw, max), 360.0));
                            c.notify();
                        });
                });
    auto panel = Element::div()
                     .id("agent-panel")
                     .flex_col()
                     .items_center()
                     .justify_center()
                     .gap(px(4))
                     .w(px(width))
                     .flex_none()
                     .h_full()
                     .text_size(rems(0.875))
                     .border(1, theme.color("border"));
    if (no_workspace) {
        panel.child(Element::text("No workspace open.").id("agent-empty").font_weight(600))
            .child(Element::text("Open one from the workspace menu in the status bar.")
                       .text_color(theme.color("muted_text")));
    } else {
        // Agent chats arrive with the agent panel's own views.
        panel.child(Element::text("No agent chats yet.").id("agent-panel-empty"))
            .child(Element::text("Agents aren't available in this version yet.")
                       .text_color(theme.color("muted_text")));
    }
    return Element::div()
        .flex_row()
        .flex_none()
        .h_full()
        .child(std::move(handle))
        .child(std::move(panel));
}

Element Shell::render_star_prompt(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto button = [&](std::string id, std::string label, std::function<void(ui::App&)> act) {
        return small_text_button(theme, std::move(id), std::move(label))
            .on_click([self, act = std::move(act)](const ui::ClickEvent&, ui::EventContext& ecx) {
                update_shell_weak(self, ecx.window(),
                                  [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                      s.show_star_prompt = false;
                                      c.notify();
                                  });
                act(ecx.window().app());
            });
    };
    auto buttons = Element::div()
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
                                     [](ui::App&) { tm::dismiss_star_prompt(); }));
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
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .child(Element::icon("star").size(px(18)))
                   .child(Element::text("Enjoying Zevadev?").font_weight(600)))
        .child(Element::text("A GitHub star helps a lot."))
        .child(std::move(buttons));
}

void Shell::register_handlers(Element& root, ui::ViewContext<Shell>& cx) {
    auto self = cx.weak();
    // A left press that no inner control stopped closes an open context menu.
    root.on_mouse_down(
        ui::MouseButton::Left, [self](const ui::MouseDownEvent&, ui::EventContext& ecx) {
            update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
                if (!s.open_context_menu) return;
                s.open_context_menu.reset();
                c.notify();
            });
        });
    // Releasing the button ends a reorder drag.
    root.on_mouse_up(ui::MouseButton::Left, [self](const ui::MouseUpEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
            if (!s.list_drag) return;
            s.list_drag.reset();
            c.notify();
        });
    });
    // Runs f on the shell; f returns false to pass the action on.
    auto on = [&]<class A>(std::function<bool(Shell&, ui::ActionContext&)> f) {
        root.on_action<A>([self, f](const A&, ui::ActionContext& acx) {
            bool ran = false, done = false;
            update_shell_weak(self, acx.window(),
                              [&](Shell& s, ui::Window&, ui::EntityContext& ecx) {
                                  ran = true;
                                  done = f(s, acx);
                                  if (done) ecx.notify();
                              });
            if (ran && !done) acx.propagate();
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
            s.filter_panel_open = false;
            s.sort_panel_open = true;
        }
        return true;
    });
    on.template operator()<OpenFields>([](Shell& s, ui::ActionContext&) {
        s.active_surface = kTableSurface;
        s.fields_panel_open = !s.fields_panel_open;
        return true;
    });
    on.template operator()<CloseTab>([](Shell& s, ui::ActionContext& a) {
        s.close_tab(a.app());
        return true;
    });
    on.template operator()<ClosePanel>(
        [](Shell& s, ui::ActionContext&) { return s.close_panel(); });
    on.template operator()<NextTableTab>([](Shell& s, ui::ActionContext& a) {
        s.cycle_table_tab(1, a.app());
        return true;
    });
    on.template operator()<PrevTableTab>([](Shell& s, ui::ActionContext& a) {
        s.cycle_table_tab(-1, a.app());
        return true;
    });
    // No agent chats exist yet, so there is no tab to move.
    on.template operator()<MoveAgentTabLeft>([](Shell&, ui::ActionContext&) { return true; });
    on.template operator()<MoveAgentTabRight>([](Shell&, ui::ActionContext&) { return true; });
    // The keys do what the top bar's undo and redo buttons do.
    on.template operator()<UndoTableChange>([](Shell& s, ui::ActionContext& a) {
        undo_or_redo_table(s, false, a.window());
        return true;
    });
    on.template operator()<RedoTableChange>([](Shell& s, ui::ActionContext& a) {
        undo_or_redo_table(s, true, a.window());
        return true;
    });
    on.template operator()<SelectAllRows>([](Shell&, ui::ActionContext&) { return true; });
    // The grid answers these itself while it holds the focus; here they pass on.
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

ui::AnyView build_shell_window(ui::Window& window, ui::App& app,
                               const std::shared_ptr<StartupContext>& startup) {
    return ui::AnyView(build_shell(window, app, startup));
}

ui::Entity<Shell> build_shell(ui::Window& window, ui::App& app,
                              const std::shared_ptr<StartupContext>& startup) {
    std::optional<std::filesystem::path> prefs_path;
    UiPrefs prefs;
    if (startup->data_folder) {
        prefs_path = *startup->data_folder / kUiPrefsFileName;
        prefs = read_ui_prefs(*prefs_path);
    }
    if (!startup->access) startup->access = std::make_shared<desktop_runtime::AccessState>();
    auto shell = ui::make_entity<Shell>(startup, prefs, prefs_path);
    shell.update(
        [](Shell& s, ui::EntityContext&) { s.show_star_prompt = tm::decide_star_prompt(); });
    auto weak = shell.downgrade();
    shell.update([&](Shell& s, ui::EntityContext&) { s.self = weak; });
    window.set_rem_size(16.0 * prefs.ui_zoom / 10.0);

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

    // Quit and shutdown, window observers, the account task (it opens the local workspace),
    // the update checker and the network reactions.
    start_shell_tasks(shell, window, app);
    defer_privacy_check(app, window, telemetry_consent_service());
    return shell;
}

}  // namespace zevadev::app
