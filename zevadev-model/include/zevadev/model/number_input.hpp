#pragma once

// Reading the numbers users type, paste or import: plain decimals, and numbers written the way
// the field shows them (grouping marks, decimal comma, currency text, parentheses, percent, K,
// M and B suffixes).

#include <expected>
#include <optional>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// An optional sign, digits with at most one point, an optional exponent; nothing else. "inf",
// "infinity" and "nan" in any case read as non-finite values, which callers refuse.
std::optional<double> read_plain_decimal(std::string_view text);

// The text looks like a plain decimal number: only digits, signs, ".", "e" and "E", at least one
// digit, no run of 16 or more bare digits, and it reads as a finite number.
bool is_plain_number(std::string_view text);

// A number written with the format's marks and currency. Grouping marks count only in valid
// groups of three in the integer part, so "1,5" and "1.234,5" do not read with the default
// marks.
std::optional<double> parse_formatted_number(std::string_view text, const NumberFormat& format);

// The number branch of every coercion: InvalidValue "number" when nothing reads, "negative
// number" below zero under no_negatives. With a decimal comma the formatted reading comes
// first, so "1.234" is one thousand two hundred and thirty-four there.
std::expected<double, StorageError> parse_number_input(std::string_view text,
                                                       const NumberFormat& format);

}  // namespace zevadev::model
