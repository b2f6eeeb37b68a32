/*
 * Keeps the recent interfaces newest first and turns them into a menu. Publishing the title of the
 * open interface is what moves it to the front of the shell's list. The menu's handlers hold the
 * shell weakly and act on it only when an entry is picked.
 */
#include "shell/surfaces/interfaces/recent.hpp"

#include <algorithm>
#include <utility>

#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"

namespace zevadev::app {

void remember_recent_interface(std::vector<RecentInterface>& recent, std::string id,
                               std::string name) {
    // Removing the old entry first keeps each id in the list once: {A, B, C} with B remembered
    // becomes {B, A, C}. It has to run before `id` is moved from.
    forget_recent_interface(recent, id);
    recent.insert(recent.begin(), RecentInterface{std::move(id), std::move(name)});
    if (recent.size() > kRecentInterfacesKept) recent.resize(kRecentInterfacesKept);
}

void forget_recent_interface(std::vector<RecentInterface>& recent, std::string_view id) {
    std::erase_if(recent, [&](const RecentInterface& r) { return r.id == id; });
}

bool set_open_interface_title(Shell& shell, const std::string& id, std::string name,
                              std::string page_name) {
    if (shell.open_dashboard != id) return false;
    // Copies `name`, which is moved into the shell only afterwards.
    remember_recent_interface(shell.recent_interfaces, id, name);
    shell.open_interface_name = std::move(name);
    shell.open_interface_page_name = std::move(page_name);
    return true;
}

std::vector<ui::MenuEntry> build_recent_interfaces_menu(std::span<const RecentInterface> entries,
                                                        std::string_view open_id,
                                                        ui::WeakEntity<Shell> shell) {
    std::vector<ui::MenuEntry> menu;
    // Wraps a change to the shell as a menu handler, with a notify after it so that the shell's
    // observers learn of the change.
    auto ask_shell = [shell](auto change) {
        return [shell, change](ui::Window&) {
            (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
                change(s);
                cx.notify();
            });
        };
    };
    for (const RecentInterface& entry : entries) {
        if (entry.id == open_id) continue;
        ui::MenuEntry item;
        item.id = "interface-recent-" + entry.id;
        item.caption = entry.name;
        // The id is copied into the handler, since `entries` only views a list that can be
        // reordered before the pick.
        item.on_select = ask_shell([id = entry.id](Shell& s) { open_interface(s, id); });
        menu.push_back(std::move(item));
    }
    ui::append_separator(menu);
    ui::MenuEntry all;
    all.id = "interface-recent-all";
    all.caption = "All interfaces";
    all.on_select = ask_shell([](Shell& s) { open_interfaces_hub(s); });
    menu.push_back(std::move(all));
    return menu;
}

}  // namespace zevadev::app
