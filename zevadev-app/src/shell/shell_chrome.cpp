// The window's chrome around the centre: the top bar, the tab strip with its drag-to-reorder
// and drag preview, and the status bar with the table switcher.
#include <algorithm>

#include "help_actions.hpp"
#include "shell/grid_slot.hpp"
#include "shell/shell.hpp"
#include "shell/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
namespace tm = desktop_runtime::telemetry;

// The button comes back without a click handler or tooltip, which callers chain on. The selected
// flag drives three things together: the element's selected state, the icon colour and the
// background.
Element nav_icon_button(const ui::Theme& theme, std::string id, std::string icon, bool selected) {
    auto b =
        Element::div()
            .id(std::move(id))
            .flex_row()
            .items_center()
            .justify_center()
            .size(px(28))
            .flex_none()
            .rounded(px(6))
            .cursor(ui::CursorStyle::Pointer)
            .selected(selected)
            .child(Element::icon(std::move(icon))
                       .size(px(16))
                       .text_color(selected ? theme.color("text") : theme.color("muted_text")));
    if (selected) b.bg(theme.color("surface"));
    return b;
}

// Read afresh on each render of the top bar, so the star button disappears at the first redraw
// after the prompt reaches Done.
bool star_done() { return tm::star_prompt().state().prompt == tm::StarState::Prompt::Done; }

// The floating card that follows the pointer while a reorderable item is dragged.
class Lifted {
public:
    // The card owns copies of its label and icon, so it does not depend on the item it was made
    // from, which may be rebuilt by redraws during the drag.
    Lifted(std::string label, ui::Size size, std::optional<std::string> icon)
        : label_(std::move(label)), size_(size), icon_(std::move(icon)) {}

    Element render(ui::ViewContext<Lifted>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto card = Element::div()
                        .id("drag-preview")
                        .flex_row()
                        .items_center()
                        .gap(px(6))
                        .w(px(size_.width))
                        .h(px(size_.height))
                        .p(rems(0.5))
                        .rounded(rems(0.375))
                        .bg(theme.color("popover"))
                        .border(1, theme.color("border"))
                        .shadow({ui::Shadow{ui::rgb(0, 0, 0, 0.1f), {0, 1}, 3, 0},
                                 ui::Shadow{ui::rgb(0, 0, 0, 0.1f), {0, 1}, 2, -1}});
        // Without an icon the card holds the label alone. The label is cut short when it does not
        // fit the fixed width.
        if (icon_) card.child(Element::icon(*icon_).size(px(14)));
        card.child(Element::text(label_).truncate());
        return card;
    }

private:
    std::string label_;
    ui::Size size_;
    std::optional<std::string> icon_;
};

// Makes `item` a reorderable item of `list` at `index`: dragging it shows a Lifted card, and
// while a drag of the same list passes over the item, `move(from, index)` runs on the shell;
// when it moved, the drag goes on from the item's place.
Element reorderable(Element item, std::string list, std::size_t index, std::string label,
                    std::optional<std::string> icon, ui::Size preview, ui::WeakEntity<Shell> self,
                    ui::Window* window,
                    std::function<bool(Shell&, std::size_t, std::size_t)> move) {
    item.cursor(ui::CursorStyle::Grab);
    // This runs when a drag of the item begins and returns two things: the payload that hover
    // handlers read, and the card to draw. The callback is given no event context, which is why
    // the window pointer has to be captured.
    item.on_drag<ReorderDrag>([self, window, list, index, label, icon, preview] {
        // The position sits behind a shared pointer because hover handlers see the payload as
        // const. They can still write the item's new place through the pointer, and each later
        // handler then reads it.
        ReorderDrag drag{list, std::make_shared<std::size_t>(index)};
        update_shell_weak(self, *window, [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // An open context menu is closed as the drag starts. Setting list_drag also makes
            // list_focus_row ignore hovering until the button is released.
            s.open_context_menu.reset();
            s.list_drag = std::pair{list, index};
            c.notify();
        });
        return std::pair<ReorderDrag, ui::AnyView>{
            drag, ui::AnyView(ui::make_entity<Lifted>(label, preview, icon))};
    });
    // `move` is moved into this closure, so it must not be used again further down. The drag
    // callback above does not need it.
    item.on_hover([self, list, index, move = std::move(move)](bool entered, ui::EventContext& ecx) {
        if (!entered) return;
        // The payload is null when nothing is being dragged. The pointer form of any_cast returns
        // null for a payload of another type instead of throwing, so drags of other kinds end at
        // the test below.
        const std::any* payload = ecx.window().drag_payload();
        const auto* drag = payload ? std::any_cast<ReorderDrag>(payload) : nullptr;
        // Items of another list never take part in this list's reorder.
        if (!drag || drag->list != list || !drag->index || *drag->index == index) return;
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // The stored position changes only after a successful move, so a refused move leaves
            // it at the item's true place. Dragging item 0 over item 2 calls move(0, 2) and stores
            // 2; passing over item 1 next calls move(2, 1) and stores 1. Without the update the
            // second call would start from 0 and move the wrong item.
            if (!move(s, *drag->index, index)) return;
            *drag->index = index;
            c.notify();
        });
    });
    return item;
}

}  // namespace

