#pragma once

// Source URLs collected from provider answers (search citations, model annotations).

#include <string>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::connectors {

// Appends the value's trimmed text when it is a string starting "https://" or "http://", of at
// most 2,048 bytes, not yet listed, while the list holds fewer than 10.
void add_source_url(std::vector<std::string>& sources, const platform::json::Value* value);

}  // namespace zevadev::connectors
