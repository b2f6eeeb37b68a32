/*
 * Builds the main window's root view and draws it anew from the shell's state on each frame.
 * Construction reads the saved preferences, creates the shell, installs the table tools and
 * services, hooks up incoming links and only then starts the background tasks. Drawing first
 * settles pending work (a preference save, a focus move, a history read for a newly shown table)
 * and then lays out top bar, body and status bar, with prompts and notices after them. Late events
 * and link callbacks reach the shell through a weak handle, so they are dropped once it is gone.
 */
#include "shell/import/import_dialog.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <chrono>

#include "shell/background/link_tasks.hpp"
#include "shell/background/shell_tasks.hpp"
#include "shell/consent/privacy_check.hpp"
#include "shell/rail/formula_rail.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/surfaces/surface_slots.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/controls/export.hpp"
#include "shell/table/enrichment/catalog_modal.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/run/background_run_watch.hpp"
#include "shell/table/run/run_actions.hpp"
#include "shell/table/view_tools.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/desktop_runtime/services/local_auto_run.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
namespace tm = desktop_runtime::telemetry;

}  // namespace

void update_shell_weak(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                       const ShellAction& action) {
    // A released shell is not an error: the window closed under a late event.
    (void)shell.update([&](Shell& s, ui::EntityContext& cx) { action(s, window, cx); });
}

Shell::Shell(std::shared_ptr<StartupContext> s, UiPrefs p,
             std::optional<std::filesystem::path> path)
    : prefs(std::move(p)), prefs_path(std::move(path)), startup(std::move(s)) {
    // The access state is shared with the program's tasks when start-up provides one; the fallback
    // keeps the pointer non-null for shells built without it.
    access = startup && startup->access ? startup->access
                                        : std::make_shared<desktop_runtime::AccessState>();
    // The live fields start equal to the loaded preferences. Each frame compares a snapshot of the
    // state with them, so a saved preference not copied here would look changed on the first frame
    // and be overwritten with its default.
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
    // The index can outlast the list it pointed into, so it is checked on each use. An empty list
    // fails too, as 0 < 0 is false.
    return open_workspace && active_table < open_workspace->tables.size();
}

const storage::TableListEntry* Shell::active_table_entry() const {
    // Points into the open workspace's table list, so it must not be kept across a change of that
    // list.
    return has_active_table() ? &open_workspace->tables[active_table] : nullptr;
}

void apply_ui_zoom(ui::App& app, double size) {
    // The zoom applies to the whole application, so each open window gets the new base size and
    // not just the one that asked.
    for (ui::Window* window : app.windows()) window->set_rem_size(size);
    app.refresh_windows();
}

void Shell::set_zoom(int tenths, ui::Window& window) {
    // Clamped before the narrowing cast, which would otherwise turn -1 into 255. The range 7 to 20
    // means 70 % to 200 %, or a base size of 11.2 to 32 pixels; a request for 25 ends at 20.
    ui_zoom = static_cast<std::uint8_t>(std::clamp(tenths, 7, 20));
    apply_ui_zoom(window.app(), 16.0 * ui_zoom / 10.0);
    // The grid is told its zoom separately, in tenths, and there may be no grid yet.
    if (grid) set_grid_zoom(*this, ui_zoom);
}

// ---------------------------------------------------------------------------------------------
// Drawing

