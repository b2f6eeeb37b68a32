#pragma once

// The custom HTTP commands' services over the workspace store: saved methods, their keys in the
// credential vault bound to their endpoint's origin, and enrichment columns.

#include <memory>

#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"

namespace zevadev::desktop_runtime {

std::unique_ptr<CustomHttpServices> make_store_custom_http_services();

}  // namespace zevadev::desktop_runtime
