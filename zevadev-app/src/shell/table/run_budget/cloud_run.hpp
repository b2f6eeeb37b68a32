#pragma once

// Runs in a cloud workspace. A column run first learns whether the column belongs to a
// waterfall: a waterfall runs through its last column as a cloud table run, any other column
// is prepared and priced (the estimate) and then launched, after the run budget modal when the
// user asked to force every row or the preparation re-uses an unconfirmed earlier request. A
// table run is prepared by the cloud as a run group, confirmed in the cloud table run modal when
// the group skips, forces or needs an approval, and started.
//
// Every blocking step runs on the background executor; each task comes back to the shell
// through its weak handle, and a shell gone by then drops the answer. Failures end as one
// sentence in the run notice; nothing here is logged or retried. Cloud progress arrives through
// the job service's watchers, not through a run watch.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/table/run/column_run.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_cloud/cloud_runs.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

inline constexpr std::string_view kCloudRunsNotReady = "Cloud runs are not ready yet.";
inline constexpr std::string_view kWaterfallStepCellRun =
    "On Cloud, a waterfall step runs from its column's Run menu.";

using CloudRunOutcome = std::expected<desktop_cloud::CloudRunPreview, desktop_cloud::CloudRunFailure>;
using CloudTableRunOutcome =
    std::expected<desktop_cloud::CloudTableRunPreview, desktop_cloud::CloudRunFailure>;

// What the estimate of one column's run is given.
struct CloudRunRequest {
    std::string table_id;
    std::string column_id;
    model::EnrichmentRunOptions options;
    desktop_runtime::EnrichmentRunMode row_scope;  // the modal title's rows
    std::shared_ptr<desktop_cloud::CloudRunClient> client;
    bool confirm = false;  // Force run all: always ask before launching
    ui::WeakEntity<Shell> shell;
    ui::Window* window = nullptr;
};

// ---- column runs (estimate and launch)

// Background step of the estimate: prepares with a credit cap of 1, then, for a run that uses
// credits and is no retry, prepares again capped at the price estimate. A missing or zero
// estimate is kind 15; an unanswered price request kind 38.
CloudRunOutcome estimate_cloud_run_preview(desktop_cloud::CloudRunClient& client,
                                           const std::string& table_id,
                                           const std::string& column_id,
                                           const model::EnrichmentRunOptions& options);

// The estimate task: the background step, then `apply_cloud_run_preview` in the shell.
void estimate_cloud_run(CloudRunRequest request);

// A failure goes to the run notice; a preview launches at once unless the request asks to
// confirm or the preview is a retry, which open the run budget modal (with the balance only
// when the shell's credit snapshot is fresh).
void apply_cloud_run_preview(Shell& shell, CloudRunOutcome outcome, const CloudRunRequest& request,
                             ui::Window& window);

// Clears the run notice and launches the prepared run in the background; a failure kind is
// shown in the run notice.
void start_cloud_run(Shell& shell, std::shared_ptr<desktop_cloud::CloudRunClient> client,
                     std::shared_ptr<const desktop_cloud::CloudRunPreview> preview,
                     ui::Window& window);

// ---- routing of a column run, and table runs

// Background step: the last column of the waterfall holding the column, read under the
// workspace's access (the role fence in a member's cloud workspace). Every failure is none.
std::optional<std::string> find_waterfall_output_column(const std::string& table_id,
                                                        const std::string& column_id,
                                                        const WorkspaceStoreAccess& workspace);

// Background step: the group started (39) or its failure kind.
desktop_cloud::CloudRunFailure start_cloud_run_group(
    desktop_cloud::CloudRunClient& client, const desktop_cloud::CloudTableRunPreview& preview);

// Background step: the cloud run driver's prepared group, passed on unchanged.
CloudTableRunOutcome drive_cloud_enrichment_run(
    desktop_cloud::CloudRunClient& client, const std::string& table_id,
    const std::optional<std::vector<std::string>>& targets,
    const desktop_runtime::EnrichmentRunMode& mode, bool force);

// A column run in a cloud workspace: "Cloud runs are not ready yet." without a cloud client;
// otherwise the waterfall check in the background, then `route_cloud_column_run`.
void start_cloud_column_run(Shell& shell, desktop_runtime::ColumnRunRequest request,
                            const RunScope& scope, ui::Window& window);

// What the check found: no waterfall goes to the estimate; a waterfall step run from one cell
// is refused with `kWaterfallStepCellRun`; any other scope runs the waterfall's last column as
// a table run.
void route_cloud_column_run(Shell& shell, const std::optional<std::string>& output_column,
                            CloudRunRequest request, const RunScope& scope, ui::Window& window);

// A cloud run of the active table (or of one column of it) over the scope's rows.
void start_cloud_table_run(Shell& shell, std::optional<std::string> column_id,
                           const RunScope& scope, ui::Window& window);

// A failure goes to the run notice; a group that needs confirmation opens the cloud table run
// modal; any other starts at once.
void apply_cloud_table_preview(Shell& shell, CloudTableRunOutcome answer,
                               const std::optional<desktop_runtime::EnrichmentRunMode>& force_mode,
                               std::shared_ptr<desktop_cloud::CloudRunClient> client,
                               ui::Window& window);

// Clears the run notice and starts the group in the background; a failure kind is shown in
// the run notice.
void launch_cloud_table_run(Shell& shell, std::shared_ptr<desktop_cloud::CloudRunClient> client,
                            std::shared_ptr<const desktop_cloud::CloudTableRunPreview> preview,
                            ui::Window& window);

}  // namespace zevadev::app
