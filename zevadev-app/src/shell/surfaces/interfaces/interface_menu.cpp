/*
 * Builds the entries of the interface actions menu from one context, and makes and copies an
 * interface's link. Rename and share run the context's own callbacks, while duplicate, copy link
 * and delete go through its single dashboard callback with an action value. The flags decide which
 * entries exist at all.
 */
#include "shell/surfaces/interfaces/interface_menu.hpp"

#include <utility>

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

std::vector<ui::MenuEntry> render_interface_menu(const InterfaceMenuContext& context) {
    std::vector<ui::MenuEntry> menu;
    auto item = [](std::string id, std::string caption, std::string icon,
                   std::function<void(ui::Window&)> run) {
        ui::MenuEntry e;
        e.id = std::move(id);
        e.caption = std::move(caption);
        e.icon = std::move(icon);
        // An entry whose callback was left unset stays in the menu and does nothing when chosen.
        e.on_select = [run = std::move(run)](ui::Window& w) {
            if (run) run(w);
        };
        return e;
    };
    // The callback is copied into each entry, so an entry can run after the context it was built
    // from is gone.
    auto on_dashboard = [dispatch = context.dashboard](InterfaceMenuAction action) {
        return [dispatch, action](ui::Window& w) {
            if (dispatch) dispatch(action, w);
        };
    };
    if (context.editable) {
        menu.push_back(item("interface-rename", "Rename", "pencil", context.rename));
        menu.push_back(item("interface-duplicate", "Duplicate", "copy",
                            on_dashboard(InterfaceMenuAction::Duplicate)));
    }
    menu.push_back(item("interface-copy-link", "Copy link", "link-2",
                        on_dashboard(InterfaceMenuAction::CopyLink)));
    if (context.can_share) {
        // Separators are added only together with the group below them: with both flags false the
        // menu is "Copy link" alone, with no stray line.
        ui::append_separator(menu);
        menu.push_back(item("interface-share", "Share\u2026", "share-2", context.share));
    }
    if (context.editable) {
        ui::append_separator(menu);
        auto remove = item("interface-delete", "Delete", "trash",
                           on_dashboard(InterfaceMenuAction::Delete));
        remove.danger = true;
        menu.push_back(std::move(remove));
    }
    return menu;
}

std::string interface_link(std::string_view interface_id) {
    return "zevadev://interface/" + std::string(interface_id);
}

void copy_interface_link(ui::Window& window, std::string_view interface_id) {
    window.app().platform().write_clipboard(interface_link(interface_id));
}

}  // namespace zevadev::app
