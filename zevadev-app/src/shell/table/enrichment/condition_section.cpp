/*
 * Draws the run-condition part of a form from the state it is handed and evaluates no condition
 * itself. A click on the switch first lets the form store the new state, then starts or clears the
 * check, then asks for a redraw. The check's outcome comes back on a later draw as `preview`,
 * shown as a failure note or as a summary with one line per sample row.
 */
#include "shell/table/enrichment/condition_section.hpp"

#include <algorithm>
#include <utility>

#include "shell/table/enrichment/condition.hpp"
#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/tool_modal.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

std::vector<ConditionSampleRow> condition_sample_rows(const ConditionPreview::Counted& counted) {
    // The shorter list sets the length, so indexing stays in range: 3 labels with 2 outcomes give
    // 2 lines.
    const std::size_t n = std::min(counted.row_labels.size(), counted.outcomes.size());
    std::vector<ConditionSampleRow> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        using Outcome = desktop_runtime::RunOutcome;
        // An outcome added to the enum later would read "Failed" but lack the danger colour,
        // because the flag tests for Outcome::Failed alone.
        const Outcome o = counted.outcomes[i];
        out.push_back({counted.row_labels[i],
                       o == Outcome::WouldRun  ? "Call"
                       : o == Outcome::Skipped ? "Not triggered"
                                               : "Failed",
                       o == Outcome::Failed});
    }
    return out;
}

std::string condition_failure_text(const ConditionPreview::Failed& failed) {
    // A prefix "Step 1" with the message "has no value" gives "Step 1 has no value".
    return failed.prefix ? *failed.prefix + " " + failed.message : failed.message;
}

Element condition_section(bool enabled, const ui::Entity<ui::TextInput>& input,
                          const ConditionPreview& preview,
                          std::function<void(EnrichmentSidebar&, bool)> on_toggle,
                          ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto section = Element::div().id("enrichment-condition-section").flex_col().gap(px(8));
    section.child(
        tool_checkbox("enrichment-condition", "Run only when a condition matches", enabled)
            .on_click(sidebar_click(cx.weak(), [enabled, on_toggle = std::move(on_toggle)](
                                                   EnrichmentSidebar& s, ui::EntityContext& c) {
                // Must come before the refresh, which reads the form's switch to decide between
                // starting and clearing the check. The new value is the opposite of the state that
                // was drawn, so two clicks on the same drawing would set the same value twice.
                on_toggle(s, !enabled);
                refresh_condition_check(s);
                c.notify();
            })));
    // The input is left out of the drawing but its text is not cleared, so switching on again
    // checks the same text.
    if (!enabled) return section;
    section.child(
        Element::div().id("enrichment-condition-input").w_full().child(Element::view(input)));
    // With no result yet, neither branch applies and the input stands alone.
    if (const auto* failed = std::get_if<ConditionPreview::Failed>(&preview.state)) {
        section.child(Element::div()
                          .id("enrichment-condition-error")
                          .flex_row()
                          .items_center()
                          .gap(px(6))
                          .text_color(theme.color("danger"))
                          .child(Element::icon("circle-alert").size(px(14)))
                          .child(Element::text(condition_failure_text(*failed)).text_size(px(12))));
    } else if (const auto* counted = std::get_if<ConditionPreview::Counted>(&preview.state)) {
        section.child(Element::text(desktop_runtime::run_condition_summary_text(counted->counts))
                          .id("enrichment-condition-preview")
                          .text_size(px(12))
                          .text_color(theme.color("muted_text")));
        auto list = Element::div().id("enrichment-condition-summary").flex_col().gap(px(2));
        std::size_t i = 0;
        // The rows are copies owned by this loop, so their strings can be moved out without
        // touching the form's preview.
        for (auto& row : condition_sample_rows(*counted)) {
            // Rows are numbered from 0 because labels may repeat and could not serve as distinct
            // ids.
            const std::string id = "enrichment-condition-row-" + std::to_string(i++);
            list.child(Element::div()
                           .id(id)
                           .flex_row()
                           .justify_between()
                           .gap(px(8))
                           .text_size(px(12))
                           .child(Element::text(std::move(row.label)).truncate().grow())
                           .child(Element::text(std::move(row.outcome))
                                      .id(id + "-outcome")
                                      .text_color(row.failed ? theme.color("danger")
                                                             : theme.color("muted_text"))));
        }
        section.child(std::move(list));
    }
    return section;
}

}  // namespace zevadev::app
