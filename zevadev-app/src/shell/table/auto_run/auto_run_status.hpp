#pragma once

// The load of the active table's auto-run status into the shell's one slot
// (`TableBarState::auto_run`): read in the background from the local store through the command
// layer, or from the cloud service in a cloud workspace, and put in place only while it is still
// about the table load it was started under.
//
// Loads are neither counted nor cancelled; opening another table raises the shell's table load
// generation, so a late answer for the previous table is dropped. A failed load empties the slot
// and shows nothing.

#include <expected>
#include <memory>
#include <string>

#include "shell/table/store_access.hpp"
#include "shell/topbar/table_bar_state.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::desktop_runtime {
class AutoRunServices;
}

namespace zevadev::desktop_cloud {
class CloudTableAutoRunReader;
}

namespace zevadev::app {

class Shell;

// The status of a cloud member who may not manage auto-run: nothing read from the cloud.
TableAutoRunState quiet_cloud_auto_run_status(std::string table_id);

// The background job: the status of `table_id`, or the sentence of the failure. A local store
// asks the command layer (the member may manage auto-run when the store allows integration
// changes; the switch is offered when they may and the table has an enrichment column, as the
// grid showed it, or auto-run is on); a role-fenced cloud workspace asks `cloud` after the role
// checks; a workspace still opening refuses.
std::expected<TableAutoRunState, std::string> load_auto_run_status_job(
    const WorkspaceStoreAccess& access,
    const std::shared_ptr<desktop_runtime::AutoRunServices>& services,
    const std::shared_ptr<desktop_cloud::CloudTableAutoRunReader>& cloud,
    const std::string& table_id, bool has_enrichment);

// Starts the load for the active table; nothing without one or without the grant store.
void load_auto_run_status_task(Shell& shell, ui::Executors& executors);

// The job's answer on the UI thread: dropped unless the table load generation is still
// `generation` and `table_id` is the active table; then a status fills the slot and a failure
// empties it.
void apply_auto_run_status(Shell& shell, const std::string& table_id,
                           std::expected<TableAutoRunState, std::string> result,
                           std::uint64_t generation);

}  // namespace zevadev::app
