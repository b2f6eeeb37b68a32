#pragma once

// The fork dialog of a version: which rows the new table takes (all, the rows of the table's
// view as they were at that version, or none), a Fork button that forks in the background, and
// an error line. A failure keeps the dialog open with its text; a success closes this dialog
// (and only it) and opens the new table.
//
// Element ids: "fork-modal", "fork-dialog", "fork-modal-body", the radio group "fork-rows" with
// "fork-rows-all", "fork-rows-view" and "fork-rows-none", "fork-error", "fork-cancel",
// "fork-submit".

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

enum class ForkRowsChoice : std::uint8_t { AllRows = 0, RowsInView = 1, NoRows = 2 };

struct ForkForm {
    std::optional<std::string> error;
    ForkRowsChoice rows = ForkRowsChoice::AllRows;
    bool submitting = false;
};

// Opens the dialog "Fork from <label>" for the table's commit.
void open_fork_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window, std::string table_id,
                      std::string commit_id, std::string label);

}  // namespace zevadev::app
