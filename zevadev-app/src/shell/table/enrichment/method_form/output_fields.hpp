#pragma once

// The "schema" input's row of the method form: the output fields as rows or as JSON text, with
// the Fields/JSON switch and the error lines of the editor.

#include <optional>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class EnrichmentSidebar;
struct MethodForm;

// The message of "enrichment-schema-error": a refused switch first; else the editor's error, in
// Fields mode only while no row shows its own error and no row is blank and untouched.
std::optional<std::string> schema_section_error(const MethodForm& form);

// "enrichment-input-schema"; the form must have an output fields editor.
ui::Element render_output_fields_section(const EnrichmentSidebar& sidebar, const MethodForm& form,
                                         ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
