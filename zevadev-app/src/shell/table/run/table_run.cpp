/*
 * Takes a table run from the click to its outcome in two background steps. The first plans the run
 * and returns to the shell, which either starts the plan or asks for confirmation; the second runs
 * the approved plan under a watch. Cloud workspaces leave this path at the start. Both steps work
 * on values copied from the shell and repeat the same checks of service, state and access, because
 * the workspace may have changed while the confirmation was open. Failures travel as sentences up
 * to the run notice.
 */
#include "shell/table/run/table_run.hpp"

#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/run/run_modal.hpp"
#include "shell/table/run_budget/cloud_run.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/enrichment_run.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace rt = desktop_runtime;

std::expected<rt::TableRunPlan, std::string> plan_table_run(
    std::optional<WorkspaceStoreState> state, rt::OpenWorkspace workspace,
    std::shared_ptr<const rt::AccessState> access, std::string table_id, const RunScope& scope) {
    // The scope is split into the rows to cover and whether existing results are called again; the
    // planner takes the two separately.
    auto [mode, force] = scope_run_mode(scope);
    auto service = run_integration_service();
    if (!service) return std::unexpected(service.error());
    // Must come before the dereferences below. An unknown state or missing access is reported as a
    // workspace still opening.
    if (!state || !access) return std::unexpected(std::string(kOpeningRefusal.message));
    if (auto refusal = local_run_refusal(*state))
        return std::unexpected(run_error_sentence(*refusal));
    auto plan = rt::preview_enrichment_table(workspace, *access, *service->runs, *service->state,
                                             std::move(table_id), std::nullopt, mode, force);
    if (!plan) return std::unexpected(run_error_sentence(plan.error()));
    return std::move(*plan);
}

void start_table_run(Shell& shell, const RunScope& scope, ui::Window& window) {
    // Tested first, so an open cloud workspace wins over a local one and the run notice is left to
    // the cloud start.
    if (shell.open_cloud_workspace) {
        start_cloud_table_run(shell, std::nullopt, scope, window);
        return;
    }
    const auto* table_id = active_table_id(shell);
    if (!shell.open_workspace || !table_id) return;
    shell.run_error.reset();
    // The table id is copied out of the pointer here, so switching tables during planning does not
    // change which table is planned.
    auto job = [state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
                access = std::shared_ptr<const rt::AccessState>(shell.access),
                table_id = *table_id, scope] {
        return plan_table_run(state, workspace, access, table_id, scope);
    };
    // The callback outlives this call, so it carries the window as a pointer instead of a
    // reference to the parameter.
    ui::Window* w = &window;
    window.app()
        .executors()
        .spawn(std::move(job),
               [self = shell.self, w, scope](std::expected<rt::TableRunPlan, std::string> planned) {
                   update_shell_weak(self, *w, [&](Shell& s, ui::Window& win, ui::EntityContext& c) {
                       apply_table_run_plan(s, std::move(planned), scope, win);
                       c.notify();
                   });
               })
        .detach();
}

void apply_table_run_plan(Shell& shell, std::expected<rt::TableRunPlan, std::string> planned,
                          const RunScope& scope, ui::Window& window) {
    if (!planned) {
        shell.run_error = std::move(planned.error());
        return;
    }
    // The scope the user chose decides about the confirmation, not the plan's own force flag. Any
    // other scope starts without asking.
    if (scope.kind == RunScope::Kind::ForceAll)
        open_table_run_modal(shell, std::move(*planned), window);
    else
        start_planned_table_run(shell, std::move(*planned), window);
}

