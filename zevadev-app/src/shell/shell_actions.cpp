// The shell's answers to the window's actions and its root mouse handlers.
#include <functional>

#include "shell/edit/grid_side_panel.hpp"
#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/controls/filter_actions.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/run/cell_run.hpp"
#include "shell/table/search.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;

// Selects every row of the shown view; a selection of every row stays as it is.
void select_all_shown_rows(Shell& s) {
    // With no grid the call does nothing, yet the SelectAllRows handler still returns true, so the
    // action is consumed either way.
    if (!s.grid) return;
    s.grid->update([](GridView& g, ui::EntityContext&) {
        const auto& table = g.table();
        if (!table) return;
        table.update([](ui::Table& t, ui::EntityContext& tcx) {
            auto& grid = t.delegate_as<GridDelegate>();
            // The header's check box clears a full selection; the action keeps it.
            const auto rows = grid.pages.row_count();
            // A full selection has two forms: the all_records flag, or a set holding as many ids
            // as there are rows. With 3 rows and 3 ids held, this returns early. Only the sizes
            // are compared, not the ids. The test for zero rows is needed because an empty set
            // over an empty view would otherwise count as full (0 == 0).
            if (grid.row_selection.all_records ||
                (rows != 0 && grid.row_selection.record_ids.size() == rows))
                return;
            grid.select_all_rows();
            // Reached only after select_all_rows has run, so a selection that was already full
            // costs no redraw. The notice goes to the table's own context, not to the grid's or
            // the shell's.
            tcx.notify();
        });
    });
}

// The held row under the grid's cursor, when the cursor is on a data cell.
std::optional<std::size_t> selected_cell_row(Shell& s) {
    if (!s.grid) return std::nullopt;
    return s.grid->update([](GridView& g, ui::EntityContext&) -> std::optional<std::size_t> {
        const auto& table = g.table();
        if (!table) return std::nullopt;
        return table.update([](ui::Table& t, ui::EntityContext&) -> std::optional<std::size_t> {
            const auto& grid = t.delegate_as<GridDelegate>();
            // The cursor is a (row, column) pair, and column 0 does not count as a data cell. A
            // cursor at (4, 2) gives row 4, while (4, 0) gives nothing, just as no cursor does.
            if (!grid.cursor || grid.cursor->second == 0) return std::nullopt;
            return grid.cursor->first;
        });
    });
}

// The result is the handler's answer: false, for no data cell or no held row, lets ToggleRow pass
// on to other handlers. The row index is found in one update and used in a second, so the row is
// looked up again there.
bool toggle_selected_cell_row(Shell& s) {
    const auto row = selected_cell_row(s);
    if (!row) return false;
    return s.grid->update([&](GridView& g, ui::EntityContext&) {
        return g.table().update([&](ui::Table& t, ui::EntityContext& tcx) {
            auto& grid = t.delegate_as<GridDelegate>();
            // The cursor may name an index for which the delegate holds no row. The null test must
            // come before record_id is read, and its false makes the action pass on.
            const GridRow* held = grid.row_at(*row);
            if (!held) return false;
            // Selection works on record ids, not on row positions, so the index is turned into an
            // id first.
            grid.toggle_row_selection(held->record_id, grid.held_row_ids(), false);
            tcx.notify();
            return true;
        });
    });
}

bool expand_selected_cell_row(Shell& s) {
    const auto row = selected_cell_row(s);
    if (!row) return false;
    // Side panels hang off the grid view, so this needs only the grid's context and never enters
    // the table. Whatever open_record_view answers becomes the answer to the action.
    return s.grid->update([&](GridView& g, ui::EntityContext& cx) {
        return g.side_panels().open_record_view(*row, cx);
    });
}

}  // namespace

