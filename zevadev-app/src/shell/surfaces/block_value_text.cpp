/*
 * Writes numbers as text, plain, with grouped digits or in a block's format. The digits come from
 * fixed_magnitude, which rounds the absolute value, and fixed_number_text and group_number_digits
 * then put the sign back: -0.004 with two fraction digits reads "0.00", -0.006 reads "-0.01".
 * Commas are placed in the finished digit string, after rounding, so 999.6 without fraction digits
 * becomes "1,000".
 */
#include "shell/surfaces/block_value_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace zevadev::app {

namespace {

// The magnitude in plain decimal notation with exactly `precision` fraction digits.
std::string fixed_magnitude(double value, std::uint8_t precision) {
    const double magnitude = std::fabs(value);
    // Handled apart because neither has digits to round. Both words have three letters, so the
    // grouping loop passes them on without a comma.
    if (!std::isfinite(magnitude)) return std::isnan(magnitude) ? "nan" : "inf";
    // 309 integer digits at most, a point and up to 255 fraction digits.
    std::array<char, 600> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude,
                                   std::chars_format::fixed, precision);
    if (ec != std::errc{}) return "0";
    return std::string(buf.data(), end);
}

}  // namespace

std::string_view currency_symbol(std::string_view code) {
    if (code == "USD") return "$";
    if (code == "EUR") return "€";
    if (code == "GBP") return "£";
    if (code == "JPY") return "¥";
    return {};
}

std::string fixed_number_text(double value, std::uint8_t precision) {
    const std::string t = fixed_magnitude(value, precision);
    if (std::signbit(value) && t.find_first_of("123456789") != std::string::npos) return "-" + t;
    return t;
}

std::string group_number_digits(double value, std::uint8_t precision) {
    const std::string t = fixed_magnitude(value, precision);
    const auto point = t.find('.');
    const std::string_view integer = std::string_view(t).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view{} : std::string_view(t).substr(point + 1);

    std::string out;
    if (std::signbit(value) && t.find_first_of("123456789") != std::string::npos) out += '-';
    for (std::size_t i = 0; i < integer.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of three: "1234567"
        // gets one with six left and one with three left, giving "1,234,567".
        if (i > 0 && (integer.size() - i) % 3 == 0) out += ',';
        out += integer[i];
    }
    if (!fraction.empty()) out.append(".").append(fraction);
    return out;
}

std::string format_block_value(std::optional<double> value, const query::ValueFormat& format) {
    using Style = query::ValueFormat::Style;
    if (!value) return "No data";
    const double v = *value;
    const std::uint8_t precision = format.precision.value_or(0);
    switch (format.style) {
        case Style::Number:
            return group_number_digits(v, precision);
        // The stored value is a fraction: 0.256 with precision 1 reads "25.6%".
        case Style::Percent:
            return group_number_digits(v * 100, precision) + "%";
        case Style::Currency: {
            // The sign is taken off first so that it can stand before the symbol: -1234.5 USD with
            // precision 2 reads "-$1,234.50".
            const std::string magnitude = group_number_digits(std::fabs(v), precision);
            const std::string sign = v < 0 ? "-" : "";
            const auto symbol = currency_symbol(format.currency);
            if (!symbol.empty()) return sign + std::string(symbol) + magnitude;
            return sign + format.currency + "\u00A0" + magnitude;
        }
        case Style::DurationMs:
            // Ignores the format's precision: 1500 reads "1,500ms".
            return group_number_digits(v, 0) + "ms";
    }
    return group_number_digits(v, precision);
}

}  // namespace zevadev::app
