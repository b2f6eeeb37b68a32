#pragma once

// The JSON Schema that agents are given for dashboards and the bodies of the dashboard tools:
// 32 named components that refer to each other as "#/components/schemas/<name>", handed out
// one at a time as self-contained documents whose references point into their own "$defs".

#include <set>
#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"

namespace zevadev::contract {

// The component table: an object of the 32 component schemas, in their fixed order. A new
// copy on every call.
platform::json::Value build_interface_schema();

// The component's schema with every reference rewritten to "#/$defs/<name>" and, last, "$defs"
// holding every component it reaches (expanded smallest pending name first). An unknown name,
// or a reference anywhere in the closure to one, gives {"not":{}}, which accepts nothing.
platform::json::Value interface_component_schema(std::string_view name);

// The known-block document as an agent writes a new block: no id or position, a grid layout of
// column x and width w (1 to 12), a size, and the block to insert after.
platform::json::Value add_block_input_schema();

// Adds the name of every "#/components/schemas/" reference inside value.
void collect_component_refs(const platform::json::Value& value, std::set<std::string>& pending);
// Rewrites every "#/components/schemas/<name>" reference inside value to "#/$defs/<name>".
void rewrite_component_refs(platform::json::Value& value);

}  // namespace zevadev::contract
