/*
 * Prepares, prices and launches cloud runs of a column or a table while the shell stays
 * responsive. A column run first looks for its waterfall's last column: without one it goes
 * through a priced preview, with one it becomes a table run aimed at that column. Both paths work
 * in the same shape: a background step produces a preview or a failure kind, an apply function
 * back in the shell either opens a modal or launches, and the launch is a second background task.
 * Request data is moved into shared or captured state, because the tasks outlive the calls that
 * start them.
 */
#include "shell/table/run_budget/cloud_run.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/run_budget/run_budget_modal.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace dc = desktop_cloud;
namespace rt = desktop_runtime;

namespace {

void set_run_notice(Shell& shell, dc::CloudRunFailure kind) {
    shell.run_error = std::string(dc::cloud_run_failure_message(kind));
}

// Clears the run notice, runs `launch` in the background and shows its failure kind (any but
// 39) in the run notice.
void launch_in_background(Shell& shell, ui::Window& window,
                          std::function<dc::CloudRunFailure()> launch) {
    // Cleared before the task starts, so an older failure does not stay on screen while the new
    // launch is under way.
    shell.run_error.reset();
    ui::Window* w = &window;
    window.app()
        .executors()
        .spawn(std::move(launch),
               [self = shell.self, w](dc::CloudRunFailure kind) {
                   update_shell_weak(self, *w, [&](Shell& s, ui::Window&, ui::EntityContext& cx) {
                       if (kind != dc::kCloudRunStarted) set_run_notice(s, kind);
                       cx.notify();
                   });
               })
        .detach();
}

// What the waterfall check carries to the routing step.
struct CloudColumnRun {
    // The routing step gets the scope separately because the request keeps just the confirm flag
    // derived from it. The store access is captured up front, so the background check has no need
    // of the shell.
    CloudRunRequest request;
    RunScope scope;
    WorkspaceStoreAccess workspace;
};

}  // namespace

// ---- column runs

CloudRunOutcome estimate_cloud_run_preview(dc::CloudRunClient& client, const std::string& table_id,
                                           const std::string& column_id,
                                           const model::EnrichmentRunOptions& options) {
    // This first preparation serves to learn the price. Its preview is returned as it stands for a
    // failure, for a run without approved credits and for a retry; otherwise a second preparation
    // replaces it.
    auto preview = client.preview_cloud_run(table_id, column_id, options, 1);
    if (!preview) return preview;
    // A run on the workspace's own key spends no credits, and a retry re-sends what was priced.
    if (!preview->approved_credits || preview->retry) return preview;
    // Prepared again under a cap of `cap` credits, keeping `estimate` as the estimate.
    auto capped = [&](std::uint32_t cap, std::uint32_t estimate) -> CloudRunOutcome {
        auto again = client.prepare_cloud_run(table_id, column_id, options, cap, std::nullopt);
        // Puts the caller's estimate on the new preview, so the price shown later is the one the
        // cap was taken from. A failed preparation is passed on untouched.
        if (again) again->estimated_credits = estimate;
        return again;
    };
    // Chooses the cap of the second preparation. With no pricing failure and an estimate of 240,
    // the run is prepared again with cap 240 and estimate 240. The first three kinds are reported
    // as one price failure, and kinds not listed go back to the caller unchanged.
    switch (preview->estimate_failure) {
        case 1:
        case 2:
        case 10:
            return std::unexpected(dc::kPriceUnavailable);
        // The started kind doubles as the success value, so here it means that the pricing itself
        // did not fail. The estimate must still be present and above zero before it can serve as a
        // cap.
        case dc::kCloudRunStarted:
            if (!preview->estimated_credits || *preview->estimated_credits == 0)
                return std::unexpected(dc::kPriceChanged);
            return capped(*preview->estimated_credits, *preview->estimated_credits);
        // Having no eligible rows is not treated as a failure: the run is still prepared, with 1
        // as both cap and estimate.
        case dc::kNoEligibleRows:
            return capped(1, 1);
        default:
            return std::unexpected(preview->estimate_failure);
    }
}

