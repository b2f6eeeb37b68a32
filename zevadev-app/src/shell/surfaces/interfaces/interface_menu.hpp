#pragma once

// The dashboard toolbar's "Interface actions" menu: rename, duplicate, copy link, share and
// delete the interface on screen. The toolbar fills a context on each draw; each opening builds
// the entries from it alone, and the entries' actions read the dashboard again when they run.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

enum class InterfaceMenuAction : std::uint8_t { Duplicate, CopyLink, Delete };

struct InterfaceMenuContext {
    // Runs an action inside an update of the dashboard; nothing once it is gone.
    std::function<void(InterfaceMenuAction, ui::Window&)> dashboard;
    std::function<void(ui::Window&)> rename;  // moves the focus into the name input
    std::function<void(ui::Window&)> share;   // opens or closes the share-links panel
    bool editable = false;
    bool can_share = false;  // editable, and the share-links panel has a cloud connection
};

std::vector<ui::MenuEntry> render_interface_menu(const InterfaceMenuContext& context);

// "zevadev://interface/" and the id as it stands.
std::string interface_link(std::string_view interface_id);
// Puts the interface's link on the clipboard as plain text.
void copy_interface_link(ui::Window& window, std::string_view interface_id);

}  // namespace zevadev::app
