#pragma once

// Table runs from the table screen: every enrichment column of the open table over the same
// rows. The command layer plans the run in the background; a forced plan is shown in the table
// run modal first; the run itself goes on in the background under a run watch.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/run/column_run.hpp"

namespace zevadev::app {

// Plans the active table's run of `scope`; a failure goes to the run notice, a forced plan to
// the table run modal, any other plan starts at once. Nothing without an active table.
void start_table_run(Shell& shell, const RunScope& scope, ui::Window& window);

// Background step of the planning.
std::expected<desktop_runtime::TableRunPlan, std::string> plan_table_run(
    std::optional<WorkspaceStoreState> state, desktop_runtime::OpenWorkspace workspace,
    std::shared_ptr<const desktop_runtime::AccessState> access, std::string table_id,
    const RunScope& scope);

void apply_table_run_plan(Shell& shell,
                          std::expected<desktop_runtime::TableRunPlan, std::string> planned,
                          const RunScope& scope, ui::Window& window);

// Starts an approved plan under a run watch (which clears the run notice).
void start_planned_table_run(Shell& shell, desktop_runtime::TableRunPlan plan,
                             ui::Window& window);

// Background step of the run. A column refused or failed while others ran is told by its
// sentence; the cells the others wrote stay.
RunOutcome run_planned_table_run(std::optional<WorkspaceStoreState> state,
                                 desktop_runtime::OpenWorkspace workspace,
                                 std::shared_ptr<const desktop_runtime::AccessState> access,
                                 desktop_runtime::TableRunPlan plan, RunProgressSender events);

// The texts of the table run modal.
struct TableRunModalTexts {
    std::string title;
    std::vector<std::string> stage_lines;
    std::string summary;
    std::string start_label;
};
TableRunModalTexts table_run_modal_texts(const desktop_runtime::TableRunPlan& plan);

// "table-run-modal": the plan's columns and calls; "table-run-start" starts it,
// "table-run-cancel" drops it.
void open_table_run_modal(Shell& shell, desktop_runtime::TableRunPlan plan, ui::Window& window);

}  // namespace zevadev::app
