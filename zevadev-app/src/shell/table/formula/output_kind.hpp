#pragma once

// A formula field's output kind: the one choice the formula editor offers for its result type
// and output format. The values are the store's stored kinds (0 Number, 1 Currency, 2 Percent,
// 3 Date, 4 Date and time, 5 Text, 6 Checkbox, 7 Automatic).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"

namespace zevadev::app {

using OutputKind = std::uint8_t;

namespace output_kind {
inline constexpr OutputKind Number = 0, Currency = 1, Percent = 2, Date = 3, DateTime = 4, Text = 5,
                            Checkbox = 6, Automatic = 7;
}

// "Automatic", "Number", … in the Output dropdown's order (Automatic first).
std::string_view output_kind_label(OutputKind kind);

// The kind a stored definition shows as.
OutputKind output_kind_of_definition(const model::FormulaDefinition& definition);

// What storing `kind` writes: the result type and output format (Currency takes the symbol of
// the preset whose code is `currency_code`, "$" when none is). None for Automatic.
struct OutputSettings {
    std::optional<model::FormulaResultType> result_type;
    std::optional<model::FormulaFormat> format;
};
std::optional<OutputSettings> output_settings_of_kind(OutputKind kind,
                                                      std::string_view currency_code);

// The second argument of the fallback form's FIRST_NONBLANK for the typed fallback: a number
// or boolean literal only for a lookup of that value kind, one "{Field}" reference as it
// stands, and anything else as a string literal, so that "02134" stays text and "true" stays
// the word. `value_kind` is the lookup's ("number", "boolean", "text", "json" or "unknown").
std::string fallback_term(std::string_view fallback, std::string_view value_kind);

}  // namespace zevadev::app
