/*
 * Turns lists of labelled actions into menus hung from a trigger element. `select` draws its own
 * trigger and passes it to `dropdown`, which wires the click to `open_anchored_menu` and attaches
 * the menu when the shell holds one for that trigger id. The id is the link between the click and
 * later drawings, so it has to stay the same from one drawing to the next.
 */
#include "shell/ui/controls.hpp"

#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/ui/anchored_menu.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app::controls {

namespace {

std::vector<ui::MenuEntry> menu_entries(const ui::WeakEntity<Shell>& self,
                                        std::vector<DropdownItem> items) {
    // `checked` is set on the entries only if at least one item is checked; then unchecked items
    // carry an explicit false, otherwise the field stays at its default.
    bool any_checked = false;
    for (const auto& item : items) any_checked = any_checked || item.checked;
    std::vector<ui::MenuEntry> entries;
    for (auto& item : items) {
        ui::MenuEntry e;
        e.id = std::move(item.id);
        e.caption = std::move(item.label);
        e.icon = std::move(item.icon);
        if (any_checked) e.checked = item.checked;
        // The entry may be picked long after this call, so it owns its action and holds the shell
        // weakly. An item with an empty action does nothing.
        e.on_select = [self, action = std::move(item.action)](ui::Window& w) {
            if (!action) return;
            update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
                action(s, win);
                cx.notify();
            });
        };
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

ui::Element dropdown(const Shell& shell, ui::Element trigger, const std::string& trigger_id,
                     double menu_width, std::vector<DropdownItem> items) {
    // The click handler can run many times, so the items are kept whole and `menu_entries` takes a
    // copy to move from at each opening.
    auto shared = std::make_shared<std::vector<DropdownItem>>(std::move(items));
    trigger.id(ui::ElementId(trigger_id))
        .cursor(ui::CursorStyle::Pointer)
        .on_click(
            on_shell_click(shell.self, [trigger_id, shared, menu_width](Shell& s, ui::Window& w) {
                if (s.sidebar_menu && s.sidebar_menu->trigger_id == trigger_id) {
                    s.sidebar_menu.reset();  // the trigger's second click closes its menu
                    return;
                }
                open_anchored_menu(s, w, trigger_id, menu_entries(s.self, *shared), std::nullopt);
                // `open_anchored_menu` has just filled `sidebar_menu`, so it can be dereferenced
                // here.
                s.sidebar_menu->menu.update(
                    [&](ui::ContextMenu& m, ui::EntityContext&) { m.set_min_width(menu_width); });
            }));
    attach_open_menu(trigger, shell, trigger_id);
    return trigger;
}

ui::Element select(const Shell& shell, const ui::Theme& theme, const std::string& id,
                   std::vector<SelectChoice> choices, std::size_t selected, bool disabled,
                   double min_menu_width) {
    auto trigger = ui::Element::div()
                       .flex_row()
                       .items_center()
                       .gap(ui::px(6))
                       .px_(ui::px(10))
                       .h(ui::px(32))
                       .rounded(ui::px(6))
                       .border(1, theme.color("border"))
                       .disabled(disabled);
    // An index past the choices, such as 3 for three choices, means none is selected: an empty
    // filler keeps the chevron at the right end.
    if (selected < choices.size()) {
        if (!choices[selected].icon.empty())
            trigger.child(ui::Element::icon(choices[selected].icon).size(ui::px(14)));
        trigger.child(ui::Element::text(choices[selected].label).truncate().grow());
    } else {
        trigger.child(ui::Element::div().grow());
    }
    trigger.child(ui::Element::icon("chevron-down").size(ui::px(14)));
    // Returning before `dropdown` leaves the trigger without a click handler or menu, so it must
    // be given its id here.
    if (disabled) {
        trigger.id(ui::ElementId(id)).opacity(0.5f);
        return trigger;
    }
    std::vector<DropdownItem> items;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Labels and icons can be moved out now because the trigger has already been built from
        // them. With the id "sort" the rows become "sort-0", "sort-1" and so on.
        items.push_back({id + "-" + std::to_string(i), std::move(choices[i].label), i == selected,
                         std::move(choices[i].action), std::move(choices[i].icon)});
    }
    return dropdown(shell, std::move(trigger), id, min_menu_width, std::move(items));
}

}  // namespace zevadev::app::controls
