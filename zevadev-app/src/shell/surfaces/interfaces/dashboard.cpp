/*
 * Draws one interface's dashboard and turns clicks, menu picks and key actions into changes of its
 * state. Handlers hold a weak handle to the dashboard, change it inside an update and then ask for
 * a redraw, so the next render shows the result. Render picks between a loading or error screen
 * and the full view: name, page picker and toolbar above the page's content. Menus share the
 * single open_menu slot, filled by menu_trigger under the trigger's id. Edits go through the edit
 * state first, and what that returns decides whether a page is selected, views are rebuilt or a
 * save starts.
 */
#include "shell/surfaces/interfaces/dashboard.hpp"

#include <algorithm>

#include "shell/background/link_tasks.hpp"
#include "shell/edit/confirm_dialog.hpp"
#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/add_block_menu.hpp"
#include "shell/surfaces/interfaces/dashboard_grid.hpp"
#include "shell/surfaces/interfaces/dashboard_keys.hpp"
#include "shell/surfaces/interfaces/editor_view.hpp"
#include "shell/surfaces/interfaces/interface_commands.hpp"
#include "shell/surfaces/interfaces/interface_menu.hpp"
#include "shell/surfaces/interfaces/layout_commands.hpp"
#include "shell/surfaces/interfaces/name_dialog.hpp"
#include "shell/surfaces/interfaces/page_date_range.hpp"
#include "shell/surfaces/interfaces/pages.hpp"
#include "shell/surfaces/interfaces/recent.hpp"
#include "shell/surfaces/surface_loads.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/query/interface_layout.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
using Content = query::InterfaceBlockContent;

// Runs `f(dashboard, context)` in an update of the dashboard and redraws it.
template <class F>
auto on_dashboard(ui::WeakEntity<Dashboard> self, F f) {
    // The second argument handed to f is the weak handle, not the entity context, so f can pass it
    // on to work that outlives the click. The redraw is requested here after f returns, so callers
    // need no notify of their own.
    return [self, f](const ui::ClickEvent&, ui::EventContext&) {
        (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
            f(d, self);
            c.notify();
        });
    };
}

// The add-block menu's pick: a chart, table, text or filter control opens the block editor on a
// new block of that kind; a section is added to the page at once.
void pick_new_block(Dashboard& d, const AddBlockPick& pick, const ui::WeakEntity<Dashboard>& self) {
    // Closing the menu comes first because the paths below return early; each of them then leaves
    // no menu open.
    d.open_menu.reset();
    if (!pick.kind) {
        // The id is made before the draft is touched, so a failure leaves the page as it was and
        // shows up only as the notice.
        auto id = query::new_interface_entity_id("block");
        if (!id) {
            d.edit.notice = id.error().display();
            return;
        }
        // The two parts of the outcome are checked separately: a changed draft needs its page
        // views rebuilt, while a returned definition has to be stored, with its page selected
        // after the save.
        auto outcome = add_section_block(d.edit, std::move(*id));
        if (outcome.draft_changed) d.rebuild_page_views(self);
        if (outcome.save)
            start_interface_save(d, std::move(*outcome.save),
                                 AfterSave::select_page(std::move(outcome.page_id)), self);
        return;
    }
    BlockEditorKind kind = BlockEditorKind::Chart;
    switch (*pick.kind) {
        case NewBlockKind::Chart: kind = BlockEditorKind::Chart; break;
        case NewBlockKind::Table: kind = BlockEditorKind::Table; break;
        case NewBlockKind::Text: kind = BlockEditorKind::Text; break;
        case NewBlockKind::FilterControl: kind = BlockEditorKind::Filter; break;
    }
    // Stays empty when the pick names no chart kind, which leaves that choice to the editor; a
    // given kind is narrowed to the byte that start_new_block takes.
    std::optional<std::uint8_t> chart;
    if (pick.chart_kind) chart = static_cast<std::uint8_t>(*pick.chart_kind);
    start_new_block(d, kind, chart, self);
}