Element render_top_bar(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Builds a button for one surface. It is lit while that surface is active, and its click calls
    // toggle_surface, the same step the keyboard action takes, so both routes behave alike. The
    // outer lambda may capture by reference because it is used only during this render; the click
    // handler outlives it and copies code.
    auto surface_button = [&](std::uint8_t code, std::string id, std::string icon,
                              std::string action) {
        return nav_icon_button(theme, std::move(id), std::move(icon), shell.active_surface == code)
            .tooltip_action(std::string(surface_label(code)), std::move(action))
            .on_click(
                on_shell_click(self, [code](Shell& s, ui::Window&) { s.toggle_surface(code); }));
    };
    auto nav = Element::div().flex_row().items_center().gap(px(4));
    // Flips the same sidebar_visible flag as the ToggleSidebar action, and the button's lit state
    // is read from that flag.
    nav.child(nav_icon_button(theme, "sidebar", "panel-left", shell.sidebar_visible)
                  .tooltip("Tables")
                  .on_click(on_shell_click(self, [](Shell& s, ui::Window&) {
                      s.sidebar_visible = !s.sidebar_visible;
                  })));
    nav.child(
        surface_button(kEnrichmentsSurface, "enrichments", "layers", "zevadev::ToggleEnrichments"));
    nav.child(surface_button(kIntegrationsSurface, "integrations", "plug",
                             "zevadev::ToggleIntegrations"));
    nav.child(surface_button(kInterfacesSurface, "interfaces", "layout-dashboard",
                             "zevadev::ToggleInterfaces"));

    auto actions = Element::div().flex_row().items_center().gap(px(4));
    // The button is left out completely once the prompt is done, so the remaining actions close
    // up.
    if (!star_done())
        actions.child(nav_icon_button(theme, "star-on-github", "star", false)
                          .tooltip("Star Zevadev on GitHub")
                          .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                              // The click is recorded before the browser opens. The empty shell
                              // update after it exists only for its redraw, which makes this
                              // function ask star_done again and drop the button if the prompt is
                              // now done.
                              tm::record_star_prompt_action(tm::StarSurface::TitleBar);
                              ecx.window().app().platform().open_url(kRepositoryUrl);
                              update_shell_weak(
                                  self, ecx.window(),
                                  [](Shell&, ui::Window&, ui::EntityContext& c) { c.notify(); });
                          }));
    actions.child(surface_button(kVersionControlSurface, "version-control", "git-branch",
                                 "zevadev::ToggleVersionControl"));
    // The tooltip names what a click will do, so its text is chosen from the panel's present
    // state. The click flips the same flag as the ToggleAgent action.
    actions.child(
        nav_icon_button(theme, "agent", "message-square", shell.agent_panel_open)
            .tooltip_action(shell.agent_panel_open ? "Hide agent panel" : "Show agent panel",
                            "zevadev::ToggleAgent")
            .on_click(on_shell_click(
                self, [](Shell& s, ui::Window&) { s.agent_panel_open = !s.agent_panel_open; })));
    actions.child(
        surface_button(kSettingsSurface, "settings", "settings", "zevadev::ToggleSettings"));

    // The growing empty element between the two groups takes up the spare width, which pushes the
    // actions to the right edge.
    return Element::div()
        .id("top-bar")
        .flex_row()
        .items_center()
        .h(px(40))
        .px_(px(8))
        .w_full()
        .flex_none()
        .border_b(1, theme.color("border"))
        .child(std::move(nav))
        .child(Element::div().grow())
        .child(std::move(actions));
}

