/*
 * Turns typed text into a double, either as a plain decimal or with currency, percent, magnitude
 * letters and grouping marks. parse_formatted_number peels those decorations off from the outside
 * in, lets drop_grouping check and remove the marks, and passes the bare digits to
 * read_plain_decimal. parse_number_input tries both readings, and the decimal mark of the format
 * decides which goes first. is_plain_number is a stricter test on top of read_plain_decimal.
 */
#include "zevadev/model/number_input.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "zevadev/model/text.hpp"

namespace zevadev::model {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

struct Marks {
    std::string_view grouping;
    char decimal;
};

// Without separators the format falls back to comma grouping and a decimal point.
Marks marks_of(const std::optional<NumberSeparators>& separators) {
    if (separators == NumberSeparators::PeriodComma) return {".", ','};
    if (separators == NumberSeparators::SpaceComma) return {" ", ','};
    return {",", '.'};
}

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Removes the grouping marks (and no-break spaces) when they stand between valid groups of
// three digits in the integer part; nothing when a mark stands anywhere else.
std::optional<std::string> drop_grouping(std::string_view text, const Marks& marks) {
    const auto decimal = text.find(marks.decimal);
    // With no decimal mark the position is npos, and the whole text is the integer part. Otherwise
    // the fraction starts with the mark itself.
    const std::string_view integer = text.substr(0, decimal);
    const std::string_view fraction =
        decimal == std::string_view::npos ? std::string_view{} : text.substr(decimal);
    auto mark_at = [&](std::string_view s, std::size_t i) -> std::size_t {
        if (s.substr(i).starts_with(marks.grouping)) return marks.grouping.size();
        if (s.substr(i).starts_with(kNoBreakSpace)) return kNoBreakSpace.size();
        return 0;
    };
    // A grouping mark after the decimal mark means the text follows another convention:
    // "1.234,567" is refused when the point is the decimal mark.
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (mark_at(fraction, i) != 0) return std::nullopt;
    }
    std::string out;
    std::size_t group = 0;
    bool grouped = false;
    for (std::size_t i = 0; i < integer.size();) {
        if (const std::size_t n = mark_at(integer, i); n != 0) {
            // The first group has 1 to 3 digits, every later one exactly 3.
            if (group == 0 || group > 3 || (grouped && group != 3)) return std::nullopt;
            grouped = true;
            group = 0;
            i += n;
            continue;
        }
        // Once a mark has been seen the integer part may hold just digits and marks, so "1,234e5"
        // is refused.
        if (grouped && !is_digit(integer[i])) return std::nullopt;
        if (is_digit(integer[i]))
            ++group;
        else
            group = 0;  // a sign or other character before the digits starts no group
        out += integer[i];
        ++i;
    }
    // No mark follows the last group, so its length is checked here: "1,234,567" passes and
    // "12,34" does not.
    if (grouped && group != 3) return std::nullopt;
    out.append(fraction);
    return out;
}

}  // namespace

// Accepts one optional sign, then inf, infinity, nan or a decimal with an optional exponent. The
// scan settles the grammar first, so surrounding spaces, a second sign or trailing text give an
// empty result.
std::optional<double> read_plain_decimal(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0;
    std::size_t digits = 0;
    std::size_t leading_zeros_or_int = 0;  // digits before the point
    int first_significant = 0;             // decimal order of the first non-zero digit
    bool seen_significant = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
            if (!point) ++leading_zeros_or_int;
            if (!seen_significant && s[i] != '0') {
                seen_significant = true;
                first_significant = point ? -static_cast<int>(digits - leading_zeros_or_int)
                                          : static_cast<int>(leading_zeros_or_int);
            }
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // At least one digit is needed before the exponent: "5." and ".5" pass this test, "." and "e5"
    // do not.
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        ++i;
        bool exponent_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exponent_negative = s[i] == '-';
            ++i;
        }
        if (i == s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!is_digit(s[i])) return std::nullopt;
            // Stops growing after six digits so that a long exponent cannot overflow, while the
            // loop still checks the remaining characters.
            if (exponent < 100'000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (exponent_negative) exponent = -exponent;
    }
    double value = 0;
    // Runs on the text without its sign, because from_chars does not accept a leading plus. The
    // sign is put back at the end.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the order of magnitude.
        value = seen_significant && first_significant + exponent > 0
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool is_plain_number(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == '+' || text[start] == '-')) ++start;
    const std::string_view rest = text.substr(start);
    std::size_t digits = 0;
    for (const char c : rest) digits += is_digit(c);
    for (const char c : text) {
        // This also keeps out "inf" and "nan", which read_plain_decimal would accept.
        if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
    }
    if (digits == 0) return false;
    // An unbroken run of 16 or more digits is not treated as a number, as doubles hold whole
    // numbers exactly just up to 2^53, itself 16 digits long. With a point or exponent the rule
    // does not apply.
    if (digits == rest.size() && digits >= 16) return false;
    const auto value = read_plain_decimal(text);
    return value && std::isfinite(*value);
}