// The interface actions menu's picks: the copy opens in the shell, the link goes to the
// clipboard, a delete asks first.
void run_interface_action(Dashboard& d, InterfaceMenuAction action, ui::Window& window,
                          const ui::WeakEntity<Dashboard>& self) {
    // The menu is closed before the action runs, since two of the picks return straight from the
    // switch and the delete leaves a dialog on screen.
    d.open_menu.reset();
    // Handed to the background tasks so they can report a message later. It holds only the weak
    // handle and does its own update and redraw, because by then the click's update has long
    // ended.
    auto notice = [self](std::string text) {
        (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
            x.edit.notice = std::move(text);
            c.notify();
        });
    };
    switch (action) {
        case InterfaceMenuAction::CopyLink: copy_interface_link(window, d.interface_id); return;
        case InterfaceMenuAction::Duplicate:
            if (d.executors)
                start_duplicate_interface(*d.executors, d.handle, d.interface_id, d.shell, notice);
            return;
        case InterfaceMenuAction::Delete: {
            // The stored name is used here, not a name changed in the working copy; without a
            // loaded definition the dialog falls back to the plain word "interface".
            const std::string name = d.edit.loaded ? d.edit.loaded->name : std::string("interface");
            // Runs on confirmation, not when the dialog opens. The executors, id and revision are
            // therefore read at that moment, so a save that finished while the dialog was open is
            // reflected in the revision sent with the delete.
            auto start = [self, notice](ui::Window&) {
                (void)self.update([&](Dashboard& x, ui::EntityContext&) {
                    if (!x.executors) return;
                    start_delete_interface(*x.executors, x.handle, x.interface_id, x.edit.revision,
                                           x.shell, notice);
                });
            };
            (void)open_confirm_dialog(window, delete_interface_dialog(name, std::move(start)));
            return;
        }
    }
}

std::vector<ui::MenuEntry> interface_menu_entries(Dashboard& d,
                                                  const ui::WeakEntity<Dashboard>& self) {
    // The menu gets callbacks rather than the dashboard itself: one for the actions that
    // run_interface_action handles, one for renaming and one for the share panel. Each is called
    // on a later pick, so they capture handles, not the reference d.
    InterfaceMenuContext context;
    context.dashboard = [self](InterfaceMenuAction action, ui::Window& w) {
        (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
            run_interface_action(x, action, w, self);
            c.notify();
        });
    };
    context.rename = [self](ui::Window& w) {
        (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
            x.open_menu.reset();
            // Renaming has no dialog here: it moves the keyboard into the name input in the
            // dashboard's top row, where the name is edited in place.
            w.focus(x.input.read([](const ui::TextInput& t) { return t.focus_handle(); }));
            c.notify();
        });
    };
    // A copy of the entity handle, so the callback below reaches the share panel without going
    // through an update of the dashboard.
    auto share = d.share_links;
    context.share = [share](ui::Window& w) {
        auto& executors = w.app().executors();
        share.update([&](ShareLinks& s, ui::EntityContext& c) {
            toggle_share_links(s, share.downgrade(), executors);
            c.notify();
        });
    };
    // Sharing from this menu needs both an editable interface and a cloud client. The toolbar's
    // Share button asks for the client alone, so the two can differ on an interface that cannot be
    // edited.
    context.editable = d.edit.editable;
    context.can_share =
        d.edit.editable && d.share_links.read([](const ShareLinks& s) { return s.client != nullptr; });
    return render_interface_menu(context);
}

// Applies one page command to the edit state and carries out what comes back. The result may ask
// for a page to be selected, for a definition to be stored, or both; with a save, its page is
// selected through AfterSave once the answer is applied. The edit state decides which, so callers
// need not know whether edit mode is on.
void run_page_command(Dashboard& d, const PageCommand& command,
                      const ui::WeakEntity<Dashboard>& self) {
    d.open_menu.reset();
    auto out = apply_page_command(d.edit, command);
    if (out.select_page) d.select_page(std::move(*out.select_page), self);
    if (out.save)
        start_interface_save(d, std::move(out.save->edited),
                             AfterSave::select_page(std::move(out.save->page_id)), self);
}

