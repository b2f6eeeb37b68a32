#pragma once

// The shell's recent interfaces and the dashboard's "Recent interfaces" menu. The shell learns an
// interface's name when its dashboard publishes its title and keeps it first in the list; the
// menu switches the interfaces surface to another recent interface or to the hub.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

class Shell;

struct RecentInterface {
    std::string id;
    std::string name;
    friend bool operator==(const RecentInterface&, const RecentInterface&) = default;
};

inline constexpr std::size_t kRecentInterfacesKept = 12;

// Puts (id, name) first, once, renaming an entry already there; the oldest fall off the end.
void remember_recent_interface(std::vector<RecentInterface>& recent, std::string id,
                               std::string name);
// Forgets an interface that no longer exists (after a delete).
void forget_recent_interface(std::vector<RecentInterface>& recent, std::string_view id);

// The shell's title of its open interface, taken only while the shell still shows `id`; the
// interface then becomes the newest recent one. False when the shell shows another.
bool set_open_interface_title(Shell& shell, const std::string& id, std::string name,
                              std::string page_name);

// The "Recent interfaces" popup: one entry per recent interface other than `open_id`
// ("interface-recent-{id}"), then a separator when there was one, then "All interfaces"
// ("interface-recent-all"). Picking asks the shell, when it still lives, to switch.
std::vector<ui::MenuEntry> build_recent_interfaces_menu(std::span<const RecentInterface> entries,
                                                        std::string_view open_id,
                                                        ui::WeakEntity<Shell> shell);

}  // namespace zevadev::app
