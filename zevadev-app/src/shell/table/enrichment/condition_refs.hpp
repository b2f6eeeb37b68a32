#pragma once

// A run condition names other columns by label in braces while it is typed; the store wants
// field ids. Before a save every brace reference that names exactly one label becomes that
// field's id.

#include <string>
#include <string_view>
#include <vector>

#include "shell/table/enrichment/method_form/method_form.hpp"

namespace zevadev::app {

// Each "{token}": an id stays, a label that exactly one field carries (byte for byte) becomes
// its id, anything else stays as written. A lone "{" and "{}" pass through. Cannot fail.
std::string resolve_condition_field_refs(std::string_view text,
                                         const std::vector<FieldChoice>& fields);

}  // namespace zevadev::app
