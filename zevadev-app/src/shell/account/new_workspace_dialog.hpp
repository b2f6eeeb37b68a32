#pragma once

// "New workspace": a name, then a new local workspace in the registry, which the window then
// switches to. The creation runs on the background executor; closing the dialog does not stop
// it (a late success still switches, a late failure goes to the sidebar).
//
// Element ids: "new-workspace-modal", "new-workspace-modal-body", "create-workspace-name",
// "create-workspace-error", "create-workspace-cancel", "create-workspace-submit".

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/table/attach_target.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

class Shell;

inline constexpr const char* kWorkspaceNameRefused =
    "That name is already in use or the workspace limit (32) has been reached.";
inline constexpr const char* kWorkspaceNotCreated = "Zevadev could not create that workspace.";

struct NewWorkspaceCreated {
    std::string workspace_id;
    std::vector<WorkspaceMenuEntry> entries;  // the list read after the creation
};
struct NewWorkspaceFailed {
    std::string message;
};
using NewWorkspaceOutcome = std::variant<NewWorkspaceCreated, NewWorkspaceFailed>;

// Runs on any thread: the registry entry (no database yet: the switch opens it), then the list.
NewWorkspaceOutcome create_workspace_in_background(const std::filesystem::path& data_folder,
                                                   const std::string& name,
                                                   const std::optional<std::string>& subject);

// Opens the dialog on the window's modal layer and focuses the name input.
void open_new_workspace_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window);

}  // namespace zevadev::app
