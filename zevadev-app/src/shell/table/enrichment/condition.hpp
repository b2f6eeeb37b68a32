#pragma once

// Run conditions as the sidebar shows them: a stored condition names fields by id in braces,
// the condition input by label.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevadev::app {

// Each "{name}" whose name is the `from` of a pair (the first such pair) becomes "{to}"; empty
// braces, a lone "{" and unknown names pass through unchanged.
std::string rewrite_condition_field_refs(std::string_view text,
                                         const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zevadev::app
