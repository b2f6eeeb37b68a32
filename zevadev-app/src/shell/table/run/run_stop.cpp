/*
 * Carries out the two stop actions and reports what went wrong through the shell's run notice.
 * Stopping a table run splits at once on the record's cloud flag: cloud stops go to a background
 * task, local ones to the run registry and then to the engine's run groups. Ending a paused search
 * job copies what it needs out of the shell, does its checks and the request in the background,
 * and comes back to the shell with either a sentence or nothing. The background steps never touch
 * the shell themselves.
 */
#include "shell/table/run/run_stop.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run/run_service.hpp"
#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace en = desktop_runtime::enrichment;

namespace {

// The job takes its own key and shared controller, so both stay alive even if the shell lets go of
// its controller meanwhile. Only a refusal writes the notice; an accepted stop leaves its text
// alone and just asks for a redraw.
void stop_cloud_run_task(Shell& shell, std::string run_key,
                         std::shared_ptr<desktop_cloud::CloudRunsController> controller,
                         ui::Executors& executors) {
    executors
        .spawn([run_key = std::move(run_key), controller = std::move(controller)] {
                   return stop_cloud_run(run_key, controller);
               },
               [self = shell.self](bool stopped) {
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       if (!stopped) s.run_error = std::string(kRunNotStopped);
                       cx.notify();
                   });
               })
        .detach();
}

}  // namespace

bool stop_cloud_run(const std::string& run_key,
                    const std::shared_ptr<desktop_cloud::CloudRunsController>& controller) {
    // A null controller gives false, the same answer as a refused stop, so the caller needs one
    // failure path.
    return controller && controller->stop_run(run_key);
}

void stop_table_run(Shell& shell, const RunStopRecord& record, ui::Executors& executors) {
    if (record.cloud) {
        // Without an adopted controller (its start was refused and is not retried while the
        // workspace stays shown) the run would go on spending credits unnoticed: say so.
        if (shell.runs_controller)
            stop_cloud_run_task(shell, record.run_key, shell.runs_controller, executors);
        else
            shell.run_error = std::string(kRunNotStopped);
        // Cloud records end here and never reach the local registry.
        return;
    }
    // A registry never set up has no runs; it is not created for this.
    auto registry = en::installed_run_registry();
    if (!registry) return;
    // The returned ids drive the group stops below. Those happen only when the service's state
    // holds this same registry, since the ids belong to it; with no service, or another registry,
    // the request made here is all that is done.
    const auto stopped = registry->request_table_stop(record.table_id, record.run_key,
                                                      record.job_id);
    // The run engine's state stops each run with its group at once; the queued requests stay
    // for the engine's own stop handling.
    if (auto service = run_integration_service(); service && service->state->runs == registry)
        for (const auto& id : stopped) desktop_runtime::stop_run_groups_with(*service->state, id);
}

std::optional<std::string> end_paused_search_job_body(std::optional<WorkspaceStoreState> state,
                                                      desktop_runtime::OpenWorkspace workspace,
                                                      std::shared_ptr<const desktop_runtime::AccessState> access,
                                                      en::RunStopRequest request) {
    // Told in two cases: no registry is installed, or the request was made but answered false.
    constexpr std::string_view kUnreached = "Couldn't reach the run to stop it. Try again.";
    if (!en::installed_run_registry()) return std::string(kUnreached);
    // A missing state or access is treated like a workspace that is still opening, so nothing
    // below dereferences an empty value.
    if (!state || !access) return std::string(kOpeningRefusal.message);
    if (auto refusal = local_run_refusal(*state)) return std::string(refusal->message);
    // Two results are nested here: the outer one fails when the command itself is refused or
    // breaks, the inner bool says whether the stop request was taken. Both must be tested before
    // the job counts as handed over. The callback moves the request out, so it is good for one
    // call only.
    auto delivered = desktop_runtime::run_command_unlocked(
        workspace, *access, desktop_runtime::WorkspaceCapability::Edit,
        [&](desktop_runtime::OpenWorkspace&) -> std::expected<bool, model::StorageError> {
            return en::request_run_stop(std::move(request));
        });
    if (!delivered) return run_error_sentence(delivered.error());
    if (!*delivered) return std::string(kUnreached);
    return std::nullopt;
}

void end_paused_search_job(Shell& shell, std::string run_id, std::string job_id,
                           ui::Window& window) {
    if (!shell.open_workspace) return;
    en::RunStopRequest request{en::RunStopRequest::Kind::EndPausedJob, std::move(run_id),
                               std::move(job_id), 0};
    // The completion callback runs after this function has returned, so it holds the app by
    // pointer, not the window reference.
    ui::App* app = &window.app();
    // State, workspace and access are captured before the job is spawned, so the check applies to
    // the workspace shown at the click, even if another is opened before the job runs.
    window.app()
        .executors()
        .spawn([state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
                access = std::shared_ptr<const desktop_runtime::AccessState>(shell.access),
                request = std::move(request)]() mutable {
                   return end_paused_search_job_body(state, std::move(workspace), std::move(access),
                                                     std::move(request));
               },
               [self = shell.self, app](std::optional<std::string> message) {
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       // The table is reloaded only on success.
                       if (message)
                           s.run_error = std::move(*message);
                       else
                           reload_active_table(s, *app);
                       cx.notify();
                   });
               })
        .detach();
}

}  // namespace zevadev::app