// A page's actions menu: rename, duplicate, move up or down, delete (asked first).
std::vector<ui::MenuEntry> page_actions_menu(const std::string& page_id, const std::string& name,
                                             std::size_t index, std::size_t last,
                                             const ui::WeakEntity<Dashboard>& self) {
    // Wraps a command that is complete when the menu is built, as for duplicating and moving.
    // Rename and delete do not use it because their command runs only after a dialog.
    auto run = [self](PageCommand command) {
        return [self, command = std::move(command)](ui::Window&) {
            (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                run_page_command(x, command, self);
                c.notify();
            });
        };
    };
    // Builds an entry whose id joins the key and the page id, so "up" on page "p1" becomes
    // "interface-page-up-p1" and entries of different pages stay distinct.
    auto item = [&](std::string key, std::string caption, std::string icon,
                    std::function<void(ui::Window&)> action) {
        ui::MenuEntry e;
        e.id = "interface-page-" + key + "-" + page_id;
        e.caption = std::move(caption);
        e.icon = std::move(icon);
        e.on_select = std::move(action);
        return e;
    };
    std::vector<ui::MenuEntry> menu;
    // The menu is closed in an update of its own, and the dialog opens after that update has
    // returned. The typed name arrives later through a second update, which is why the page id is
    // captured by value.
    menu.push_back(item("rename", "Rename", "pencil", [self, page_id, name](ui::Window& w) {
        (void)self.update([](Dashboard& x, ui::EntityContext& c) {
            x.open_menu.reset();
            c.notify();
        });
        open_name_dialog(w, {"interface-page-rename", "Rename page", "Page name", name},
                         [self, page_id](std::string typed) {
                             (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                                 run_page_command(x, {PageCommand::Rename{page_id, std::move(typed)}},
                                                  self);
                                 c.notify();
                             });
                         });
    }));
    menu.push_back(item("duplicate", "Duplicate", "copy", run({PageCommand::Duplicate{page_id}})));
    // The index and last are positions counted from zero. With three pages last is 2: index 0 gets
    // only "Move down", index 1 gets both, index 2 gets only "Move up". A single page has index 0
    // and last 0 and gets neither.
    if (index > 0)
        menu.push_back(item("up", "Move up", "arrow-up", run({PageCommand::Move{page_id, -1}})));
    if (index < last)
        menu.push_back(item("down", "Move down", "arrow-down", run({PageCommand::Move{page_id, +1}})));
    ui::append_separator(menu);
    // Picking the entry only closes the menu and opens the dialog; the delete command runs from
    // on_confirm, so dismissing the dialog leaves the page alone. The name is used for the
    // question, while the id decides which page goes.
    auto remove = item("delete", "Delete", "trash", [self, page_id, name](ui::Window& w) {
        (void)self.update([](Dashboard& x, ui::EntityContext& c) {
            x.open_menu.reset();
            c.notify();
        });
        ConfirmDialog dialog;
        dialog.message = "Delete " + name + "?";
        dialog.body = "The page and its blocks are deleted.";
        dialog.confirm_label = "Delete";
        dialog.destructive = true;
        dialog.on_confirm = [self, page_id](ui::Window&) {
            (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                run_page_command(x, {PageCommand::Delete{page_id}}, self);
                c.notify();
            });
        };
        (void)open_confirm_dialog(w, std::move(dialog));
    });
    remove.danger = true;
    menu.push_back(std::move(remove));
    return menu;
}

// The button and its menu share one id per page, so opening the actions of one row does not show
// the menu on another. The [=] capture copies the strings behind the reference parameters, which
// matters because the entries are built on a later click, when the caller's strings are gone.
Element page_actions_button(Dashboard& d, const ui::Theme& theme, const std::string& page_id,
                            const std::string& name, std::size_t index, std::size_t last,
                            const ui::WeakEntity<Dashboard>& self) {
    return menu_trigger(
        d, icon_button(theme, "interface-page-actions-" + page_id, "ellipsis", "Page actions"),
        "interface-page-actions-" + page_id,
        [=](Dashboard&) { return page_actions_menu(page_id, name, index, last, self); }, self);
}