void estimate_cloud_run(CloudRunRequest request) {
    // The background step dereferences the client and the task is spawned through the window, so a
    // request lacking either ends here without a notice.
    if (!request.window || !request.client) return;
    // Read before the request is moved into shared storage on the next line, which both halves of
    // the task then use.
    ui::Window* window = request.window;
    auto shared = std::make_shared<CloudRunRequest>(std::move(request));
    window->app()
        .executors()
        .spawn([shared] {
                   return estimate_cloud_run_preview(*shared->client, shared->table_id,
                                                     shared->column_id, shared->options);
               },
               [shared](CloudRunOutcome outcome) {
                   update_shell_weak(shared->shell, *shared->window,
                                     [&](Shell& s, ui::Window& w, ui::EntityContext& cx) {
                                         apply_cloud_run_preview(s, std::move(outcome), *shared, w);
                                         cx.notify();
                                     });
               })
        .detach();
}

void apply_cloud_run_preview(Shell& shell, CloudRunOutcome outcome, const CloudRunRequest& request,
                             ui::Window& window) {
    if (!outcome) {
        set_run_notice(shell, outcome.error());
        return;
    }
    // Held as shared and const because it outlives this call, either in the modal or in the launch
    // task, and must reach the launch as it was priced.
    auto preview = std::make_shared<const dc::CloudRunPreview>(std::move(*outcome));
    // A retry opens the modal even when the request did not ask to confirm.
    if (!request.confirm && !preview->retry) {
        start_cloud_run(shell, request.client, std::move(preview), window);
        return;
    }
    open_run_budget_modal(shell, window, std::move(preview), request.client, request.row_scope,
                          dc::known_credit_balance(shell.credit_snapshot,
                                                   std::chrono::steady_clock::now()));
}

void start_cloud_run(Shell& shell, std::shared_ptr<dc::CloudRunClient> client,
                     std::shared_ptr<const dc::CloudRunPreview> preview, ui::Window& window) {
    // Without a client or a preview nothing is launched, but an earlier run notice is still
    // cleared.
    if (!client || !preview) {
        shell.run_error.reset();
        return;
    }
    launch_in_background(shell, window, [client = std::move(client), preview = std::move(preview)] {
        auto launched = client->launch_cloud_job(*preview);
        // Success is turned into the started kind, the one value for which `launch_in_background`
        // leaves the notice empty.
        return launched ? dc::kCloudRunStarted : launched.error();
    });
}

// ---- routing and table runs

std::optional<std::string> find_waterfall_output_column(const std::string& table_id,
                                                        const std::string& column_id,
                                                        const WorkspaceStoreAccess& workspace) {
    // Two kinds of absence are kept apart inside the read: a storage error fails it, while a
    // missing table succeeds with no column. Both come out as none, as does a column for which
    // `waterfall_last_column` finds nothing.
    auto found = read_through_access(
        workspace,
        [&](const storage::StoreHandle& store)
            -> std::expected<std::optional<std::string>, model::StorageError> {
            auto table = storage::load_table(store, table_id);
            if (!table) return std::unexpected(std::move(table.error()));
            if (!*table) return std::nullopt;
            return dc::waterfall_last_column((*table)->fields, column_id);
        });
    // A refusal or an unreadable table runs the column as one outside any waterfall.
    if (!found) return std::nullopt;
    return std::move(*found);
}

dc::CloudRunFailure start_cloud_run_group(dc::CloudRunClient& client,
                                          const dc::CloudTableRunPreview& preview) {
    auto started = client.start_run_group(preview);
    return started ? dc::kCloudRunStarted : started.error();
}

CloudTableRunOutcome drive_cloud_enrichment_run(dc::CloudRunClient& client,
                                                const std::string& table_id,
                                                const std::optional<std::vector<std::string>>& targets,
                                                const rt::EnrichmentRunMode& mode, bool force) {
    return client.run_enrichment(table_id, targets, mode, force);
}

void start_cloud_column_run(Shell& shell, rt::ColumnRunRequest request, const RunScope& scope,
                            ui::Window& window) {
    if (!shell.cloud_client) {
        shell.run_error = std::string(kCloudRunsNotReady);
        return;
    }
    auto run = std::make_shared<CloudColumnRun>();
    run->request.table_id = std::move(request.table_id);
    run->request.column_id = std::move(request.column_id);
    // The mode is copied here and moved two lines further down. Swapping the two would fill the
    // options from a moved-from value.
    run->request.options.mode = request.run_mode;
    run->request.options.force = request.force;
    run->request.row_scope = std::move(request.run_mode);
    run->request.client = shell.cloud_client;
    // Force run all is the one scope that sets this flag, which later makes
    // `apply_cloud_run_preview` open the modal.
    run->request.confirm = scope.kind == RunScope::Kind::ForceAll;
    run->request.shell = shell.self;
    run->request.window = &window;
    run->scope = scope;
    run->workspace = shell_store_access(shell);
    window.app()
        .executors()
        .spawn([run] {
                   return find_waterfall_output_column(run->request.table_id,
                                                       run->request.column_id, run->workspace);
               },
               [run](std::optional<std::string> output) {
                   update_shell_weak(run->request.shell, *run->request.window,
                                     [&](Shell& s, ui::Window& w, ui::EntityContext& cx) {
                                         route_cloud_column_run(s, output, std::move(run->request),
                                                                run->scope, w);
                                         cx.notify();
                                     });
               })
        .detach();
}

