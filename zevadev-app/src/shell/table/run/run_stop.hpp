#pragma once

// What the status bar's two stop buttons do. A local run is stopped through this process's run
// registry (the engine stops each run with its group); a cloud run through the adopted cloud
// runs controller. Results already back are kept either way.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/table/run/run_service.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"

namespace zevadev::ui {
class Executors;
class Window;
}  // namespace zevadev::ui

namespace zevadev::desktop_cloud {
class CloudRunsController;
}

namespace zevadev::app {

class Shell;

// The run the status bar shows for the active table.
struct RunStopRecord {
    std::string run_key;
    std::string table_id;
    std::string job_id;
    bool cloud = false;
};

inline constexpr std::string_view kRunNotStopped = "The run could not be stopped.";

// Action of "status-run-stop". A cloud stop that is refused, or that has no adopted controller
// to go through, sets the run notice to `kRunNotStopped`; a local stop cannot fail.
void stop_table_run(Shell& shell, const RunStopRecord& record, ui::Executors& executors);

// Background step: true when the controller accepted the stop. The controller's stop_run is the
// one entry; it runs the cloud library's stop steps (stop_cloud_run_steps) over its own runs.
bool stop_cloud_run(const std::string& run_key,
                    const std::shared_ptr<desktop_cloud::CloudRunsController>& controller);

// Action of "status-run-stop-paused": ends the paused search job (rows already imported stay)
// and reloads the table; a refusal shows in the run notice and leaves the table as it is.
// Nothing without an open workspace.
void end_paused_search_job(Shell& shell, std::string run_id, std::string job_id,
                           ui::Window& window);

// Background step: none when the job was handed to the run engine, else the sentence to show.
// Only a local store's job is ended; the store's authorisation and the access are checked first.
std::optional<std::string> end_paused_search_job_body(
    std::optional<WorkspaceStoreState> state, desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access,
    desktop_runtime::enrichment::RunStopRequest request);

}  // namespace zevadev::app