// The page list of the page picker: one row per page in page order, the current one checked;
// the row the pointer is over holds its actions button; "Add page" when editable.
Element render_page_bar(Dashboard& d, const ui::Theme& theme,
                        const std::vector<std::pair<std::string, std::string>>& pages,
                        const std::optional<std::string>& current,
                        const ui::WeakEntity<Dashboard>& self) {
    auto list = Element::div()
                    .id("interface-page-menu")
                    .flex_col()
                    .w(px(240))
                    .p(px(4))
                    .gap(px(2))
                    .bg(theme.color("popover"))
                    .border(1, theme.color("border"))
                    .rounded(px(8));
    // The definition must be loaded as well, because the page names may come from the outline
    // alone. The list then still shows names, but offers no page actions and no "Add page".
    const bool editable = d.edit.editable && d.edit.loaded.has_value();
    // Guards the empty list, where size() - 1 would wrap around to a huge unsigned value.
    const std::size_t last = pages.empty() ? 0 : pages.size() - 1;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& [id, name] = pages[i];
        auto row = Element::div()
                       .id("interface-page-" + id)
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .px_(px(8))
                       .py(px(4))
                       .rounded(px(6))
                       .selected(current == id)
                       .bg(d.page_row_hover == i ? theme.color("surface") : ui::Rgba{})
                       .cursor(ui::CursorStyle::Pointer)
                       // The row the pointer last went over keeps its actions button.
                       .on_hover([self, i](bool inside, ui::EventContext&) {
                           // Leaving a row is ignored, so the row's actions button stays while the
                           // pointer travels elsewhere, for instance into the menu opened from it.
                           // The hover moves only when another row is entered.
                           if (!inside) return;
                           (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                               // Without this check, repeated hover events on the same row would
                               // each ask for a redraw.
                               if (x.page_row_hover == i) return;
                               x.page_row_hover = i;
                               c.notify();
                           });
                       })
                       .on_click([self, id](const ui::ClickEvent&, ui::EventContext&) {
                           (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                               // The picker closes on each row click, also on the row already
                               // shown. Selecting a page cancels its reads and computes it anew,
                               // so that is skipped when the page is already current.
                               x.page_picker_open = false;
                               x.page_row_hover.reset();
                               const query::InterfacePage* now = current_page(x.edit);
                               if (now == nullptr || now->id != id) x.select_page(id, self);
                               c.notify();
                           });
                       })
                       .child(Element::icon("check").size(px(14)).opacity(current == id ? 1.f : 0.f))
                       .child(Element::text(name).truncate().grow());
        // The hovered index is compared with this row's position, so at most one row holds the
        // button. An empty hover equals no index, not even 0.
        if (editable && d.page_row_hover == i)
            row.child(page_actions_button(d, theme, id, name, i, last, self));
        list.child(std::move(row));
    }
    if (editable) {
        list.child(Element::div().h(px(1)).w_full().bg(theme.color("border")));
        list.child(button_labeled(theme, "interface-page-add", "Add page")
                       .disabled(d.edit.saving)
                       .on_click(on_dashboard(self, [](Dashboard& x, const auto& s) {
                           // The list is closed here because add_dashboard_page works on the
                           // definition, and the picker would otherwise stay open over the new
                           // page.
                           x.page_picker_open = false;
                           add_dashboard_page(x, s);
                       })));
    }
    return list;
}

// The toolbar's page picker: the current page's name ("Pages" without one) opening the list.
Element render_page_picker(Dashboard& d, const ui::Theme& theme,
                           const std::vector<std::pair<std::string, std::string>>& pages,
                           const std::optional<std::string>& current,
                           const ui::WeakEntity<Dashboard>& self) {
    // An empty current equals no page id, so the default label stays. The same holds when the
    // current id is not in the list.
    std::string label = "Pages";
    for (const auto& [id, name] : pages)
        if (current == id) label = name;
    auto trigger = button_labeled(theme, "interface-page-picker", label)
                       .description("Page: " + label)
                       .on_click(on_dashboard(self, [](Dashboard& x, const auto&) {
                           x.page_picker_open = !x.page_picker_open;
                           x.page_row_hover.reset();
                       }));
    // The list is built only while the picker is open, so a closed picker costs no row elements on
    // a redraw.
    if (d.page_picker_open) trigger.overlay(render_page_bar(d, theme, pages, current, self));
    return trigger;
}

// "All interfaces" and "Recent interfaces", while the dashboard knows its shell.
void shell_buttons(Dashboard& d, Element& bar, const ui::Theme& theme,
                   const ui::WeakEntity<Dashboard>& self) {
    // Both buttons act on the shell, so neither is added once it has been released. The handlers
    // below still go through the weak handle, since the shell may go away between this draw and a
    // click.
    if (!d.shell.upgrade()) return;
    bar.child(icon_button(theme, "interface-back", "arrow-left", "All interfaces")
                  .on_click([shell = d.shell](const ui::ClickEvent&, ui::EventContext&) {
                      (void)shell.update([](Shell& s, ui::EntityContext& c) {
                          open_interfaces_hub(s);
                          c.notify();
                      });
                  }));
    auto recent = menu_trigger(
        d, icon_button(theme, "interface-recent", "history", "Recent interfaces"),
        "interface-recent",
        [](Dashboard& dd) {
            // The handle is upgraded again when the menu opens; if the shell has gone since the
            // button was drawn, the menu simply has no entries.
            auto shell = dd.shell.upgrade();
            if (!shell) return std::vector<ui::MenuEntry>{};
            return shell.read([&](const Shell& s) {
                return build_recent_interfaces_menu(s.recent_interfaces, dd.interface_id, dd.shell);
            });
        },
        self);
    bar.child(std::move(recent));
}

