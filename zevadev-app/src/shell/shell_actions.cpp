// The shell's answers to the window's actions and its root mouse handlers.
#include <functional>

#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/table/search.hpp"
#include "shell/topbar/undo_history.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;

}  // namespace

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
    on.template operator()<ToggleCommandPalette>([](Shell& s, ui::ActionContext& a) {
        show_plain_notice(s, not_built::kCommandPalette, a.app());
        return true;
    });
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
    on.template operator()<FocusSearch>([](Shell& s, ui::ActionContext& a) {
        s.active_surface = kTableSurface;
        focus_search(s, a.window());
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

}  // namespace zevadev::app
