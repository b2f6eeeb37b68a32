#pragma once

// The field type proposed for an imported column: name rules first (phone columns, identifiers
// and codes stay text), then the column's sample values.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"

namespace zevadev::model {

FieldType infer_import_column_type(std::string_view key, std::string_view label,
                                   std::span<const std::string> samples,
                                   std::optional<DateOrder> date_order,
                                   std::optional<NumberSeparators> separators);

}  // namespace zevadev::model
