#include "zevadev/model/cell_value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "zevadev/model/ids.hpp"
#include "zevadev/platform/assert.hpp"

namespace zevadev::model {
namespace {

// Shortest round-trip digits and the decimal exponent of the first digit: value = 0.d1d2... x
// 10^(exponent + 1), i.e. d1.d2... x 10^exponent.
struct Digits {
    std::string digits;
    int exponent = 0;
    bool negative = false;
};

Digits shortest_digits(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    Digits out;
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    const std::string_view mantissa = text.substr(0, e);
    for (const char c : mantissa) {
        if (c != '.') out.digits += c;
    }
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    out.exponent);
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

std::string plain_from_digits(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
        out += ".";
        out += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

}  // namespace

const std::string& CellValue::as_text() const {
    if (const auto* t = std::get_if<TextValue>(&value_)) return t->text;
    ZV_ASSERT(kind() == Kind::Json, "text of a cell that holds no text");
    return std::get<JsonText>(value_).text;
}
std::string& CellValue::as_text() {
    if (auto* t = std::get_if<TextValue>(&value_)) return t->text;
    ZV_ASSERT(kind() == Kind::Json, "text of a cell that holds no text");
    return std::get<JsonText>(value_).text;
}
double CellValue::as_number() const {
    ZV_ASSERT(kind() == Kind::Number, "number of a non-number cell");
    return std::get<double>(value_);
}
bool CellValue::as_boolean() const {
    ZV_ASSERT(kind() == Kind::Boolean, "boolean of a non-boolean cell");
    return std::get<bool>(value_);
}
std::int64_t CellValue::as_date() const {
    ZV_ASSERT(kind() == Kind::Date, "date of a non-date cell");
    return std::get<DateValue>(value_).utc_ms;
}

std::string_view cell_kind_name(CellValue::Kind kind) noexcept {
    static constexpr std::array<std::string_view, 6> kNames{"Null",    "Text", "Number",
                                                            "Boolean", "Date", "Json"};
    return kNames[static_cast<std::size_t>(kind)];
}

std::string shortest_plain_decimal(double value) {
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    return plain_from_digits(shortest_digits(value));
}

std::string exact_integer_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // to_chars in fixed form with no precision gives the shortest round trip; with precision 0
    // it gives the exact integer digits of the double.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 0);
    return std::string(buffer.data(), result.ptr);
}

std::string json_number_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    const Digits d = shortest_digits(value);
    if (d.exponent >= -5 && d.exponent <= 15) {
        std::string out = plain_from_digits(d);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    out += d.exponent < 0 ? "e-" : "e+";
    out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
    return out;
}

std::string scalar_to_text(const CellValue& value) {
    switch (value.kind()) {
    case CellValue::Kind::Null: return "null";
    case CellValue::Kind::Text:
    case CellValue::Kind::Json: return value.as_text();
    case CellValue::Kind::Boolean: return value.as_boolean() ? "true" : "false";
    case CellValue::Kind::Date: return format_utc_ms_iso(value.as_date());
    case CellValue::Kind::Number: {
        const double n = value.as_number();
        if (std::isnan(n)) return "NaN";
        if (std::isinf(n)) return n > 0 ? "Infinity" : "-Infinity";
        if (n == std::trunc(n)) return exact_integer_text(n);
        return shortest_plain_decimal(n);
    }
    }
    return {};
}

std::string cell_value_to_plain_text(const CellValue& value) {
    if (value.is_null()) return {};
    return scalar_to_text(value);
}

}  // namespace zevadev::model
