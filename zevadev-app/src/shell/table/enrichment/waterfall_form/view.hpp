#pragma once

// The sidebar's body while it edits a waterfall: the name, the steps in try order with the key
// each one uses and their move and remove actions, "Add another provider", "Reset to
// recommended", the pack's inputs with the field each is bound to, the issues that keep it from
// being saved, and the footer that creates or saves it.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;
struct WaterfallForm;

ui::Element waterfall_body(EnrichmentSidebar& sidebar, WaterfallForm& form,
                           ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
