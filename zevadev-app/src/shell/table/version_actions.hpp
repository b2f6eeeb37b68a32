#pragma once

// Restore and Fork of the read-only version preview. Both ask first, then write in the
// background through the command frame and report back through the shell's weak handle.
//
// - Restore writes a "Restored to …" change of the table; the preview closes and the grid
//   and its history are read again. A refusal shows its sentence.
// - Fork opens the fork dialog, which asks which rows the new table takes (`fork_form.hpp`).

#include <string>

#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

struct VersionTarget {
    std::string table_id;
    std::string commit_id;
    std::string label;
};

void confirm_restore_version(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                             VersionTarget target);
void open_fork_form(const ui::WeakEntity<Shell>& shell, ui::Window& window, VersionTarget target);

}  // namespace zevadev::app
