#pragma once

// Where an agent's table read begins, from its loose paging arguments. A row position wins; then
// a direction with a cursor; otherwise the top. Arguments that do not fit count as absent, so
// this never fails.

#include <optional>
#include <string>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/record_paging.hpp"

namespace zevadev::desktop_runtime {

// `position` counts only as a JSON number written as plain decimal digits up to 2^63 - 1;
// `direction` only as "forward" or "backward" exactly, and only with a non-empty cursor.
storage::PageStart page_start_from_read_arguments(
    std::optional<std::string> direction, std::optional<std::string> cursor,
    const std::optional<platform::json::Value>& position);

}  // namespace zevadev::desktop_runtime
