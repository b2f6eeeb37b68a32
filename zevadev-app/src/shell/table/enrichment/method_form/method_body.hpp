#pragma once

// The settings body of a method column: header, connection gate or credential, inputs,
// Advanced (output path, first N), run condition, key entry, the save error, what still blocks
// the column, and the footer.

#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;
struct MethodForm;

// The label input's text trimmed, else the suggested label, else "Enrichment".
std::string method_form_title(const MethodForm& form);

// "Create column" or "Save changes"; "Creating…" or "Saving…" while a save runs.
std::string method_primary_label(bool editing, bool saving);

// Redraws the sidebar when one of the method form's inputs changes, so the title, the blocked
// note and the primary button follow the typing.
void watch_method_form_inputs(EnrichmentSidebar& sidebar,
                              const ui::WeakEntity<EnrichmentSidebar>& self);

ui::Element method_body(EnrichmentSidebar& sidebar, MethodForm& form,
                        ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
