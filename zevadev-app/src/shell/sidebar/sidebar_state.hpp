#pragma once

// What the sidebar's data notices and the account menu are drawn from: the notices about this
// device's copies of a cloud workspace, the open workspace's cloud link, the known workspaces,
// and the entry points the cloud views install to act on the notices.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/attach_target.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/geometry.hpp"

namespace zevadev::ui {
class ContextMenu;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// The kind of one button of the expired-copy notice.
inline constexpr std::uint8_t kExpiredCopyExport = 0;
inline constexpr std::uint8_t kExpiredCopyDiscard = 1;

// This device's copy of a cloud workspace is older than the cloud history and holds edits that
// were never sent. Discarding them takes two clicks: the first only arms the button.
struct ExpiredCopyNotice {
    std::uint64_t unsent_count = 0;
    std::array<std::uint8_t, 2> actions{kExpiredCopyDiscard, kExpiredCopyExport};  // display order
    bool discard_armed = false;
    std::optional<std::string> message;  // the last result of an action
};

// Copies of a cloud workspace kept on this device because they hold unsent changes.
struct KeptCopiesNotice {
    std::uint64_t unsent_count = 0;
    bool discard_armed = false;
    std::optional<std::string> message;
};

// The open workspace's link to its cloud workspace.
struct CloudLink {
    std::string cloud_workspace_id;
    std::string name;
};

// Present while the open workspace has a live connection to its cloud workspace.
struct CloudConnection {
    std::string cloud_workspace_id;
};

// The known workspaces as the account and workspace menus offer them.
struct WorkspaceMenuState {
    std::vector<WorkspaceMenuEntry> entries;
    std::optional<std::string> active_workspace_id;
    std::optional<std::string> data_folder;
    std::optional<std::string> switching_to;  // a workspace being opened by a switch
    bool loaded = false;  // the entries are the local registry's
};

// An independent copy for a menu or a handler that outlives the drawing pass.
inline WorkspaceMenuState clone_workspace_menu_state(const WorkspaceMenuState& state) {
    return state;
}

// The cloud views' handlers of the notices' actions, each run on the UI thread inside an update
// of the shell. An empty function means the action is not available in this build: the notice
// says so when it is used, and nothing is changed.
struct CloudCopyServices {
    // Exports the expired copy's unsent edits ("Unsent edits.jsonl"); reports in the notice.
    std::function<void(Shell&, ui::Window&)> export_expired_unsent_edits;
    // Discards the expired copy's unsent edits and opens the cloud workspace again.
    std::function<void(Shell&, ui::Window&)> discard_expired_and_reopen;
    std::function<void(Shell&, ui::Window&)> export_kept_unsent_changes;
    // Removes the kept copies with their unsent changes; reports in the notice.
    std::function<void(Shell&, ui::Window&)> discard_kept_copies;
};

// A menu of the sidebar that is open: the element id it hangs from, the menu, and for a context
// menu the pointer position it opened at.
struct SidebarMenu {
    std::string trigger_id;
    ui::Entity<ui::ContextMenu> menu;
    std::optional<ui::Point> at;
};

}  // namespace zevadev::app