std::optional<double> parse_formatted_number(std::string_view input, const NumberFormat& format) {
    bool negative = false;
    double multiplier = 1;
    std::string_view text = trim_white_space(input);
    bool parens = false;
    if (text.starts_with('(') && text != "(" && text.ends_with(')')) {
        text = trim_white_space(text.substr(1, text.size() - 2));
        if (text.empty()) return std::nullopt;
        negative = true;
        parens = true;
    }
    if (text.starts_with('-')) {
        // Parentheses already mean negative, so a minus inside them cancels out: "(5)" gives -5
        // and "(-5)" gives 5.
        negative = !parens;
        text = trim_white_space_start(text.substr(1));
    }
    if (format.currency && !format.currency->empty()) {
        const std::string_view currency = *format.currency;
        const std::string_view trimmed_currency = trim_white_space(currency);
        // A leading currency must match exactly as configured, while a trailing one is compared
        // without its surrounding spaces, because the text itself has been trimmed.
        if (text.starts_with(currency)) {
            text = trim_white_space_start(text.substr(currency.size()));
        } else if (!trimmed_currency.empty() && text.ends_with(trimmed_currency)) {
            text = trim_white_space_end(text.substr(0, text.size() - trimmed_currency.size()));
        }
    }
    if (text.empty()) return std::nullopt;
    // Catches a minus behind the currency, as in "$-5". It flips the sign, so "-$-5" gives 5.
    if (text.starts_with('-')) {
        negative = !negative;
        text.remove_prefix(1);
    }
    if (text.ends_with('%')) {
        text = trim_white_space_end(text.substr(0, text.size() - 1));
        // "45%" gives 45 with percent_whole and 0.45 without it.
        multiplier = format.percent_whole ? 1 : 0.01;
    }
    // The text "%" is empty by now, and back() must not be called on an empty view.
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k':
                multiplier *= 1'000;
                text.remove_suffix(1);
                break;
            case 'M':
            case 'm':
                multiplier *= 1'000'000;
                text.remove_suffix(1);
                break;
            case 'B':
            case 'b':
                multiplier *= 1'000'000'000;
                text.remove_suffix(1);
                break;
            default: break;
        }
    }
    const Marks marks = marks_of(format.separators);
    // Grouping has to go before the decimal mark becomes a point. With period grouping "1.234,5"
    // turns into "1234,5" and then "1234.5"; the other way round the two points could not be told
    // apart.
    auto grouped = drop_grouping(text, marks);
    if (!grouped) return std::nullopt;
    for (char& c : *grouped) {
        if (c == marks.decimal) c = '.';
    }
    const auto value = read_plain_decimal(*grouped);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    const double result = multiplier * *value;
    return negative ? -result : result;
}

std::expected<double, StorageError> parse_number_input(std::string_view text,
                                                       const NumberFormat& format) {
    const std::string_view trimmed = trim_white_space(text);
    std::optional<double> value;
    const bool decimal_comma = format.separators == NumberSeparators::PeriodComma ||
                               format.separators == NumberSeparators::SpaceComma;
    // The order matters where both readings succeed: with period grouping "1.234" must mean 1234,
    // not 1.234. "1.5" has no valid grouping there, so it falls back to the plain reading and
    // gives 1.5.
    if (decimal_comma) {
        value = parse_formatted_number(text, format);
        if (!value) value = read_plain_decimal(trimmed);
    } else {
        value = read_plain_decimal(trimmed);
        if (!value) value = parse_formatted_number(text, format);
    }
    if (!value) return std::unexpected(StorageError::invalid_value("number"));
    if (*value < 0 && format.no_negatives) {
        return std::unexpected(StorageError::invalid_value("negative number"));
    }
    return *value;
}

}  // namespace zevadev::model
