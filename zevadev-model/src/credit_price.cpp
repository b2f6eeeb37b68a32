/*
 * Converts credit prices between decimal text and a count of hundredths. Parsing accepts 0.01 to
 * 255 with at most two decimals, and formatting gives the shortest such text, so "12.50" is read
 * as 1250 and written as "12.5".
 */
#include "zevadev/model/credit_price.hpp"

namespace zevadev::model {

namespace {

// True for empty text too, so callers test for emptiness themselves.
bool all_digits(std::string_view s) {
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::expected<CreditPrice, StorageError> parse_credit_price(std::string_view text) {
    const auto fail = [] { return std::unexpected(StorageError::invalid_value("credit price")); };
    std::string_view whole = text;
    // Stands in when there is no dot, so "12" becomes 12 * 100 + 0 = 1200.
    std::string_view fraction = "00";
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 2 || !all_digits(fraction)) return fail();
    }
    if (whole.empty() || whole.size() > 3 || !all_digits(whole)) return fail();
    // Refuses "07" but lets "0.07" through.
    if (whole.size() > 1 && whole[0] == '0') return fail();
    std::uint32_t value = 0;
    for (const char c : whole) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // A single decimal counts tenths: ".5" adds 50, ".05" adds 5.
    std::uint32_t hundredths = static_cast<std::uint32_t>(fraction[0] - '0') * 10;
    if (fraction.size() == 2) hundredths += static_cast<std::uint32_t>(fraction[1] - '0');
    value = value * 100 + hundredths;
    if (value < 1 || value > 25'500) return fail();
    return CreditPrice{value};
}

std::string format_credit_price(CreditPrice price) {
    const std::uint32_t whole = price.hundredths / 100;
    const std::uint32_t rest = price.hundredths % 100;
    std::string out = std::to_string(whole);
    if (rest == 0) return out;
    out += '.';
    // 1250 leaves 50 and prints "12.5"; 1205 leaves 5 and needs the zero in "12.05".
    if (rest % 10 == 0) {
        out += static_cast<char>('0' + rest / 10);
    } else {
        out += static_cast<char>('0' + rest / 10);
        out += static_cast<char>('0' + rest % 10);
    }
    return out;
}

}  // namespace zevadev::model