Element render_toolbar(Dashboard& d, const ui::Theme& theme, const ui::WeakEntity<Dashboard>& self) {
    auto bar = Element::div().id("interface-toolbar").flex_row().items_center().gap(px(8));
    // This reference is for building the elements during this call. The click handlers read the
    // state again from the dashboard they are given, since it may have changed by then.
    const auto& e = d.edit;
    shell_buttons(d, bar, theme, self);
    auto add = menu_trigger(
        d,
        button_labeled(theme, "interface-add-block", "Add block").disabled(!e.editable || e.saving),
        "interface-add-block",
        [self](Dashboard&) {
            // Two callbacks are nested here: the outer one builds the entries when the menu opens,
            // the inner one runs when an entry is picked and needs an update of its own.
            return render_add_block_menu([self](const AddBlockPick& pick, ui::Window&) {
                (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                    pick_new_block(x, pick, self);
                    c.notify();
                });
            });
        },
        self);
    bar.child(std::move(add));
    // Edit mode swaps the Edit button for Save and Cancel. Both are disabled while a save is
    // running, so the draft cannot be dropped or sent a second time from here before the answer
    // arrives.
    if (e.editing) {
        bar.child(button_labeled(theme, "interface-save", e.saving ? "Saving\u2026" : "Save")
                      .disabled(e.saving)
                      .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                          save_dashboard_edits(dd, s);
                      })));
        // After leaving edit mode the page is selected again, because its charts and lists were
        // computed for the draft and must now follow the stored definition. Without a current page
        // id the empty string is passed, and select_page falls back to the first page when no page
        // has that id.
        bar.child(button_labeled(theme, "interface-cancel", "Cancel")
                      .disabled(e.saving)
                      .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                          leave_edit_mode(dd.edit);
                          dd.block_editor.reset();
                          dd.select_page(dd.edit.current_page_id.value_or(""), s);
                      })));
    } else {
        bar.child(button_labeled(theme, "interface-edit", "Edit")
                      .disabled(!e.editable || e.saving)
                      .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                          // Entering edit mode can be refused, so the flag is checked again before
                          // the block editor is opened.
                          begin_dashboard_edit(dd);
                          if (dd.edit.editing) open_block_editor(dd, s);
                      })));
    }
    bar.child(icon_button(theme, "interface-refresh", "rotate-cw", "Refresh")
                  .on_click(on_dashboard(self, [](Dashboard& dd, const auto& s) {
                      refresh_dashboard(dd, s);
                  })));
    // The date range button needs a known date field to filter on; until the page's table fields
    // have been read, or when none is a date, it is left out.
    if (d.page_date_field) {
        // With the default prefix this gives "page-filter-range", used both for the button and for
        // its menu slot.
        const std::string id = d.page_filter_form.id_prefix + "-range";
        const query::FilterGroup none;
        const auto range = read_page_date_range(e.page_filter ? e.page_filter->root : none,
                                                d.page_date_field);
        auto trigger = menu_trigger(
            d, button_labeled(theme, id, page_date_range_label(range)), id,
            [self](Dashboard& dd) {
                const query::FilterGroup empty;
                // The range is read again when the menu opens, so the menu reflects the filter at
                // that moment and not the one in effect when the button was drawn.
                const auto now = read_page_date_range(
                    dd.edit.page_filter ? dd.edit.page_filter->root : empty, dd.page_date_field);
                return page_date_range_menu(
                    dd.page_filter_form.id_prefix, now,
                    [self](std::optional<std::string> token, ui::Window&) {
                        (void)self.update([&](Dashboard& x, ui::EntityContext& xc) {
                            x.open_menu.reset();
                            // The field may have been cleared between opening the menu and picking
                            // from it, for example by a change of page, and it is dereferenced
                            // below.
                            if (!x.page_date_field) return;
                            const query::FilterGroup blank;
                            // The whole root of the current page filter goes in and the returned
                            // group becomes the new page filter, so conditions other than the date
                            // range have to pass through with_page_date_range. Without a page
                            // filter an empty group is the start.
                            x.set_page_filter(
                                {with_page_date_range(
                                    x.edit.page_filter ? x.edit.page_filter->root : blank,
                                    *x.page_date_field, token)},
                                self);
                            xc.notify();
                        });
                    });
            },
            self);
        bar.child(std::move(trigger));
    }
    if (auto page_form = render_page_filter_form(d)) bar.child(std::move(*page_form));
    auto actions = menu_trigger(
        d, icon_button(theme, "interface-actions", "ellipsis", "Interface actions"),
        "interface-actions", [self](Dashboard& dd) { return interface_menu_entries(dd, self); },
        self);
    bar.child(std::move(actions));
    // Share links exist only for cloud workspaces.
    const bool can_share = d.share_links.read([](const ShareLinks& s) { return s.client != nullptr; });
    if (can_share) {
        // The panel view is attached as the button's overlay on each draw; the click changes only
        // the state inside ShareLinks, which is redrawn through its own notify.
        auto share = d.share_links;
        bar.child(button_labeled(theme, "interface-share-toggle", "Share")
                      .on_click([share](const ui::ClickEvent&, ui::EventContext& ecx) {
                          auto& executors = ecx.window().app().executors();
                          share.update([&](ShareLinks& s, ui::EntityContext& c) {
                              toggle_share_links(s, share.downgrade(), executors);
                              c.notify();
                          });
                      })
                      .overlay(Element::view(d.share_links)));
    }
    return bar;
}

}  // namespace