void Shell::register_handlers(Element& root, ui::ViewContext<Shell>& cx) {
    // Handlers keep this weak handle instead of a reference to the shell, and reach it through
    // update_shell_weak when an event arrives.
    auto self = cx.weak();
    // A left press that no inner control stopped closes an open context menu.
    root.on_mouse_down(
        ui::MouseButton::Left, [self](const ui::MouseDownEvent&, ui::EventContext& ecx) {
            update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
                // Clicks land here constantly, so the redraw is requested only when a menu was
                // really open.
                if (!s.open_context_menu) return;
                s.open_context_menu.reset();
                c.notify();
            });
        });
    // Releasing the button ends a reorder drag.
    root.on_mouse_up(ui::MouseButton::Left, [self](const ui::MouseUpEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
            // list_drag is set when a reorderable item starts to move, and while it is set,
            // hovering list rows does not change the list focus. Clearing it here lets hover focus
            // work again.
            if (!s.list_drag) return;
            s.list_drag.reset();
            c.notify();
        });
    });
    // Runs f on the shell; f returns false to pass the action on.
    auto on = [&]<class A>(std::function<bool(Shell&, ui::ActionContext&)> f) {
        // f is copied into the handler because the handler runs long after this function has
        // returned. The lambda's type parameter A cannot be deduced from its arguments, which is
        // why the calls below spell out `template operator()<A>`.
        root.on_action<A>([self, f](const A&, ui::ActionContext& acx) {
            // Two flags are needed to tell a refusal from a call that never happened. If f ran and
            // returned false, the action propagates; if the shell could not be updated, ran stays
            // false and the action stops here.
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
    // As `on`, but f's answer only decides the redraw: the action never passes on.
    auto on_quiet = [&]<class A>(std::function<bool(Shell&, ui::ActionContext&)> f) {
        root.on_action<A>([self, f](const A&, ui::ActionContext& acx) {
            update_shell_weak(self, acx.window(),
                              [&](Shell& s, ui::Window&, ui::EntityContext& ecx) {
                                  // There is no propagate call on this path, so returning false
                                  // means only that nothing changed on screen.
                                  if (f(s, acx)) ecx.notify();
                              });
        });
    };
    auto toggle = [&]<class A>(std::uint8_t code) {
        // code is captured by value, since it is a parameter of a lambda that has returned by the
        // time the action fires. Returning true consumes the action and redraws the shell.
        on.template operator()<A>([code](Shell& s, ui::ActionContext&) {
            s.toggle_surface(code);
            return true;
        });
    };
    // The cursor cell's enrichment run (its run button dispatches the same).
    on.template operator()<RunCell>(
        [](Shell& s, ui::ActionContext& acx) { return run_cursor_cell(s, acx.window()); });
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
        // Zoom moves in whole steps around the reset value of 10: from there ZoomIn asks for 11
        // and ZoomOut for 9. All three actions go through set_zoom instead of writing ui_zoom
        // directly.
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
        // The table surface is made active before the search is toggled, so pressing the key on
        // another surface, such as settings, also brings the table back.
        s.active_surface = kTableSurface;
        toggle_table_search(s, a.window());
        return true;
    });
    on.template operator()<OpenFilter>([](Shell& s, ui::ActionContext& a) {
        open_filter_from_cell(s, a.app());
        return true;
    });
    on.template operator()<OpenSort>([](Shell& s, ui::ActionContext&) {
        open_sort_from_cell(s);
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
    // A move redraws only when a tab moved; the action is consumed either way.
    on_quiet.template operator()<MoveAgentTabLeft>([](Shell& s, ui::ActionContext&) {
        return step_agent_tab(s.agent_tabs, s.active_agent_tab, -1);
    });
    on_quiet.template operator()<MoveAgentTabRight>([](Shell& s, ui::ActionContext&) {
        return step_agent_tab(s.agent_tabs, s.active_agent_tab, 1);
    });
    // The keys do what the top bar's undo and redo buttons do, on the table view only.
    on.template operator()<UndoTableChange>([](Shell& s, ui::ActionContext& a) {
        // The flag picks the direction: false for undo, true for redo. On another surface nothing
        // is changed, but the action is still consumed.
        if (s.active_surface == kTableSurface) run_table_undo_action(s, false, a.window());
        return true;
    });
    on.template operator()<RedoTableChange>([](Shell& s, ui::ActionContext& a) {
        if (s.active_surface == kTableSurface) run_table_undo_action(s, true, a.window());
        return true;
    });
    on.template operator()<SelectAllRows>([](Shell& s, ui::ActionContext&) {
        // Both conditions must hold before the grid is touched: an active table and at least one
        // open table tab.
        if (s.has_active_table() && !s.table_tabs.empty()) select_all_shown_rows(s);
        return true;
    });
    // With a cell selected these act on its row; otherwise they pass on.
    on.template operator()<ToggleRow>(
        [](Shell& s, ui::ActionContext&) { return toggle_selected_cell_row(s); });
    on.template operator()<ExpandRow>(
        [](Shell& s, ui::ActionContext&) { return expand_selected_cell_row(s); });
    on.template operator()<CheckForUpdates>([](Shell& s, ui::ActionContext&) {
        // This only raises a flag on the shell; the check itself is not run inside the handler.
        s.update_check_requested = true;
        return true;
    });
    on.template operator()<CreateDiagnosticBundle>([](Shell&, ui::ActionContext&) { return true; });
}

}  // namespace zevadev::app
