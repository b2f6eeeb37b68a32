#pragma once

// The text a cell shows: numbers and dates by their field's display options, select cells by
// their choice names; the column menu's two format toggles and the option checks run before a
// field is saved.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// "1,234.50", "$1.2K", "12.5%", "(5)", "NaN", ... by the format's options.
std::string format_number_cell(double value, const NumberFormat& format);
// "1/1/1970", "January 1, 1970", "Thu, Jan 1, 1970 12:00 AM", ... A date-only value shows its
// UTC day; a date-time shows in the options' zone (UTC when unknown).
std::string format_date_cell(std::int64_t utc_ms, const DateOptions& options);
// The local day as YYYY-MM-DD; nothing outside the displayable range.
std::optional<std::string> date_cell_day_text(std::int64_t utc_ms, const DateOptions& options);
// The formatted text of a cell of the field, or nothing when the plain text applies.
std::optional<std::string> display_cell_for_field(const FieldType& type, const CellValue& cell);

// Switches a known currency between its minor-unit decimals and none.
NumberFormat toggle_currency_decimals(const NumberFormat& format);
// Switches between the period-comma style (currency after the number) and the default marks.
NumberFormat toggle_period_comma_style(const NumberFormat& format);

// Number: currency of 1 to 8 bytes without digits or controls, at most 8 decimals ("number
// format"); Date: a known zone ("time zone"); selects: validate_select_choices.
std::expected<void, StorageError> validate_field_type_options(const FieldType& type);

}  // namespace zevadev::model
