#pragma once

// Filling a table from a CSV file: the user picks a file, the program scans it against the table
// in the background, and a dialog over the window shows each column with samples and a dropdown
// of where its values go, then applies the import. Each import has its own job registry, shared
// by its preparation, the dialog and the dialog's tasks.
//
// Element ids: "import-modal", "import-csv", "import-progress", "import-scan-label",
// "import-columns", "import-column:<i>", "import-map:<i>", "import-misfit:<i>",
// "import-error:<i>", "import-cancel", "import-apply".

#include <string>

#include "zevadev/ui/window.hpp"

namespace zevadev::app {

class Shell;

// Asks for a file, then prepares it and opens the dialog; nothing without an open workspace.
void start_import(Shell& shell, const std::string& table_id, ui::Window& window);

}  // namespace zevadev::app