void route_cloud_column_run(Shell& shell, const std::optional<std::string>& output_column,
                            CloudRunRequest request, const RunScope& scope, ui::Window& window) {
    if (!output_column) {
        // The estimate does its first work away from the shell, so the old notice has to be
        // cleared here.
        shell.run_error.reset();
        estimate_cloud_run(std::move(request));
        return;
    }
    // Tested after the branch above, so a single cell of a column outside any waterfall still
    // reaches the estimate.
    if (scope.kind == RunScope::Kind::SingleRow) {
        shell.run_error = std::string(kWaterfallStepCellRun);
        return;
    }
    // The request's own options are left behind here: the table run derives its mode and force
    // again from the scope.
    start_cloud_table_run(shell, *output_column, scope, window);
}

void start_cloud_table_run(Shell& shell, std::optional<std::string> column_id,
                           const RunScope& scope, ui::Window& window) {
    const std::string* table_id = active_table_id(shell);
    if (!shell.cloud_client || !table_id) {
        shell.run_error = std::string(kCloudRunsNotReady);
        return;
    }
    shell.run_error.reset();
    auto [mode, force] = scope_run_mode(scope);
    // Stays empty for scopes other than force run all. It does not affect the preparation, which
    // gets `mode` and `force` directly; it is handed on for the confirmation modal.
    std::optional<rt::EnrichmentRunMode> force_mode;
    if (scope.kind == RunScope::Kind::ForceAll) force_mode = mode;
    // No value means that no column was singled out, so the whole table is run. A given column
    // becomes a list with that one id.
    std::optional<std::vector<std::string>> targets;
    if (column_id) targets = std::vector<std::string>{std::move(*column_id)};
    ui::Window* w = &window;
    // The table id is copied into the task, so the background step does not depend on the pointer
    // into the shell staying valid. The client is captured twice, once to prepare the group and
    // once to launch it later.
    window.app()
        .executors()
        .spawn([client = shell.cloud_client, table = *table_id, targets = std::move(targets), mode,
                force] { return drive_cloud_enrichment_run(*client, table, targets, mode, force); },
               [self = shell.self, w, force_mode,
                client = shell.cloud_client](CloudTableRunOutcome answer) {
                   update_shell_weak(self, *w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
                       apply_cloud_table_preview(s, std::move(answer), force_mode, client, win);
                       cx.notify();
                   });
               })
        .detach();
}

void apply_cloud_table_preview(Shell& shell, CloudTableRunOutcome answer,
                               const std::optional<rt::EnrichmentRunMode>& force_mode,
                               std::shared_ptr<dc::CloudRunClient> client, ui::Window& window) {
    if (!answer) {
        set_run_notice(shell, answer.error());
        return;
    }
    auto preview = std::make_shared<const dc::CloudTableRunPreview>(std::move(*answer));
    // Either branch receives the same prepared group, so what the user confirms is what gets
    // started.
    if (dc::cloud_table_run_needs_confirmation(*preview))
        open_cloud_table_run_modal(shell, std::move(preview), force_mode, std::move(client), window);
    else
        launch_cloud_table_run(shell, std::move(client), std::move(preview), window);
}

void launch_cloud_table_run(Shell& shell, std::shared_ptr<dc::CloudRunClient> client,
                            std::shared_ptr<const dc::CloudTableRunPreview> preview,
                            ui::Window& window) {
    if (!client || !preview) {
        shell.run_error.reset();
        return;
    }
    // The client and preview are owned by the task, which keeps both alive until the group start
    // has answered.
    launch_in_background(shell, window, [client = std::move(client), preview = std::move(preview)] {
        return start_cloud_run_group(*client, *preview);
    });
}

}  // namespace zevadev::app
