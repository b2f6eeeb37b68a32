#pragma once

// The run-condition section every enrichment form draws: the switch, the formula input while it
// is on, and the last preview (a failure note, or the count sentence and one line per sample
// row). The section only shows the preview; the sidebar computes it and stores it in the form.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/run_condition_checks.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;

// None, failed (both failure kinds are shown alike), or counted over a sample of the rows.
struct ConditionPreview {
    struct Failed {
        std::string message;
        std::optional<std::string> prefix;  // shown before the message
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Counted {
        std::vector<std::string> row_labels;                // one per sample row
        std::vector<desktop_runtime::RunOutcome> outcomes;  // one per sample row
        desktop_runtime::RunConditionSummary counts;        // matched, sampled, in the table
        friend bool operator==(const Counted&, const Counted&) = default;
    };
    std::variant<std::monostate, Failed, Counted> state;
    friend bool operator==(const ConditionPreview&, const ConditionPreview&) = default;
};

// One line of a counted preview: the row's label and "Call", "Not triggered" or "Failed".
struct ConditionSampleRow {
    std::string label;
    std::string outcome;
    bool failed = false;  // drawn in a colour of its own
    friend bool operator==(const ConditionSampleRow&, const ConditionSampleRow&) = default;
};

// As many lines as there are both sample rows and outcomes.
std::vector<ConditionSampleRow> condition_sample_rows(const ConditionPreview::Counted& counted);

// "{prefix} {message}", or the message alone.
std::string condition_failure_text(const ConditionPreview::Failed& failed);

// "enrichment-condition" ("Run only when a condition matches"); while it is on the input
// ("enrichment-condition-input") and the preview ("enrichment-condition-error", or
// "enrichment-condition-preview" and "enrichment-condition-summary"). The switch's click sets
// `on_toggle`'s argument to the new state inside an update of the sidebar.
ui::Element condition_section(bool enabled, const ui::Entity<ui::TextInput>& input,
                              const ConditionPreview& preview,
                              std::function<void(EnrichmentSidebar&, bool)> on_toggle,
                              ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
