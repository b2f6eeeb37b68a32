#pragma once

// Small text helpers the clean-up workers share.

#include <string>
#include <string_view>

namespace zevadev::formula::detail {

// The characters of a text that are Alphabetic or Numeric, in order.
std::string alphanumeric_only(std::string_view text);
// Full Unicode upper-case mapping.
std::string upper_text(std::string_view text);

}  // namespace zevadev::formula::detail
