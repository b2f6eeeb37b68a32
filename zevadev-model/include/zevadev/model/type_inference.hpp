#pragma once

// Proposing a field type for an imported column from its sample values: boolean, number (with a
// grouping format when the samples use one), date (with time and a slashed layout), e-mail, URL,
// JSON or text. A kind wins with 80 % of the non-empty samples (JSON with 90 %).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"

namespace zevadev::model {

// A plain number without a leading "+" and without a leading zero before other digits.
bool looks_like_number_sample(std::string_view text);
// Exactly "YYYY-MM-DD" naming a real day.
bool is_iso_date_text(std::string_view text);
// Begins with "[" or "{" and reads as one JSON document.
bool is_json_container_text(std::string_view text);

// `date_order` chooses the slashed date layout tried (none: month/day/year, "local" format);
// `separators` is used for samples that contain a comma.
FieldType infer_field_type(std::span<const std::string> samples,
                           std::optional<DateOrder> date_order,
                           std::optional<NumberSeparators> separators);

}  // namespace zevadev::model
