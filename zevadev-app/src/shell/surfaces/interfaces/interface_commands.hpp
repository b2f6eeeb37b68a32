#pragma once

// Duplicate and delete of a whole interface. Each runs one store command in the background
// through the workspace's edit route (local_edit.hpp) and hands its outcome back through weak handles only: a copy is
// opened in the shell at once; a deletion takes the interface out of the shell's recent list and,
// when it is on screen, returns the shell to the hub. A failure reaches the caller's notice as
// one sentence. There is no busy flag: a second press runs a second command.

#include <functional>
#include <string>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/surfaces/interfaces/explorer.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

class Shell;

// Shows a failure sentence on the dashboard (held through its weak handle by the caller).
using NoticeSink = std::function<void(std::string)>;

void start_duplicate_interface(ui::Executors& executors, const WorkspaceHandle& workspace,
                               std::string interface_id, ui::WeakEntity<Shell> shell,
                               NoticeSink failed);

// The confirmation asked before a delete; confirming runs `start_delete`.
ConfirmDialog delete_interface_dialog(const std::string& name, DialogAction start_delete);

// Deletes the interface while its stored revision is still `expected_revision` ("invalid
// interface revision" once another save moved it on).
void start_delete_interface(ui::Executors& executors, const WorkspaceHandle& workspace,
                            std::string interface_id, std::string expected_revision,
                            ui::WeakEntity<Shell> shell, NoticeSink failed);

// The shell after a delete: out of the recent list, and the hub when it showed that interface.
void forget_deleted_interface(Shell& shell, const std::string& interface_id);

}  // namespace zevadev::app