Element render_tab_strip(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Kept as a pointer for reorderable, whose drag callback receives no context from which to
    // take the window.
    ui::Window* window = &cx.window();
    auto tabs = Element::div().id("tabs").flex_row().items_center().gap(px(2)).h_full();
    // The loop index into these keys is also each tab's reorder index, so move_tab receives
    // positions in this same order. Tables and other surfaces share one strip, and a tab can be
    // dragged past one of the other kind.
    const auto keys = shell.ordered_tab_keys();
    // This may be null, so it is tested before its id is compared below.
    const auto* active_table = shell.active_table_entry();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TabKey& key = keys[i];
        std::string label, icon;
        bool active = false;
        if (key.is_table()) {
            // A table key carries only an id, so the name and the fork flag are read from the
            // workspace's list. The rule is that a table key names a table present in that list.
            const auto& list = shell.open_workspace->tables;
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& t) { return t.id == key.table_id; });
            label = it->name;
            // A fork borrows the version control surface's icon, which sets it apart from an
            // ordinary table in the strip.
            icon = it->is_fork ? std::string(surface_icon(kVersionControlSurface)) : "table";
            // A table tab is lit only when its table is the active one and the table surface is
            // showing. With settings open, the settings tab is lit and the active table's tab is
            // not, although that table stays active.
            active = shell.active_surface == kTableSurface && active_table &&
                     active_table->id == key.table_id;
        } else {
            label = std::string(surface_label(key.surface));
            icon = std::string(surface_icon(key.surface));
            active = shell.active_surface == key.surface;
        }
        auto close = Element::div()
                         .id("tab-close")
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .size(px(18))
                         .rounded(px(4))
                         .cursor(ui::CursorStyle::Pointer)
                         .tooltip("Close " + label)
                         .child(Element::icon("x").size(px(12)))
                         .on_click([self, key](const ui::ClickEvent&, ui::EventContext& ecx) {
                             // The close button lies inside the tab, whose own click handler
                             // activates it. Stopping the event here keeps one click from closing
                             // the tab and then activating the same key.
                             ecx.stop_propagation();
                             update_shell_weak(self, ecx.window(),
                                               [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                                   // The tab is closed by its key, not by its position,
                                                   // because positions shift when tabs are moved or
                                                   // closed.
                                                   s.close_tab_key(key, w.app());
                                                   c.notify();
                                               });
                         });
        auto tab = Element::div()
                       .id(ui::ElementId("tab", static_cast<std::int64_t>(i)))
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .h(rems(2.75))
                       .max_w(rems(13))
                       .px_(px(10))
                       .selected(active)
                       .child(Element::icon(icon).size(px(14)))
                       .child(Element::text(label).truncate().grow())
                       .child(std::move(close))
                       .on_click([self, key](const ui::ClickEvent&, ui::EventContext& ecx) {
                           update_shell_weak(self, ecx.window(),
                                             [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                                 s.activate_tab(key, w.app());
                                                 c.notify();
                                             });
                       });
        // Styling has to be finished here, because the tab is moved into reorderable on the next
        // statement.
        if (active) tab.bg(theme.color("surface")).font_weight(500);
        // The list name \"tabs\" ties these items together: a payload with another list name is
        // ignored on hover. move_tab's answer decides whether the drag's stored position advances
        // and the strip redraws.
        tabs.child(reorderable(
            std::move(tab), "tabs", i, label, icon, {160, 32}, self, window,
            [](Shell& s, std::size_t from, std::size_t to) { return s.move_tab(from, to); }));
    }
    return Element::div()
        .id("tab-strip")
        .flex_row()
        .items_center()
        .h(rems(2.75))
        .px_(rems(0.75))
        .w_full()
        .flex_none()
        .border_b(1, theme.color("border"))
        .child(std::move(tabs));
}