Element Shell::render(ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    save_prefs_if_changed(cx);
    // Focus requested by a state change is moved here, where the window is at hand, and cleared at
    // once so that later frames do not pull it back.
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
        // Comparing table ids keeps frames for the same table from starting the read again.
        if (t && history.table_id != t->id) refresh_history_panel(*this, cx.app());
    }
    auto content = Element::div().id("shell-content").flex_row().grow().w_full().min_h(px(0));
    content.child(render_centre(cx)).child(render_history_panel(*this, cx));
    // The order of these children is the order on screen, left to right: centre, history panel,
    // formula rail, enrichment sidebar. The rail hides itself while the history panel is open, so
    // those two never share the row.
    if (auto rail = render_formula_rail(*this, cx)) content.child(std::move(*rail));
    if (auto sidebar = render_enrichment_sidebar_slot(*this)) content.child(std::move(*sidebar));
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
    if (agent_panel_open) body.child(render_agent_panel(*this, cx));
    root.child(render_top_bar(*this, cx))
        .child(std::move(body))
        .child(render_status_bar(*this, cx));
    // The first flag was decided once when the shell was built; the second is asked on each frame,
    // so the prompt goes away as soon as it is no longer open.
    if (show_star_prompt && tm::star_prompt_open()) root.child(render_star_prompt(*this, cx));
    if (plain_notice) root.child(render_plain_notice(*this, cx));
    // This layer spans the whole window and exists only while one of the four forms is open, so at
    // other times it takes no clicks.
    if (filter_panel_open || sort_panel_open || history.forms.filter_open ||
        history.forms.sort_open) {
        auto self = cx.weak();
        root.child(Element::div()
                       .id("form-click-away")
                       .absolute()
                       .inset(px(0))
                       .on_mouse_down(ui::MouseButton::Left, [self](const ui::MouseDownEvent&,
                                                                    ui::EventContext& ecx) {
                           update_shell_weak(
                               self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                   // One click closes all four forms, whichever was open. The
                                   // notify draws the window again, which also removes this layer.
                                   s.filter_panel_open = s.sort_panel_open = false;
                                   s.history.forms.filter_open = s.history.forms.sort_open = false;
                                   c.notify();
                               });
                       }));
    }
    return root;
}

Element Shell::render_centre(ui::ViewContext<Shell>& cx) {
    if (active_surface == kTableSurface) {
        // Only an open workspace can show the two pages for no tables and no open tabs. While it
        // is opening, failed or idle, the grid area is drawn instead. The empty list is tested
        // first, since a workspace without tables has no tabs either.
        if (workspace_state == WorkspaceState::Open && open_workspace) {
            if (open_workspace->tables.empty()) return render_no_tables(*this, cx);
            if (table_tabs.empty()) return render_tables_home_slot(*this, cx);
        }
        return render_grid_area(*this, cx);
    }
    return render_surface_slot(*this, cx);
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
    // Without a data folder the preferences keep their defaults and the shell gets no path for
    // them.
    if (startup->data_folder) {
        prefs_path = *startup->data_folder / kUiPrefsFileName;
        prefs = read_ui_prefs(*prefs_path);
    }
    // Has to come before the shell is made: its constructor takes this pointer, and so start-up
    // and shell share one access state instead of each having its own.
    if (!startup->access) startup->access = std::make_shared<desktop_runtime::AccessState>();
    auto shell = ui::make_entity<Shell>(startup, prefs, prefs_path);
    shell.update(
        [](Shell& s, ui::EntityContext&) { s.show_star_prompt = tm::decide_star_prompt(); });
    // Kept weak because the link callback below is stored in the start-up context, which the shell
    // itself owns a share of; a strong handle there would keep the shell alive in a cycle.
    auto weak = shell.downgrade();
    shell.update([&](Shell& s, ui::EntityContext&) {
        s.self = weak;
        install_view_tools(s.table_bar.actions);
        install_enrichment_editor(s.table_bar.actions);
        install_run_actions(s.table_bar.actions);
        start_background_run_watch(s, window);
        s.table_bar.actions.open_csv_import = [](Shell& sh, const std::string& table_id,
                                                 ui::Window& w) { start_import(sh, table_id, w); };
        s.export_services = store_table_export_services();
        s.table_bar.auto_run_services = desktop_runtime::installed_local_auto_run_services();
        // The auto-run clock runs only where the local services are installed, so a null pointer
        // here leaves it off.
        s.auto_run_clock = s.table_bar.auto_run_services != nullptr;
    });
    // Zoom is stored in tenths: 10 gives 16 pixels, 15 gives 24.
    window.set_rem_size(16.0 * prefs.ui_zoom / 10.0);

    if (startup->links) {
        auto& foreground = app.executors().foreground();
        // The callback only posts to the foreground executor, because the shell's fields belong to
        // the UI thread. The executor is held by reference and must outlive the callback.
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
    // Runs after the shell is wired and its tasks are started.
    defer_privacy_check(app, window, telemetry_consent_service());
    return shell;
}

}  // namespace zevadev::app
