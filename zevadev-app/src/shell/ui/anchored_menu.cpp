/*
 * Opens one menu at a time by storing it in the shell's `sidebar_menu` with the id of its trigger,
 * then lets that trigger pick it up again when it is drawn. Opening and drawing meet only through
 * that shared field.
 */
#include "shell/ui/anchored_menu.hpp"

#include "shell/shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

void open_anchored_menu(Shell& s, ui::Window& w, const std::string& trigger,
                        std::vector<ui::MenuEntry> entries, std::optional<ui::Point> at,
                        std::optional<std::string> table_id) {
    const std::string menu_id = (at ? "context-menu:" : "dropdown-menu:") + trigger;
    auto menu = ui::make_entity<ui::ContextMenu>(
        menu_id, std::move(entries), [self = s.self, trigger, table_id] {
            (void)self.update([&](Shell& sh, ui::EntityContext& cx) {
                // Opening another trigger's menu replaces the stored one, so a late close of the
                // old menu must leave the newer entry alone.
                if (sh.sidebar_menu && sh.sidebar_menu->trigger_id == trigger)
                    sh.sidebar_menu.reset();
                if (table_id && sh.menu_open_table == table_id) sh.menu_open_table.reset();
                cx.notify();
            });
        });
    // The focus handle is read first because the next statement moves `menu` away.
    w.focus(menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
    s.sidebar_menu = SidebarMenu{trigger, std::move(menu), at};
    s.menu_open_table = std::move(table_id);
}

void attach_open_menu(ui::Element& e, const Shell& shell, const std::string& trigger,
                      ui::OverlayAnchor below) {
    if (!shell.sidebar_menu || shell.sidebar_menu->trigger_id != trigger) return;
    ui::OverlayAnchor anchor = below;
    // A stored point means the menu was opened at the pointer, which overrides the caller's
    // corner.
    if (shell.sidebar_menu->at) {
        anchor.corner = ui::OverlayAnchor::Corner::AtPoint;
        anchor.point = *shell.sidebar_menu->at;
    }
    e.overlay(ui::Element::view(shell.sidebar_menu->menu), anchor);
}

}  // namespace zevadev::app
