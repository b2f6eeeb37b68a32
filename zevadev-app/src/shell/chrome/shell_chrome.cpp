// The window's chrome around the centre: the top bar and the tab strip with its drag-to-reorder
// and drag preview. The status bar is in status/.
#include <algorithm>

#include "help_actions.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/ui/sortable_row.hpp"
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

// The shared shape of the top bar's buttons: a 28 px square around a 16 px icon. Tooltip and click
// handler are left to the caller, which chains them onto the returned element.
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

// Asked again at each render of the top bar, so the star button goes once the prompt's state is
// Done and the bar is drawn anew.
bool star_done() { return tm::star_prompt().state().prompt == tm::StarState::Prompt::Done; }

}  // namespace

// Builds the bar from the shell's current state on each render. The handlers hold only a weak
// handle to the shell, because the elements they belong to do not own it.
Element render_top_bar(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Makes a button that is lit while its surface is in front and toggles that surface on click.
    // The references it captures are used only while the bar is being built; the click handler
    // itself keeps just the weak handle and a copy of the code.
    auto surface_button = [&](std::uint8_t code, std::string id, std::string icon,
                              std::string action) {
        return nav_icon_button(theme, std::move(id), std::move(icon), shell.active_surface == code)
            .tooltip_action(std::string(surface_label(code)), std::move(action))
            .on_click(
                on_shell_click(self, [code](Shell& s, ui::Window&) { s.toggle_surface(code); }));
    };
    auto nav = Element::div().flex_row().items_center().gap(px(4));
    // The sidebar is not a surface: it has its own flag and stays as it is whichever surface is in
    // front.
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
    if (!star_done())
        actions.child(nav_icon_button(theme, "star-on-github", "star", false)
                          .tooltip("Star Zevadev on GitHub")
                          .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                              tm::record_star_prompt_action(tm::StarSurface::TitleBar);
                              ecx.window().app().platform().open_url(kRepositoryUrl);
                              // No field of the shell changes here. The notification alone asks
                              // for a new drawing, in which star_done() is read again.
                              update_shell_weak(
                                  self, ecx.window(),
                                  [](Shell&, ui::Window&, ui::EntityContext& c) { c.notify(); });
                          }));
    actions.child(surface_button(kVersionControlSurface, "version-control", "git-branch",
                                 "zevadev::ToggleVersionControl"));
    // The agent panel also has a flag of its own, so it can be open beside any surface. The
    // tooltip names what the next click does, as of this render.
    actions.child(
        nav_icon_button(theme, "agent", "message-square", shell.agent_panel_open)
            .tooltip_action(shell.agent_panel_open ? "Hide agent panel" : "Show agent panel",
                            "zevadev::ToggleAgent")
            .on_click(on_shell_click(
                self, [](Shell& s, ui::Window&) { s.agent_panel_open = !s.agent_panel_open; })));
    actions.child(
        surface_button(kSettingsSurface, "settings", "settings", "zevadev::ToggleSettings"));

    // The empty growing element between the two groups takes up the free width, which keeps the
    // navigation at the left edge and the actions at the right.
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

// Draws one tab for each key of ordered_tab_keys(), in that order. A tab's position in this list
// is also what a drag reports, so the strip and Shell::move_tab must work from the same list.
Element render_tab_strip(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    ui::Window* window = &cx.window();
    auto tabs = Element::div().id("tabs").flex_row().items_center().gap(px(2)).h_full();
    const auto keys = shell.ordered_tab_keys();
    const auto* active_table = shell.active_table_entry();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TabKey& key = keys[i];
        std::string label, icon;
        bool active = false;
        if (key.is_table()) {
            // The search always finds its table: ordered_tab_keys() makes table keys only from the
            // ids of the open workspace's list, and none without a workspace. That is why neither
            // the workspace nor the iterator is checked.
            const auto& list = shell.open_workspace->tables;
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& t) { return t.id == key.table_id; });
            label = it->name;
            icon = it->is_fork ? std::string(surface_icon(kVersionControlSurface)) : "table";
            // A table's tab is lit only while the table surface is in front. With Settings in
            // front, the Settings tab is lit and the active table's tab is not, though that table
            // stays the active one.
            active = shell.active_surface == kTableSurface && active_table &&
                     active_table->id == key.table_id;
        } else {
            label = std::string(surface_label(key.surface));
            icon = std::string(surface_icon(key.surface));
            active = shell.active_surface == key.surface;
        }
        // The close and select handlers each keep a copy of the key, since the list it comes from
        // ends with this render.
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
                             // The close button lies inside the tab, whose own click activates it.
                             // If the click went on, activate_tab would put a surface just closed
                             // straight back into the strip.
                             ecx.stop_propagation();
                             update_shell_weak(self, ecx.window(),
                                               [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                                   s.close_tab_key(key, w.app());
                                                   c.notify();
                                               });
                         });
        // The id is the position, not the tab: after a reorder, "tab" 0 belongs to whichever tab
        // now comes first.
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
        if (active) tab.bg(theme.color("surface")).font_weight(500);
        // The callback gets positions in the displayed order and returns whether the order
        // changed; a drop on the tab's own place gives false.
        tabs.child(sortable_row(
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

}  // namespace zevadev::app
