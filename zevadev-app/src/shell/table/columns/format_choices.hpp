#pragma once

// The display formats a field can be given: per field type a fixed, ordered list of choices,
// each labelled (often with a sample rendered in that format) and carrying the whole field type
// the field gets. Pure: reads nothing else.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"

namespace zevadev::app {

struct FormatChoice {
    std::string key;  // unique within a list; element id "format-" + key
    std::string label;
    model::FieldType field_type;
    // Only on choices that rewrite stored values: the target as the type change names it.
    std::optional<std::string> conversion_label;
};

struct CurrencyPreset {
    std::string_view code;
    std::string_view symbol;
    std::uint8_t minor_digits;
};

// USD, EUR, GBP, JPY, CAD, AUD, MXN, BRL, CHF, INR, in the order the menus offer them.
extern const std::array<CurrencyPreset, 10> CURRENCY_PRESETS;

// With a preset's symbol whose minor digits are not 0: decimals 0 when set to a non-zero
// value, else the preset's digits; any other format unchanged.
model::NumberFormat toggle_currency_cents(const model::NumberFormat& format);
// Period-comma separators on or off; the currency goes after the amount exactly when a
// currency is set and the result is period-comma.
model::NumberFormat toggle_european_notation(const model::NumberFormat& format);

// The choices for a field of `type`, the currency of `preferred_currency` (a code, may be
// empty) first among the currencies. Text, Boolean, Json, Enrichment, Email, Phone and the
// select types have none.
std::vector<FormatChoice> field_format_choices(const model::FieldType& type,
                                               std::string_view preferred_currency);

// The choices less every one equal to `type` in every option.
std::vector<FormatChoice> format_choices_except_current(const model::FieldType& type,
                                                        std::string_view preferred_currency);

}  // namespace zevadev::app
