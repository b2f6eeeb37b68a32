#pragma once

// What the status bar says about the open table's auto-run grant.

#include <optional>
#include <string>

namespace zevadev::app {

struct TableAutoRunState;

// "Auto-run on", "Auto-run · 12,500 queued", "Auto-run stopped: add an API key", …; none for a
// grant that is off, a status that could not be read, or a state this build does not know.
std::optional<std::string> auto_run_status_text(const TableAutoRunState& state);

}  // namespace zevadev::app
