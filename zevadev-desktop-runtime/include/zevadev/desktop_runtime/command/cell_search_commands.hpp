#pragma once

// The table search box's command: one page of the cells that hold a text, in the view's order,
// read under the member's access with the read capability.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/storage/tables/cell_search.hpp"

namespace zevadev::desktop_runtime {

struct CellSearchRequest {
    std::string table_id;
    query::FilterSpec filter;
    std::vector<query::SortKey> sorts;
    std::vector<std::string> field_ids;
    std::string text;
    std::int64_t limit = storage::kMaxSearchLimit;
    std::optional<std::int64_t> cursor;
};

// "Search cells": one page after the cursor, with the capped counts of the whole view.
std::expected<storage::CellSearchPage, CommandError> search_cells_command(
    OpenWorkspace& workspace, const AccessState& access, CellSearchRequest request);

}  // namespace zevadev::desktop_runtime