// The id is moved into interface_id first, so the share panel is made from the member and not from
// the emptied parameter. This relies on interface_id being declared before share_links in the
// class, since members are initialized in declaration order.
Dashboard::Dashboard(std::string id, SurfaceWorkspace w,
                     std::vector<std::pair<std::string, std::string>> t, ui::WeakEntity<Shell> s)
    : interface_id(std::move(id)),
      workspace(std::move(w)),
      tables(std::move(t)),
      shell(std::move(s)),
      input(make_surface_input("interface-name-input", "Interface name")),
      formula_input(make_surface_input("editor-formula", "SUM({Amount}) / COUNT()")),
      title_input(make_surface_input("editor-title", "Block title")),
      body_input(make_surface_input("editor-text-body", "Text")),
      limit_input(make_surface_input("editor-limit", "20")),
      precision_input(make_surface_input("editor-precision-input", "Auto")),
      currency_input(make_surface_input("editor-currency-input", "USD")),
      label_input(make_surface_input("editor-label", "Metric label")),
      metric_path_input(make_surface_input("editor-metric-path", "/path/to/value")),
      group_path_input(make_surface_input("editor-group-path", "/path/to/value")),
      share_links(ui::make_entity<ShareLinks>(interface_id)) {}

Dashboard::~Dashboard() {
    // The flag is shared, so a chart computation still running can hold it and see the cancel
    // after the dashboard is gone. The pointer is empty when no such flag was ever made.
    if (chart_cancel_) chart_cancel_->store(true);
}

