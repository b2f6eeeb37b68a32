#pragma once

// Removing the parts of a provider answer that must not be stored or shown (bulky or opaque
// members such as encrypted reasoning blocks), named by JSON Pointer paths in which a segment
// "*" stands for every member or element. Array positions are not addressed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// Walks the segments: at an object a last "*" removes every member and any other last segment
// the member of that name (the object's last member takes its place); "*" before the last
// descends into every member, a name into that member. At an array a last "*" removes every
// element and "*" before the last descends into every element; a name ends the path there, as
// does any other value. Never fails; walks without recursion.
void remove_json_segments(platform::json::Value& value, std::span<const std::string> segments);

// Each path split at "/" (the text before the first "/" dropped; a path without "/" is
// skipped), each segment unescaped ("~1" to "/", then "~0" to "~"), then removed as above.
void prune_answer_paths(platform::json::Value& answer, std::span<const std::string_view> paths);

}  // namespace zevadev::model
