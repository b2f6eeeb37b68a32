/*
 * Turns a prepared cloud run into the wording of a confirmation dialog and opens that dialog on a
 * window. Each of the two dialogs has a pure function that builds its texts from the preview and
 * an opener that calls it once, before the preview moves into the start callback. The dialog
 * therefore shows fixed strings, and the preview that was shown is the same shared object that
 * gets launched. Nothing starts until that callback runs, and it reaches the shell through a
 * captured handle, not through the reference the opener was given.
 */
#include "shell/table/run_budget/run_budget_modal.hpp"

#include <functional>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/run/run_modal.hpp"
#include "shell/table/run/run_service.hpp"
#include "shell/table/run_budget/cloud_run.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace dc = desktop_cloud;

namespace {

using ui::Element;
using ui::px;

// Words the estimate line when no price came back. Three kinds pass on the shared failure message
// because it replaces the whole line; the other texts keep the "Estimated cost:" lead. Unlisted
// kinds fall to the general wording, so a new kind still gives a line.
std::string estimate_unavailable_line(dc::CloudRunFailure kind) {
    switch (kind) {
        case 2:
        case 10:
            return "Estimated cost: unavailable, the cloud didn't answer";
        case 9:
            return "Estimated cost: unavailable, too many requests right now";
        case 22:
        case 23:
        case 24:
            return std::string(dc::cloud_run_failure_message(kind));
        case 30:
            return "Estimated cost: unavailable, reopen the workspace";
        default:
            return "Estimated cost: unavailable right now";
    }
}

// View of the single-column confirmation. It holds finished texts and no preview, so a render
// can't show figures other than those computed at opening.
class RunBudgetModal {
public:
    RunBudgetModal(RunBudgetTexts texts, std::function<void(ui::Window&)> start,
                   std::shared_ptr<RunModalSlot> slot)
        : texts_(std::move(texts)), start_(std::move(start)), slot_(std::move(slot)) {}

    // Can run many times for one dialog, so the members are copied into the elements and never
    // moved out.
    Element render(ui::ViewContext<RunBudgetModal>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto body = Element::div()
                        .id("run-budget-modal-body")
                        .flex_col()
                        .gap(px(6))
                        .child(Element::text(texts_.rows_line).id("cloud-run-approved-rows"))
                        .child(Element::text(texts_.credits_line).id("cloud-run-approved-credits"))
                        .child(Element::text(texts_.estimate_line).id("cloud-run-estimated-credits"));
        if (texts_.balance_line)
            body.child(Element::text(*texts_.balance_line).id("cloud-run-credit-balance"));
        auto panel = dialog_panel(theme, "run-budget-modal", 420)
                         .child(Element::text(texts_.title).id("cloud-run-title").font_weight(600))
                         .child(std::move(body))
                         .child(run_modal_buttons(theme, "cloud-run-approval",
                                                  texts_.start_label, slot_, start_));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

private:
    RunBudgetTexts texts_;
    std::function<void(ui::Window&)> start_;
    std::shared_ptr<RunModalSlot> slot_;
};

}  // namespace

// Each line is chosen on its own from the preview's optional fields. Retry is tested before force,
// so a preview with both flags gets the retry title; row_scope is read for the force title alone.
RunBudgetTexts run_budget_modal_texts(const dc::CloudRunPreview& preview,
                                      const desktop_runtime::EnrichmentRunMode& row_scope,
                                      std::optional<std::int64_t> balance) {
    RunBudgetTexts t;
    if (preview.retry)
        t.title = "Retry the earlier " + preview.column_name + " run?";
    else if (preview.force)
        t.title = "Force run " + preview.column_name + " on " + run_mode_scope_text(row_scope) + "?";
    else
        t.title = "Run " + preview.column_name + "?";

    // A row cap wins over the force wording: a forced run capped at 50 rows reads "Up to 50 rows",
    // not "Every row".
    if (preview.approved_rows)
        t.rows_line = "Up to " + format_count_grouped(*preview.approved_rows) + " rows";
    else if (preview.force)
        t.rows_line = "Every row; current values are replaced";
    else
        t.rows_line = "Rows not yet enriched or with errors";

    t.credits_line = preview.approved_credits
                         ? "Up to " + format_count_grouped(*preview.approved_credits) + " credits"
                         : "No credit limit";

    // Missing approved credits mean the run uses the workspace's own key, so this test comes first
    // and any estimate is then ignored. The failure kind is read when credits apply but no
    // estimate exists.
    if (!preview.approved_credits)
        t.estimate_line = "No Zevadev credits: this runs on your own key";
    else if (preview.estimated_credits)
        t.estimate_line =
            "Estimated cost: up to " + format_count_grouped(*preview.estimated_credits) + " credits";
    else
        t.estimate_line = estimate_unavailable_line(preview.estimate_failure);

    // A run on the workspace's own key spends no credits: its balance is beside the point.
    if (preview.approved_credits && balance) {
        // A negative balance is shown as 0, yet the comparison below uses the signed value. With
        // an estimate of 50, a balance of -5 shows "0 credits, less than the estimate", 40 gets
        // the same warning, and exactly 50 gets the plain line. Without an estimate there is no
        // warning.
        const std::string shown = format_count_grouped(*balance < 0 ? 0 : std::uint64_t(*balance));
        if (preview.estimated_credits && *balance < std::int64_t(*preview.estimated_credits))
            t.balance_line = "Balance: " + shown + " credits, less than the estimate";
        else
            t.balance_line = "Balance: " + shown + " credits";
    }
    t.start_label = preview.force ? "Force run" : "Run";
    return t;
}

void open_run_budget_modal(Shell& shell, ui::Window& window,
                           std::shared_ptr<const dc::CloudRunPreview> preview,
                           std::shared_ptr<dc::CloudRunClient> client,
                           const desktop_runtime::EnrichmentRunMode& row_scope,
                           std::optional<std::int64_t> balance) {
    // The texts must be built before the callback below moves the preview away, as that leaves
    // this pointer null.
    auto texts = run_budget_modal_texts(*preview, row_scope, balance);
    push_run_modal<RunBudgetModal>(
        window, std::move(texts),
        [self = shell.self, preview = std::move(preview),
         client = std::move(client)](ui::Window& w) {
            update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
                start_cloud_run(s, client, preview, win);
                cx.notify();
            });
        });
}

