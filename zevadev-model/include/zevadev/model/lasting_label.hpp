#pragma once

// Error labels must be static texts; this keeps a text made at run time (a provider's field
// label, a pack's input label) for the rest of the process, each distinct text once.

#include <string_view>

namespace zevadev::model {

const char* lasting_label(std::string_view text);

}  // namespace zevadev::model
