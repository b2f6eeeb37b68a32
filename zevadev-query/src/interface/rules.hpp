#pragma once

// Small rules shared by the dashboard readers, writer, edits and validation.

#include <cstddef>
#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"
#include "zevadev/query/interface.hpp"

namespace zevadev::query::interface_detail {

// 1 to 128 ASCII letters, digits or "_": interface, page, block, table, view and binding ids.
bool is_entity_id(std::string_view id) noexcept;
// 1 to 64 ASCII letters, digits, "_" or "-".
bool is_workspace_id(std::string_view id) noexcept;
// No array or object nested deeper than `max` counting the value itself as 1.
bool nesting_ok(const platform::json::Value& v, std::size_t max);
// The table a chart or table block reads, or null.
const std::string* block_table(const InterfaceBlock& block) noexcept;

}  // namespace zevadev::query::interface_detail
