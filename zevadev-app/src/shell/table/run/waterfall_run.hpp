#pragma once

// Save & run of an existing waterfall in a local workspace: one background step writes the
// edit and, in the same call, runs the waterfall over every row under a run watch. The form is
// closed at once; a refused save and a failed run start both end in the run notice. A run start
// that fails after the edit leaves the edit saved.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/table/run/run_service.hpp"
#include "shell/table/run/run_watch.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/waterfall_edits.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

inline constexpr std::string_view kFencedWaterfallRun =
    "Run it from the column header in a cloud workspace.";

// Closes the enrichment sidebar and starts the edit and run under a run watch (which clears
// the run notice). Nothing without an open workspace.
void save_and_run_waterfall(Shell& shell, storage::WaterfallEditRequest edit,
                            std::string table_id, bool force, ui::Window& window);

// The background step: refuses a workspace that is not a local store, edits under the command
// frame (the store lock released before the run), then runs the waterfall's first step, which
// runs the steps after it, over all rows with `force`.
RunOutcome save_and_start_waterfall_run(std::optional<WorkspaceStoreState> state,
                                        desktop_runtime::OpenWorkspace workspace,
                                        std::shared_ptr<const desktop_runtime::AccessState> access,
                                        const storage::WaterfallEditRequest& edit,
                                        const std::string& table_id, bool force,
                                        RunProgressSender events);

}  // namespace zevadev::app
