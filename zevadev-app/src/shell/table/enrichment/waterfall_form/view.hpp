#pragma once

// The sidebar's body while it edits a waterfall: the name, the steps in try order with the key
// each one uses and their move and remove actions, "Add another provider", "Reset to
// recommended", the pack's inputs with the field each is bound to, the issues that keep it from
// being saved, and the footer that creates or saves it.

#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;
struct WaterfallForm;
struct WaterfallFormStep;
struct WaterfallStepRow;

// What a step's key trigger shows for its key choice: the managed key's price per row, the
// chosen saved key's name ("Your key" once that key is gone) or "No key".
struct StepKeyLook {
    std::string icon, label, tooltip;
    friend bool operator==(const StepKeyLook&, const StepKeyLook&) = default;
};
StepKeyLook step_key_look(const WaterfallFormStep& step);

// The method line of a step: its title without the leading "{provider} · ".
std::string step_method_text(const WaterfallStepRow& row);

ui::Element waterfall_body(EnrichmentSidebar& sidebar, WaterfallForm& form,
                           ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