Element Dashboard::render(ui::ViewContext<Dashboard>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // The working copy wins over the loaded definition, so edits show before they are stored; it
    // is null when neither exists. The pointer leads into the edit state and is good for this draw
    // only.
    const query::Interface* shown = edit.working_copy ? &*edit.working_copy
                                                      : (edit.loaded ? &*edit.loaded : nullptr);
    // The outline's name is the stored row's; while editing, the draft's.
    std::string title = edit.working_copy ? edit.working_copy->name
                        : outline         ? outline->name
                        : shown           ? shown->name
                                          : std::string("Interface");
    auto frame = surface_frame("interface-" + interface_id, "layout-dashboard", title, {});
    // A dialog opened from a menu keeps the focus it took.
    if (focus_pending && cx.window().modal_count() == 0) {
        // The request is cleared only when it is carried out. While a dialog is open it stays set,
        // and a later draw without a dialog gives the dashboard the focus.
        focus_pending = false;
        cx.window().focus(focus_handle);
    }
    frame.key_context("InterfaceDashboard")
        .track_focus(focus_handle)
        .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
            if (auto d = self.upgrade()) {
                auto handle = d.read([](const Dashboard& x) { return x.focus_handle; });
                // Focus is taken only when nothing else has it, so a click into the name input or
                // another field does not lose the keyboard to the frame.
                if (!ecx.window().focused().valid()) ecx.window().focus(handle);
            }
        })
        .on_action<zevadev::EditInterface>([self](const auto&, ui::ActionContext&) {
            (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
                // Opening the block editor replaces the previous one, so repeating the action
                // during editing would throw away the block being worked on.
                if (d.edit.editing) return;
                begin_dashboard_edit(d);
                if (d.edit.editing) open_block_editor(d, self);
                c.notify();
            });
        })
        .on_action<zevadev::SaveInterface>([self](const auto&, ui::ActionContext&) {
            (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
                save_dashboard_edits(d, self);
                c.notify();
            });
        })
        .on_action<zevadev::RefreshInterface>([self](const auto&, ui::ActionContext&) {
            (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
                refresh_dashboard(d, self);
                c.notify();
            });
        })
        .on_action<zevadev::CancelInterfaceEdit>([self](const auto&, ui::ActionContext& acx) {
            (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
                // An open page picker is what Escape closes first.
                if (d.page_picker_open) {
                    d.page_picker_open = false;
                    d.page_row_hover.reset();
                    c.notify();
                    return;
                }
                // Each outcome needs its own follow-up. Leaving edit mode does what the toolbar's
                // Cancel does, closing a records view leaves the edit state alone, and an unused
                // action is passed on to outer handlers without a redraw, as nothing changed here.
                switch (cancel_dashboard_action(d.edit)) {
                    case CancelOutcome::LeftEditMode:
                        d.block_editor.reset();
                        d.drag_target.reset();
                        d.select_page(d.edit.current_page_id.value_or(""), self);
                        break;
                    case CancelOutcome::ClosedRecordsView: close_records_view(d); break;
                    case CancelOutcome::NotConsumed: acx.propagate(); return;
                }
                c.notify();
            });
        });
    // A drag released away from every card leaves no hover behind, nor does leaving edit mode.
    (void)end_block_drag(drag_target, cx.window().drag_payload() != nullptr);
    if (!edit.editing) drag_target.reset();
    // With neither an outline nor a definition there is nothing to show, so render ends early: a
    // spinner while no notice exists, otherwise the notice with a Retry that starts the load
    // again.
    if (!outline && !edit.loaded) {
        if (!edit.notice) {
            frame.child(Element::div()
                            .id("interface-loading")
                            .flex_row()
                            .items_center()
                            .gap(px(6))
                            .child(Element::icon("loader").size(px(16)).spin(800))
                            .child(Element::text("Loading interface\u2026")
                                       .id("interface-loading-text")
                                       .text_color(theme.color("muted_text"))));
            return frame;
        }
        frame.child(Element::text(*edit.notice)
                        .id("interface-load-error")
                        .text_color(theme.color("danger")));
        frame.child(button_labeled(theme, "interface-load-retry", "Retry")
                        .on_click(on_dashboard(self, [](Dashboard& d, const auto& s) {
                            load_dashboard(d, s);
                        })));
        return frame;
    }
    // Once an outline or a definition exists, a notice no longer replaces the view; it is added
    // above the content, so a failed save leaves the page usable.
    if (edit.notice)
        frame.child(
            Element::text(*edit.notice).id("interface-error").text_color(theme.color("danger")));

    // The page picker lists the definition's pages in page order, or the outline's names when
    // the definition did not read.
    std::vector<std::pair<std::string, std::string>> pages;  // (id, name)
    if (shown)
        for (const auto* p : pages_in_order(*shown)) pages.emplace_back(p->id, p->name);
    else if (outline)
        for (const auto& p : outline->pages) pages.emplace_back(p.id, p.name);
    // May be null although names are listed, as when only the outline was read. The picker then
    // gets no current page, and the body shows its "no page" text.
    const query::InterfacePage* page = current_page(edit);
    Element tabs = Element::div().flex_row().items_center();
    // The picker is also drawn for a loaded interface without pages, because its list is where
    // "Add page" is offered.
    if (!pages.empty() || edit.loaded)
        tabs.child(render_page_picker(*this, theme, pages,
                                      page != nullptr ? std::optional<std::string>(page->id)
                                                      : std::nullopt,
                                      self));
    // The name input leads the row when there is an interface to name.
    if (edit.loaded)
        tabs = Element::div()
                   .flex_row()
                   .items_center()
                   .gap(px(12))
                   .child(Element::div()
                              .id("interface-name")
                              .w(px(220))
                              .disabled(!edit.editable)
                              // Escape gives the typed name up: the stored one comes back.
                              .on_key_down([self](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
                                  if (e.keystroke.key != "escape") return;
                                  (void)self.update([](Dashboard& d, ui::EntityContext&) {
                                      // The flag must be set before the blur below, since the loss
                                      // of focus is what reads it; in the other order the typed
                                      // name would be handled as a rename.
                                      d.discard_rename = true;
                                  });
                                  ecx.window().blur();
                                  // Keeps the same Escape from travelling on to outer handlers, so
                                  // giving up a typed name does not also cancel something else.
                                  ecx.stop_propagation();
                              })
                              .child(Element::view(input).w_full()))
                   .child(std::move(tabs));
    // The name, the page picker and the toolbar share one row.
    auto row = Element::div().flex_row().items_center().gap(px(12)).child(std::move(tabs.grow()));
    // The toolbar reads and changes the loaded definition, so it is left out when only the outline
    // is known.
    if (edit.loaded) row.child(render_toolbar(*this, theme, self));
    frame.child(std::move(row));
    // The page content, with the block editor beside it while editing.
    auto body = Element::div().id("interface-body").flex_row().gap(px(12)).grow().min_h(px(0));
    // The order of the branches matters. A record explorer page is settled before records_view is
    // looked at, so the records behind a block take the place of a dashboard page's grid but not
    // of an explorer page.
    if (page == nullptr) {
        body.child(Element::text("No dashboard page in this interface")
                       .id("interface-no-page")
                       .text_color(theme.color("muted_text")));
    } else if (page->page_type == query::InterfacePageType::RecordExplorer) {
        // Without an explorer the body stays empty for this draw.
        if (explorer)
            body.child(Element::div().id("interface-explorer").grow().min_h(px(0)).child(
                Element::view(*explorer).grow().h_full()));
    } else if (records_view) {
        body.child(render_records_view(*this, theme, self));
    } else {
        body.child(render_dashboard_grid(*this, theme, self));
        // All three conditions are needed: the draft may exist while its panel is closed, and
        // render_block_editor must not be reached without a draft.
        if (edit.editing && edit.editor_open && block_editor)
            body.child(render_block_editor(*this, theme, self));
    }
    frame.child(std::move(body));
    return frame;
}

