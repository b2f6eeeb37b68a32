#pragma once

// The new table dialog of "Import CSV" in the create-table menu: the user names the table, which
// is created in the open workspace, made the active table, and then the CSV import into it
// starts. The creation runs on the background executor; the dialog stays open with the message
// when it fails, and closing the dialog does not stop it (a late failure goes to the sidebar).
//
// Element ids: "new-table-modal", "new-table-modal-body", "create-table-name",
// "create-table-error", "create-table-cancel", "create-table-submit".

#include <optional>
#include <string>

#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

class Shell;

// The error shown under a create dialog's input and whether a creation runs.
struct CreateStatus {
    std::optional<std::string> error;
    bool busy = false;
};

// Error cleared, busy set.
void mark_create_busy(CreateStatus& status);
// The message shown, busy cleared.
void set_create_error(CreateStatus& status, std::string message);

// Opens the dialog on the window's modal layer and focuses the name input.
void open_new_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window);

// Hands the new table to the CSV import; the import's own entry point when the build has one.
void start_csv_import(Shell& shell, const std::string& table_id, ui::Window& window);

}  // namespace zevadev::app