// ---------------------------------------------------------------------------------------------
// Status bar

namespace {

// Rows of a list register here: hovering one focuses it (outside a drag).
Element list_focus_row(Element row, std::string list, std::size_t position,
                       ui::WeakEntity<Shell> self) {
    // Only entering is handled here. Leaving a row does not clear the focus; that is left to the
    // container, so the highlight passes from one row to the next without a gap.
    row.on_hover([self, list, position](bool entered, ui::EventContext& ecx) {
        if (!entered) return;
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // During a reorder the pointer crosses many rows, and none of them should take the
            // focus.
            if (s.list_drag) return;
            ListFocus f{list, position};
            // Entering the row that already has the focus changes nothing, so no redraw is
            // requested.
            if (s.list_focus == f) return;
            s.list_focus = std::move(f);
            c.notify();
        });
    });
    return row;
}

// The list's container: leaving it or scrolling over it drops its own focus, not another's.
Element list_focus_container(Element container, std::string list, ui::WeakEntity<Shell> self) {
    // One closure serves both leaving and scrolling; each handler below keeps its own copy.
    auto clear = [self, list](ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // A row of another list may already have taken the focus when this container is left.
            // Comparing the list id keeps that newer focus in place.
            if (!s.list_focus || s.list_focus->list_id != list) return;
            s.list_focus.reset();
            c.notify();
        });
    };
    container.on_hover([clear](bool entered, ui::EventContext& ecx) {
        if (!entered) clear(ecx);
    });
    // Focus is stored as a row position, and scrolling slides the rows under a still pointer, so
    // the stored position may no longer be the row being pointed at.
    container.on_scroll_wheel(
        [clear](const ui::ScrollWheelEvent&, ui::EventContext& ecx) { clear(ecx); });
    return container;
}

