/*
 * Gives typed access to the value in a cell and turns cells into text. The accessors assert the
 * kind before reading the variant, so callers check kind() first, as scalar_to_text does. That
 * function picks the text form for a kind and sends finite numbers to one of two formatters,
 * depending on whether they have a fraction. cell_value_to_plain_text wraps it and differs for
 * null.
 */
#include "zevadev/model/cell_value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "zevadev/model/ids.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {
// Serves Text and Json cells alike, since both hold a string; another kind fails the assert.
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
    // Indexed by the enum's numeric value, so the order must follow Kind.
    static constexpr std::array<std::string_view, 6> kNames{"Null",    "Text", "Number",
                                                            "Boolean", "Date", "Json"};
    return kNames[static_cast<std::size_t>(kind)];
}

std::string shortest_plain_decimal(double value) {
    // -0.0 == 0 is true, so signbit is what keeps the sign of a negative zero.
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    return platform::json::double_plain_text(value);
}

std::string exact_integer_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // to_chars in fixed form with no precision gives the shortest round trip; with precision 0
    // it gives the exact integer digits of the double.
    std::array<char, 400> buffer{};
    // The largest double has 309 integer digits, so 400 characters also leave room for a sign. A
    // fraction would be rounded, 2.6 to "3", so callers pass whole numbers.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 0);
    return std::string(buffer.data(), result.ptr);
}

std::string json_number_text(double value) {
    return platform::json::double_text(value);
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
            // Infinity equals its own trunc, so it must be handled before this test.
            if (n == std::trunc(n)) return exact_integer_text(n);
            return shortest_plain_decimal(n);
        }
    }
    return {};
}

std::string cell_value_to_plain_text(const CellValue& value) {
    // A null cell becomes empty text here, where scalar_to_text gives "null".
    if (value.is_null()) return {};
    return scalar_to_text(value);
}

}  // namespace zevadev::model
