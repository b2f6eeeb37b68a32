#pragma once

// The two confirmations of a prepared cloud run. "run-budget-modal" shows what one column's run
// was approved for (rows, credits), its price estimate and the credit balance; "cloud-table-run-
// modal" the stages, skipped columns and approval of a run group. Their texts are made once when
// they open; Start hands the shared preview to its launch, Cancel drops it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_cloud/cloud_runs.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

struct RunBudgetTexts {
    std::string title;
    std::string rows_line;
    std::string credits_line;
    std::string estimate_line;
    std::optional<std::string> balance_line;  // only for a run on credits with a known balance
    std::string start_label;
};
RunBudgetTexts run_budget_modal_texts(const desktop_cloud::CloudRunPreview& preview,
                                      const desktop_runtime::EnrichmentRunMode& row_scope,
                                      std::optional<std::int64_t> balance);

// Opens "run-budget-modal" on the window's root; its Start launches through `start_cloud_run`.
void open_run_budget_modal(Shell& shell, ui::Window& window,
                           std::shared_ptr<const desktop_cloud::CloudRunPreview> preview,
                           std::shared_ptr<desktop_cloud::CloudRunClient> client,
                           const desktop_runtime::EnrichmentRunMode& row_scope,
                           std::optional<std::int64_t> balance);

struct CloudTableRunModalTexts {
    std::string title;
    std::vector<std::string> lines;  // stages, then skipped columns, then the approval
    std::string summary;
};
CloudTableRunModalTexts cloud_table_run_modal_texts(
    const desktop_cloud::CloudTableRunPreview& preview,
    const std::optional<desktop_runtime::EnrichmentRunMode>& force_mode);

// Opens "cloud-table-run-modal"; its Start hands the group to `launch_cloud_table_run`.
void open_cloud_table_run_modal(Shell& shell,
                                std::shared_ptr<const desktop_cloud::CloudTableRunPreview> preview,
                                const std::optional<desktop_runtime::EnrichmentRunMode>& force_mode,
                                std::shared_ptr<desktop_cloud::CloudRunClient> client,
                                ui::Window& window);

}  // namespace zevadev::app
