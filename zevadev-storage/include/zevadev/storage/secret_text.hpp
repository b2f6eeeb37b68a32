#pragma once

#include <string_view>

namespace zevadev::storage {

// True when a text from an outside agent may carry a credential (key names, auth schemes, token
// fields, vendor key prefixes), with ASCII letters compared without case.
bool looks_like_secret(std::string_view text);

}  // namespace zevadev::storage
