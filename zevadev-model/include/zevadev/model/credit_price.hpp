#pragma once

// Prices of paid provider calls, in hundredths of a credit.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// A price in hundredths of a credit. Prices that parse_credit_price gives lie in 1..25500
// (0.01 to 255 credits).
struct CreditPrice {
    std::uint32_t hundredths = 0;
    friend auto operator<=>(const CreditPrice&, const CreditPrice&) = default;
};

// Reads "0.01" .. "255" (at most three integer digits without a leading zero, at most two
// fraction digits, no sign, exponent or space). Failure: InvalidValue "credit price".
std::expected<CreditPrice, StorageError> parse_credit_price(std::string_view text);

// The shortest text that reads back to the same price: "3", "2.5", "0.05", "1.25".
std::string format_credit_price(CreditPrice price);

}  // namespace zevadev::model
