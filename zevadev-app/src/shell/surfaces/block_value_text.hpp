#pragma once

// Numbers of dashboard blocks as text: a KPI's figure, a chart's values, legends and the axis of
// percent and duration formats. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/query/interface.hpp"

namespace zevadev::app {

// |value| with `precision` fraction digits (correctly rounded, ties to even), "," between groups
// of three integer digits, "-" in front of a negative value unless it shows only zeros.
std::string group_number_digits(double value, std::uint8_t precision);

// The value with `precision` fraction digits and no grouping; "-" only on a value that shows a
// digit other than zero.
std::string fixed_number_text(double value, std::uint8_t precision);

// "$", "€", "£" or "¥" for the four codes written with a symbol; empty for any other code.
std::string_view currency_symbol(std::string_view code);

// The value in the block's format; "No data" without a value. A currency code other than the
// four with a symbol is written as stored, then a no-break space.
std::string format_block_value(std::optional<double> value, const query::ValueFormat& format);

}  // namespace zevadev::app