Element render_table_switcher(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Needs an open workspace. The only caller renders the switcher inside its active-table
    // branch, while table_switcher_open is set.
    const auto& tables = shell.open_workspace->tables;
    const std::size_t active = shell.active_table;
    std::optional<std::size_t> focused;
    // The same list name must be used here, for each row and for the container. If one differed,
    // rows would not light up or the focus would not be cleared.
    if (shell.list_focus && shell.list_focus->list_id == "status-tables")
        focused = shell.list_focus->row;
    auto& scroll = cx.element_state<ui::ScrollHandle>("status-table-scroll",
                                                      [] { return ui::ScrollHandle::make(); });
    auto list = Element::div()
                    .id("status-table-list")
                    .flex_col()
                    .max_h(px(280))
                    .overflow_y_scroll()
                    .track_scroll(scroll);
    // The index i serves as the option's element id, its focus position and the argument to
    // select_table, so all of them follow the order of the workspace's tables.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const bool is_active = i == active;
        auto option =
            Element::div()
                .id(ui::ElementId("status-table-option", static_cast<std::int64_t>(i)))
                .flex_row()
                .items_center()
                .gap(px(6))
                .w_full()
                .h(px(28))
                .flex_none()
                .px_(rems(0.5))
                .rounded(rems(0.375))
                .cursor(ui::CursorStyle::Pointer)
                .selected(is_active)
                .child(Element::icon("table-2").size(px(14)))
                .child(Element::text(tables[i].name).text_size(rems(0.875)).grow().truncate());
        if (is_active) option.child(Element::icon("check").size(px(14)));
        // An empty optional never equals i, so without a focus no row matches. Focus outranks the
        // active mark: with table 0 active and row 2 hovered, row 2 gets the full surface colour
        // and row 0 the same colour at 60 percent. Hovering row 0 gives it the full colour.
        if (focused == i) {
            option.bg(theme.color("surface"));
        } else if (is_active) {
            option.bg(theme.color("surface").with_alpha(0.6f));
        }
        option.on_click([self, i, is_active](const ui::ClickEvent&, ui::EventContext& ecx) {
            update_shell_weak(self, ecx.window(),
                              [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  // The menu closes before the test for the active table, so
                                  // choosing the current table simply dismisses the menu without
                                  // selecting it again.
                                  s.table_switcher_open = false;
                                  c.notify();
                                  if (is_active) return;
                                  // A choice made by hand drops any pending table id before the
                                  // new table is selected.
                                  s.pending_table_id.reset();
                                  s.select_table(i, w.app());
                              });
        });
        // The row's hover handler is added last, after styling and the click handler, because the
        // option is moved away here.
        list.child(list_focus_row(std::move(option), "status-tables", i, self));
    }
    auto box = Element::div()
                   .flex_col()
                   .w(px(256))
                   .p(px(6))
                   .font_weight(400)
                   .rounded(px(8))
                   .bg(theme.color("popover"))
                   .border(1, theme.color("border"))
                   .child(std::move(list));
    // The popover uses the focus handle that the status bar's trigger focuses on opening. Its
    // closing callback gets no event context, so it updates the shell through the weak handle
    // directly and discards the result.
    return ui::popover("status-table-menu",
                       list_focus_container(std::move(box), "status-tables", self),
                       shell.table_switcher_focus, [self] {
                           (void)self.update([](Shell& s, ui::EntityContext& c) {
                               s.table_switcher_open = false;
                               c.notify();
                           });
                       });
}

Element divider(const ui::Theme& theme) {
    return Element::div().w(px(1)).h(rems(0.75)).bg(theme.color("border"));
}

}  // namespace

