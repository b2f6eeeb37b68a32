#pragma once

// The one scanner of "{…}" references in the sidebar's texts (run conditions, prompts): a
// reference runs from a "{" to the next "}"; a "{" never closed and an empty "{}" are plain text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::app {

// Copies `text`, handing the inside of every non-empty reference to `rewrite`; its answer
// replaces the inside, none keeps it.
std::string rewrite_braced_refs(
    std::string_view text,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite);

}  // namespace zevadev::app
