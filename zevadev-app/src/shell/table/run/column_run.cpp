/*
 * Maps a run scope to a request and starts it on a background task, in the cloud, or after a
 * confirm dialog. The menu-level entry chooses between these, and the local paths meet in one
 * function that copies what the task needs out of the shell. The background body then works on
 * those copies alone, checks that the store allows a local run, and reports through the event
 * channel and its returned outcome.
 */
#include "shell/table/run/column_run.hpp"

#include <variant>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/run_budget/cloud_run.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/enrichment_run.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;
using Kind = RunScope::Kind;

// The bool is the force flag. All is the one scope that leaves it false; a range from 5 to 20
// gives Range{5, 20} with true.
std::pair<rt::EnrichmentRunMode, bool> scope_run_mode(const RunScope& scope) {
    switch (scope.kind) {
        case Kind::FirstTen:
            return {{model::run_mode::First{10}}, true};
        case Kind::All:
            return {{model::run_mode::All{}}, false};
        case Kind::ForceAll:
            return {{model::run_mode::All{}}, true};
        case Kind::Range:
        case Kind::SingleRow:
            break;
    }
    // Reached through the break above, and it also gives the function a return value for a kind
    // outside the enum's names.
    return {{model::run_mode::Range{scope.first, scope.last}}, true};
}

rt::ColumnRunRequest column_run_request(std::string table_id, std::string column_id,
                                        const RunScope& scope) {
    auto [mode, force] = scope_run_mode(scope);
    rt::ColumnRunRequest request;
    request.table_id = std::move(table_id);
    request.column_id = std::move(column_id);
    request.run_mode = std::move(mode);
    request.force = force;
    return request;
}

std::optional<WorkspaceStoreState> shell_run_store_state(const Shell& shell) {
    // The cases follow the order of the alternatives in the variant that shell_store_access
    // returns, so reordering those means changing these numbers too. An index above 2 counts as no
    // store.
    switch (shell_store_access(shell).index()) {
        case 0:
            return WorkspaceStoreState::Local;
        case 1:
            return WorkspaceStoreState::Fenced;
        case 2:
            return WorkspaceStoreState::Opening;
        default:
            return std::nullopt;
    }
}

// Checks run from the general to the specific: the integration service, then an open workspace
// with its access, then whether that kind of store may run locally. Each failure becomes a
// sentence in the unexpected value, and no event is sent before all three have passed.
RunOutcome start_column_run_background(std::optional<WorkspaceStoreState> state,
                                       rt::OpenWorkspace workspace,
                                       std::shared_ptr<const rt::AccessState> access,
                                       rt::ColumnRunRequest request, RunProgressSender events) {
    auto service = run_integration_service();
    if (!service) return std::unexpected(service.error());
    if (!state || !access) return std::unexpected(std::string(kOpeningRefusal.message));
    if (auto refusal = local_run_refusal(*state))
        return std::unexpected(run_error_sentence(*refusal));
    auto outcome = rt::start_enrichment_column_run(
        workspace, *access, *service->runs, *service->state, std::move(request),
        [&events](rt::enrichment::RunEvent event) { (void)events.send(std::move(event)); });
    if (!outcome) return std::unexpected(run_error_sentence(outcome.error()));
    // Sent only after the command succeeded, and also when its row count is 0.
    rt::notify_change(workspace);
    // True means rows were written: a total of 0 gives false, 3 gives true.
    return outcome->total_count32 != 0;
}

void start_column_run_local(Shell& shell, rt::ColumnRunRequest request, ui::Window& window) {
    if (!shell.open_workspace) return;
    // Both ids are copied before the call because the closure below moves the request, and the
    // order in which arguments are evaluated is not fixed.
    std::string table_id = request.table_id;
    const std::string column_id = request.column_id;
    run_in_background(
        shell, std::move(table_id), column_id, window,
        [state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
         access = std::shared_ptr<const rt::AccessState>(shell.access),
         request = std::move(request)](RunProgressSender events) mutable {
            return start_column_run_background(state, std::move(workspace), std::move(access),
                                               std::move(request), std::move(events));
        });
}

void start_column_run(Shell& shell, const std::string& column_id, const RunScope& scope,
                      ui::Window& window) {
    const auto* table_id = active_table_id(shell);
    if (!shell.open_workspace || !table_id) return;
    start_column_run_local(shell, column_run_request(*table_id, column_id, scope), window);
}

void run_column_with_scope(Shell& shell, const std::string& column_id, const RunScope& scope,
                           ui::Window& window) {
    // A cloud run asks in its own modal, Force run all included.
    if (shell.open_cloud_workspace) {
        if (const auto* table_id = active_table_id(shell))
            start_cloud_column_run(shell, column_run_request(*table_id, column_id, scope), scope,
                                   window);
        return;
    }
    // Only ForceAll asks. First ten and ranges are forced as well, but they start without a
    // question.
    if (scope.kind != Kind::ForceAll) {
        start_column_run(shell, column_id, scope, window);
        return;
    }
    ConfirmDialog confirm;
    confirm.message =
        "Force run " + run_mode_scope_text(rt::EnrichmentRunMode{model::run_mode::All{}}) + "?";
    confirm.body = "Every row is sent again with your API key and its current value is replaced.";
    confirm.confirm_label = "Force run";
    // Holds the shell weakly and the column id by copy, because the dialog outlives this call and
    // the shell may be gone when the user confirms.
    confirm.on_confirm = [self = shell.self, column_id](ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            start_column_run(s, column_id, RunScope{Kind::ForceAll}, win);
            cx.notify();
        });
    };
    (void)open_confirm_dialog(window, std::move(confirm));
}

}  // namespace zevadev::app
