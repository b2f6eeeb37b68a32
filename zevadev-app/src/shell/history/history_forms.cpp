/*
 * Connects the history rail's filter and sort buttons to the shared commit-list forms. The forms
 * work on `history.forms`, while the applied values live in `history.query`; applying or clearing
 * changes the query and then reloads the list from the top. `form_button` draws both buttons and
 * is given the setter that opens and closes the form, so a click and a dismissal of the popover go
 * through the same state change.
 */
#include "shell/history/history_forms.hpp"

#include <functional>
#include <utility>

#include "shell/commit_rows/filters/commit_forms.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;

void reload(Shell& shell, ui::App& app) {
    // A new filter or sort shows its rows from the top.
    shell.history.scroll.set_offset({0, 0});
    refresh_history_panel(shell, app);
}

// Gives the shared forms callbacks that reach this rail's state without the forms knowing the
// shell. Each callback holds the weak handle and looks the shell up when it is called.
CommitFormHost rail_host(const ui::WeakEntity<Shell>& self) {
    // Makes a host callback out of a plain function on shell and app, and notifies afterwards so
    // the changed form and list are drawn again.
    auto act = [self](void (*f)(Shell&, ui::App&)) {
        return [self, f](ui::Window& w) {
            update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& c) {
                f(s, win.app());
                c.notify();
            });
        };
    };
    CommitFormHost host;
    // An edit changes the working copy only and does not reload, so the list keeps its rows while
    // the form is being filled in.
    host.edit = [self](ui::Window& w, std::function<void(CommitForms&)> edit) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            edit(s.history.forms);
            c.notify();
        });
    };
    host.apply_filter = act(apply_history_filter);
    host.clear_filter = act(clear_history_filter);
    host.apply_sort = act(apply_history_sort);
    host.clear_sort = act(clear_history_sort);
    return host;
}

// The header button with its badge and, while open, its form in a popover under it.
Element form_button(Shell& shell, ui::ViewContext<Shell>& cx, std::string_view id, const char* icon,
                    const char* tooltip, std::size_t badge, bool open,
                    void (*set_open)(Shell&, bool), Element form) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const std::string sid(id);
    // `open` is the state as drawn, so the click flips it. Focus moves only on opening, to the
    // handle the popover below is built with; closing by the button leaves focus alone.
    auto button = icon_button(theme, sid, icon, tooltip)
                      .on_click(on_shell_click(self, [open, set_open](Shell& s, ui::Window& w) {
                          set_open(s, !open);
                          if (!open) w.focus(s.history.form_focus);
                      }));
    auto wrap = Element::div().flex_none().child(std::move(button));
    // A count of 0 draws no badge. The negative offsets let the badge stick out 4 px over the
    // button's top right corner.
    if (badge > 0)
        wrap.child(count_badge(badge, theme.color("highlight"), ui::rgb(255, 255, 255))
                       .id(sid + "-badge")
                       .absolute()
                       .top(px(-4))
                       .right(px(-4)));
    if (open)
        wrap.overlay(ui::popover(sid + "-form", std::move(form), shell.history.form_focus,
                                 [self, set_open] {
                                     (void)self.update([&](Shell& s, ui::EntityContext& c) {
                                         // Dismissal sets the form closed instead of flipping it,
                                         // so it cannot open a form that something else has closed
                                         // already.
                                         set_open(s, false);
                                         c.notify();
                                     });
                                 }),
                     commit_form_anchor(kHistoryFormConfig));
    return wrap;
}

}  // namespace

// The applied conditions are passed along because opening fills the working copy from them; edits
// that were never applied do not come back.
void set_history_filter_open(Shell& shell, bool open) {
    set_filter_form_open(shell.history.forms, kHistoryFormConfig, shell.history.query.conditions,
                         open);
}

void set_history_sort_open(Shell& shell, bool open) {
    set_sort_form_open(shell.history.forms, shell.history.query.sort, open);
}

void apply_history_filter(Shell& shell, ui::App& app) {
    // The query has to change before the reload, or the list would be asked for with the old
    // conditions. The other three actions below keep the same order.
    apply_commit_filter(shell.history.forms, shell.history.query.conditions);
    reload(shell, app);
}

void clear_history_filter(Shell& shell, ui::App& app) {
    clear_commit_filter(shell.history.forms, kHistoryFormConfig, shell.history.query.conditions);
    reload(shell, app);
}

void apply_history_sort(Shell& shell, ui::App& app) {
    apply_commit_sort(shell.history.forms, shell.history.query.sort);
    reload(shell, app);
}

void clear_history_sort(Shell& shell, ui::App& app) {
    clear_commit_sort(shell.history.forms, shell.history.query.sort);
    reload(shell, app);
}

Element render_history_filter_button(Shell& shell, ui::ViewContext<Shell>& cx) {
    const auto& h = shell.history;
    const bool open = h.forms.filter_open;
    // The form is built only while it is open; otherwise an empty element fills the parameter and
    // `form_button` leaves it unused. The badge counts applied conditions, so edits in the open
    // form do not move it before Apply.
    return form_button(shell, cx, kHistoryFormConfig.filter_prefix, "filter",
                       "Filter table history", applied_condition_count(h.query.conditions), open,
                       &set_history_filter_open,
                       open ? render_commit_filter_form(cx.app().theme(), kHistoryFormConfig,
                                                        h.forms, h.facets, rail_host(cx.weak()))
                            : Element::div());
}

Element render_history_sort_button(Shell& shell, ui::ViewContext<Shell>& cx) {
    const auto& h = shell.history;
    const bool open = h.forms.sort_open;
    // A sort has no count of its own, so the badge shows 1 for any sort other than the default and
    // is absent for the default.
    return form_button(shell, cx, kHistoryFormConfig.sort_prefix, "arrow-up-down",
                       "Sort table history", h.query.sort.is_default() ? 0 : 1, open,
                       &set_history_sort_open,
                       open ? render_commit_sort_form(cx.app().theme(), kHistoryFormConfig, h.forms,
                                                      rail_host(cx.weak()))
                            : Element::div());
}

}  // namespace zevadev::app
