#pragma once

// The account's local workspaces as the menus list them, and the switch from one to another: the
// chosen entry becomes the registry's active one and is opened in the background; the window
// keeps the workspace it shows until the new one is open. One switch at a time.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/attach_target.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// The local and linked workspaces of the subject (of nobody when signed out) in the registry's
// display order; the registry's active entry is `current`.
std::expected<std::vector<WorkspaceMenuEntry>, model::StorageError> read_workspace_menu_entries(
    const std::filesystem::path& data_folder, const std::optional<std::string>& subject);

// Installs the list read from `data_folder`; the mark stays on the workspace the window shows.
void install_workspace_list(Shell& shell, std::vector<WorkspaceMenuEntry> entries,
                            const std::filesystem::path& data_folder);

// Opens the workspace `workspace_id`. Nothing while another switch runs, without a data folder,
// or for the workspace already open. A failure leaves the open workspace and says why in the
// sidebar.
void switch_to_local_workspace(Shell& shell, const std::string& workspace_id, ui::App& app);

// A local workspace row of the account menu: the switch, while the shell lives.
void switch_workspace_row_click(const ui::WeakEntity<Shell>& shell, const std::string& workspace_id,
                                ui::Window& window);

}  // namespace zevadev::app