Element render_status_bar(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Items are gathered first and joined at the end, because most of them are conditional and
    // dividers should stand only between those that are really there.
    std::vector<Element> left, right;

    // With no workspace open the item stays in place under a general label, so the left group is
    // never empty.
    const std::string workspace_label =
        shell.open_workspace ? shell.open_workspace->name : std::string("Workspace");
    left.push_back(Element::div()
                       .id("status-workspace")
                       .flex_row()
                       .items_center()
                       .gap(px(4))
                       .tooltip("Workspace: " + workspace_label)
                       .child(Element::icon("database").size(px(12)))
                       .child(Element::text(workspace_label)));

    // Without an active table there is no trigger, and so no switcher either, even if its open
    // flag is still set.
    if (const auto* t = shell.active_table_entry()) {
        auto trigger = Element::div()
                           .id("status-table")
                           .flex_row()
                           .items_center()
                           .gap(px(4))
                           .px_(px(4))
                           .rounded(px(4))
                           .cursor(ui::CursorStyle::Pointer)
                           .selected(shell.table_switcher_open)
                           .tooltip("Table: " + t->name)
                           .child(Element::icon("table-2").size(px(12)))
                           .child(Element::text(t->name))
                           .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                               // The flag is flipped first and then read: focus moves to the
                               // switcher only on opening, not on the click that closes it.
                               s.table_switcher_open = !s.table_switcher_open;
                               if (s.table_switcher_open) w.focus(s.table_switcher_focus);
                           }));
        // The menu is rebuilt on each render while the flag is set and hangs on the trigger as an
        // overlay. Clearing the flag and redrawing is all it takes to remove it.
        if (shell.table_switcher_open) {
            trigger.bg(theme.color("surface"));
            trigger.overlay(render_table_switcher(shell, cx));
        }
        left.push_back(std::move(trigger));
    }

    if (shell.active_surface == kInterfacesSurface) {
        // Dashboard names arrive with the interfaces views; the hub is all this build shows.
        left.push_back(Element::div()
                           .id("status-interfaces")
                           .flex_row()
                           .items_center()
                           .gap(px(4))
                           .cursor(ui::CursorStyle::Pointer)
                           .child(Element::icon("layout-dashboard").size(px(12)))
                           .child(Element::text("Interfaces"))
                           .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                               // An open dashboard is dropped before the tab is activated, so the
                               // click leads to the hub and not back to that dashboard.
                               s.open_dashboard.reset();
                               s.activate_tab(TabKey::of_surface(kInterfacesSurface), w.app());
                           })));
    }

    // Both counts must be known, since the text sets the rows in the view against those in the
    // table: 25 of 300 reads \"25 / 300 rows\". The item also stays on surfaces such as settings
    // and is hidden only on version control.
    if (shell.open_workspace && shell.active_surface != kVersionControlSurface &&
        shell.view_row_count && shell.table_row_count)
        left.push_back(status_text_item(
            "status-rows", format_count_grouped(*shell.view_row_count) + " / " +
                               format_count_grouped(*shell.table_row_count) + " rows"));

    // The selection is shown only beside the table it belongs to, and an empty result from
    // grid_selection_text adds no item.
    if (shell.active_surface == kTableSurface)
        if (auto selected = grid_selection_text(shell))
            left.push_back(status_text_item("status-selection", std::move(*selected)));

    using U = UpdateStatus;
    // At most one update item appears, as the branches exclude each other. Kinds without a branch
    // here show nothing.
    const auto& u = shell.update_status;
    if (u.kind == U::Downloading) {
        right.push_back(
            status_text_item("status-update-progress",
                             "Downloading update\u2026 " + std::to_string(u.percent) + "%"));
    } else if (u.kind == U::Available) {
        right.push_back(
            button_labeled(theme, "status-update-download", "Update available \u00b7 Download")
                .tooltip("Download Zevadev " + u.version + " and run it to update")
                .on_click([url = u.text](const ui::ClickEvent&, ui::EventContext& ecx) {
                    // In the Available state the status text holds the download address. It is
                    // copied into the handler, so a later status change cannot alter it under a
                    // button already drawn. An empty address makes the click do nothing.
                    if (!url.empty()) ecx.window().app().platform().open_url(url);
                }));
    } else if (u.kind == U::Unavailable && u.text == "Move Zevadev to Applications to update") {
        // This state is recognised by its exact wording, so changing the message where it is set,
        // without changing the comparison, would make the item vanish. Other reasons for being
        // unavailable are not shown in the bar.
        right.push_back(status_text_item("status-update-move", u.text));
    }

    // The notice doubles as a link: clicking it activates the version control tab. The click does
    // not clear the notice.
    if (shell.commit_notice)
        right.push_back(small_text_button(theme, "status-commit", *shell.commit_notice)
                            .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                s.activate_tab(TabKey::of_surface(kVersionControlSurface), w.app());
                            })));

    // The zero minimum width lets this group shrink below the width of its contents when the
    // window is narrow.
    auto left_group = Element::div().flex_row().items_center().gap(px(8)).min_w(px(0));
    for (std::size_t i = 0; i < left.size(); ++i) {
        // A divider goes before each item but the first, so three items get two dividers and a
        // single item gets none.
        if (i > 0) left_group.child(divider(theme));
        left_group.child(std::move(left[i]));
    }
    auto right_group = Element::div().flex_row().items_center().gap(px(8));
    // The right group relies on its gap alone and has no dividers. Its elements are moved out, so
    // the vector must not be read afterwards.
    for (auto& e : right) right_group.child(std::move(e));
    return Element::div()
        .id("status-bar")
        .flex_row()
        .items_center()
        .justify_between()
        .h(px(26))
        .px_(px(10))
        .w_full()
        .flex_none()
        .border(1, theme.color("border"))
        .text_color(theme.color("muted_text"))
        .child(std::move(left_group))
        .child(std::move(right_group));
}

}  // namespace zevadev::app