// Opening takes two steps: the click fills open_menu with a new menu, and the next render, calling
// this again with the same id, attaches that menu to the trigger. Ids must therefore be unique and
// the same from draw to draw. Filling the slot replaces a menu open under another trigger.
Element menu_trigger(Dashboard& d, Element trigger, std::string id,
                     std::function<std::vector<ui::MenuEntry>(Dashboard&)> entries,
                     const ui::WeakEntity<Dashboard>& self) {
    trigger.on_click([self, id, entries](const ui::ClickEvent&, ui::EventContext& ecx) {
        (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
            // A click on the trigger of the open menu closes it instead of building it afresh.
            if (x.open_menu && x.open_menu->first == id) {
                x.open_menu.reset();
            } else {
                // The entries are made here, from the state at the click. The close callback names
                // its own id, so when "interface-recent" has taken the slot, a late close of
                // "interface-actions" does not remove it.
                auto menu = ui::make_entity<ui::ContextMenu>(id + "-menu", entries(x), [self, id] {
                    (void)self.update([&](Dashboard& y, ui::EntityContext& yc) {
                        y.menu_closed(id);
                        yc.notify();
                    });
                });
                // The focus is moved before the menu goes into open_menu, because the local handle
                // is moved from there and could not be read afterwards.
                ecx.window().focus(
                    menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
                x.open_menu = std::pair{id, std::move(menu)};
            }
            c.notify();
        });
    });
    if (d.open_menu && d.open_menu->first == id) trigger.overlay(Element::view(d.open_menu->second));
    return trigger;
}

}  // namespace zevadev::app