RunOutcome run_planned_table_run(std::optional<WorkspaceStoreState> state,
                                 rt::OpenWorkspace workspace,
                                 std::shared_ptr<const rt::AccessState> access,
                                 rt::TableRunPlan plan, RunProgressSender events) {
    auto service = run_integration_service();
    if (!service) return std::unexpected(service.error());
    if (!state || !access) return std::unexpected(std::string(kOpeningRefusal.message));
    if (auto refusal = local_run_refusal(*state))
        return std::unexpected(run_error_sentence(*refusal));
    // The result of send is ignored, so an event that cannot be delivered does not end the run
    // from here; the cells are then brought up to date by the outcome.
    auto result = rt::run_enrichment_table(
        workspace, *access, *service->runs, *service->state, std::move(plan),
        [&events](const rt::enrichment::RunEvent& event) { (void)events.send(event); });
    if (!result) return std::unexpected(run_error_sentence(result.error()));
    // Announced before the failures are looked at, because other columns may have written cells
    // even when one failed. Only the first failure is told: if two of three columns fail, the
    // outcome is the first one's sentence.
    rt::notify_change(workspace);
    // A column the engine refused or that failed would otherwise pass unnoticed.
    if (!result->failures.empty())
        return std::unexpected(run_error_sentence(result->failures.front().error));
    // Zero becomes false, which lets the watch skip a reload when its book holds no runs either.
    return result->total_count32 != 0;
}

void start_planned_table_run(Shell& shell, rt::TableRunPlan plan, ui::Window& window) {
    if (!shell.open_workspace) return;
    // Copied before the plan is moved into the job below, as is the column id; reading them from
    // the plan afterwards would find it emptied.
    std::string table_id = plan.table_id;
    std::optional<std::string> column;
    // With one column a failure can name it; a plan of three leaves this empty and the failure
    // speaks of the table's enrichments.
    if (plan.columns.size() == 1) column = plan.columns.front().column_id;
    // State and access are read from the shell again here, not carried over from planning, so the
    // checks in the background see the workspace as it is at the start. The job moves its captures
    // out and can run only once.
    run_in_background(
        shell, std::move(table_id), column, window,
        [state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
         access = std::shared_ptr<const rt::AccessState>(shell.access),
         plan = std::move(plan)](RunProgressSender events) mutable {
            return run_planned_table_run(state, std::move(workspace), std::move(access),
                                         std::move(plan), std::move(events));
        });
}

TableRunModalTexts table_run_modal_texts(const rt::TableRunPlan& plan) {
    TableRunModalTexts t;
    // A single column is named by its label, any other number is counted. Three columns forced
    // over all rows give "Force run 3 columns on all rows?"; the same plan without force gives
    // "Run 3 columns?", with no scope.
    const std::string subject = plan.columns.size() == 1
                                    ? plan.columns.front().label
                                    : std::to_string(plan.columns.size()) + " columns";
    const std::string description = plan.force
                                        ? "These rows are called again and their results replaced."
                                        : "Rows that already have a result are not called again.";
    t.title = plan.force ? "Force run " + subject + " on " + run_mode_scope_text(plan.run_mode) + "?"
                         : "Run " + subject + "?";
    // Stages are numbered from 1 in plan order, so a first column "Email" with 40 rows reads "1.
    // Email · up to 40 rows".
    for (std::size_t i = 0; i < plan.columns.size(); ++i)
        t.stage_lines.push_back(std::to_string(i + 1) + ". " + plan.columns[i].label +
                                " \u00b7 up to " + format_count_grouped(plan.columns[i].rows) +
                                " rows");
    // The total comes from the plan and is not added up from the stage lines.
    t.summary = "Up to " + format_count_grouped(plan.total) + " calls in all. " + description;
    t.start_label = plan.force ? "Force run" : "Run";
    return t;
}

void open_table_run_modal(Shell& shell, rt::TableRunPlan plan, ui::Window& window) {
    // The texts are made first, since the plan is moved into the confirm callback below.
    auto t = table_run_modal_texts(plan);
    open_run_confirm_modal(
        window,
        RunConfirmTexts{"table-run", std::move(t.title), std::move(t.stage_lines),
                        std::move(t.summary), std::move(t.start_label)},
        [self = shell.self, plan = std::move(plan)](ui::Window& w) {
            update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& c) {
                // The callback passes a copy and keeps its own plan. The start then checks again
                // that a workspace is open, as it may have been closed while the modal was shown.
                start_planned_table_run(s, plan, win);
                c.notify();
            });
        });
}

}  // namespace zevadev::app
