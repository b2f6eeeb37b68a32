#pragma once

#include <string_view>

namespace zevadev::contract::schema_detail {

// The component table as JSON text: one object, the 32 components in their order.
std::string_view interface_components_text() noexcept;

}  // namespace zevadev::contract::schema_detail
