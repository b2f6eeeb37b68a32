#pragma once

// A prompt is typed naming fields by label ("{Company}", "{Company → /address/city}", a trailing
// "!" marking the placeholder required); a stored template names them by id ("{fld_…}",
// "{fld_…/address/city}"). These two turn one form into the other.

#include <string>
#include <string_view>
#include <vector>

#include "shell/table/enrichment/method_form/method_form.hpp"

namespace zevadev::app {

// Labels that exactly one field carries become its id; " → /p" becomes "/p"; "!" stays. Anything
// else is left as typed (the store refuses what names no field).
std::string prompt_template_for_save(std::string_view text, const std::vector<FieldChoice>& fields);

// The inverse, for showing a stored template: ids become labels and "/p" becomes " → /p".
std::string prompt_template_for_display(std::string_view text,
                                        const std::vector<FieldChoice>& fields);

}  // namespace zevadev::app
