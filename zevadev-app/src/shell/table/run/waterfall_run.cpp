/*
 * Saves an edited waterfall and then runs it, as one background task. The shell-side function
 * closes the form and captures what the task needs. The background function checks the store state
 * and the integration service, writes the edit through the command frame, and hands the column id
 * returned by the edit to the column run. The steps run in that order, so a refusal before the
 * edit leaves the waterfall as it was.
 */
#include "shell/table/run/waterfall_run.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/save.hpp"
#include "shell/table/run/column_run.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

RunOutcome save_and_start_waterfall_run(std::optional<WorkspaceStoreState> state,
                                        rt::OpenWorkspace workspace,
                                        std::shared_ptr<const rt::AccessState> access,
                                        const storage::WaterfallEditRequest& edit,
                                        const std::string& table_id, bool force,
                                        RunProgressSender events) {
    // Tested before the general check below, which would also refuse a fenced store but with the
    // less specific opening sentence.
    if (state == WorkspaceStoreState::Fenced) return std::unexpected(std::string(kFencedWaterfallRun));
    if (!state || !access || *state != WorkspaceStoreState::Local)
        return std::unexpected(std::string(kOpeningRefusal.message));
    auto service = run_integration_service();
    if (!service) return std::unexpected(service.error());
    auto edited = rt::run_command(workspace, *access, rt::WorkspaceCapability::Edit,
                                  [&](const storage::StoreHandle& store) {
                                      return edit_waterfall_in_store(store, table_id, edit);
                                  });
    if (!edited) return std::unexpected(run_error_sentence(edited.error()));
    // Sent before the inner optional is looked at, so a command that succeeded without returning a
    // column id is still announced.
    rt::notify_change(workspace);
    if (!*edited) return std::unexpected(std::string("Could not run this enrichment."));
    rt::ColumnRunRequest request;
    request.table_id = table_id;
    // The first dereference opens the expected and the second the optional column id; both were
    // checked above.
    request.column_id = std::move(**edited);
    request.run_mode = {model::run_mode::All{}};
    request.force = force;
    return start_column_run_background(state, std::move(workspace), std::move(access),
                                       std::move(request), std::move(events));
}

void save_and_run_waterfall(Shell& shell, storage::WaterfallEditRequest edit, std::string table_id,
                            bool force, ui::Window& window) {
    close_enrichment_sidebar(shell);
    if (!shell.open_workspace) return;
    // Copied out here because the capture below moves `edit` away.
    const std::string column_id = edit.result_field_id;
    run_in_background(
        shell, table_id, column_id, window,
        [state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
         access = std::shared_ptr<const rt::AccessState>(shell.access), edit = std::move(edit),
         table_id, force](RunProgressSender events) mutable {
            return save_and_start_waterfall_run(state, std::move(workspace), std::move(access),
                                                edit, table_id, force, std::move(events));
        });
}

}  // namespace zevadev::app