CloudTableRunModalTexts cloud_table_run_modal_texts(
    const dc::CloudTableRunPreview& preview,
    const std::optional<desktop_runtime::EnrichmentRunMode>& force_mode) {
    CloudTableRunModalTexts t;
    // One stage is named by its column and any other number is counted, so stages A and B give
    // "Run 2 columns?".
    const std::string subject = preview.stages.size() == 1
                                    ? preview.stages.front().column_name
                                    : std::to_string(preview.stages.size()) + " columns";
    t.title = force_mode ? "Force run " + subject + " on " + run_mode_scope_text(*force_mode) + "?"
                         : "Run " + subject + "?";
    // Stage numbers start at 1 and follow the order of the preview. A first stage on column A with
    // 40 calls at most reads "1. A · up to 40 rows".
    for (std::size_t i = 0; i < preview.stages.size(); ++i)
        t.lines.push_back(std::to_string(i + 1) + ". " + preview.stages[i].column_name +
                          " \u00b7 up to " + format_count_grouped(preview.stages[i].max_calls) +
                          " rows");
    // Skipped columns stay in the list with their reason, so the user sees before starting which
    // columns get no result.
    for (const auto& skip : preview.skipped)
        t.lines.push_back(skip.column_name + " won't run. " +
                          std::string(dc::cloud_run_failure_message(skip.reason)));
    if (preview.approval_required)
        t.lines.push_back("Your role needs an approval to start this run.");
    t.summary = "Up to " + format_count_grouped(preview.max_calls) + " calls and " +
                format_count_grouped(preview.max_credits) +
                " credits in all. Rows that already have a result are not called again.";
    return t;
}

void open_cloud_table_run_modal(Shell& shell, std::shared_ptr<const dc::CloudTableRunPreview> preview,
                                const std::optional<desktop_runtime::EnrichmentRunMode>& force_mode,
                                std::shared_ptr<dc::CloudRunClient> client, ui::Window& window) {
    // Built first for the same reason as in the single-column opener: the preview is moved into
    // the callback.
    auto t = cloud_table_run_modal_texts(*preview, force_mode);
    open_run_confirm_modal(
        window,
        RunConfirmTexts{"cloud-table-run", std::move(t.title), std::move(t.lines),
                        std::move(t.summary), "Run"},
        [self = shell.self, preview = std::move(preview),
         client = std::move(client)](ui::Window& w) {
            update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
                // The launch gets the preview but not force_mode, which shapes the title alone.
                // Whatever forcing means for the run must already be in the preview.
                launch_cloud_table_run(s, client, preview, win);
                cx.notify();
            });
        });
}

}  // namespace zevadev::app
