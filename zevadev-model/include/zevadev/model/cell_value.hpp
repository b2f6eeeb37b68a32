#pragma once

// CellValue, the typed value of one cell, with its text forms.
//
// Six variants in a fixed tag order: Null, Text, Number (a double), Boolean, Date (UTC
// milliseconds) and Json (compact JSON text of an array or object). The JSON conversions live
// in cell_json.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zevadev::model {

class CellValue {
public:
    enum class Kind : std::uint8_t { Null, Text, Number, Boolean, Date, Json };

    CellValue() = default;  // Null
    static CellValue null() { return {}; }
    static CellValue text(std::string text) { return CellValue(TextValue{std::move(text)}); }
    static CellValue number(double value) { return CellValue(value); }
    static CellValue boolean(bool value) { return CellValue(value); }
    static CellValue date(std::int64_t utc_ms) { return CellValue(DateValue{utc_ms}); }
    static CellValue json(std::string text) { return CellValue(JsonText{std::move(text)}); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_text() const noexcept { return kind() == Kind::Text; }
    bool is_number() const noexcept { return kind() == Kind::Number; }
    bool is_boolean() const noexcept { return kind() == Kind::Boolean; }
    bool is_date() const noexcept { return kind() == Kind::Date; }
    bool is_json() const noexcept { return kind() == Kind::Json; }

    // The text of a Text or a Json value; asserts on other kinds.
    const std::string& as_text() const;
    std::string& as_text();
    double as_number() const;
    bool as_boolean() const;
    std::int64_t as_date() const;

    friend bool operator==(const CellValue&, const CellValue&) = default;

private:
    struct TextValue {
        std::string text;
        friend bool operator==(const TextValue&, const TextValue&) = default;
    };
    struct DateValue {
        std::int64_t utc_ms;
        friend bool operator==(const DateValue&, const DateValue&) = default;
    };
    struct JsonText {
        std::string text;
        friend bool operator==(const JsonText&, const JsonText&) = default;
    };
    using Value = std::variant<std::monostate, TextValue, double, bool, DateValue, JsonText>;
    template <typename T>
    explicit CellValue(T value) : value_(std::move(value)) {}

    Value value_;
};

// The name of a variant ("Null", "Text", "Number", "Boolean", "Date", "Json").
std::string_view cell_kind_name(CellValue::Kind kind) noexcept;

// "null", the text, "true"/"false", format_utc_ms_iso of a Date, and for a Number its exact
// integer digits when integral, else the shortest round-trip decimal without an exponent.
std::string scalar_to_text(const CellValue& value);
// As scalar_to_text, except that Null gives the empty text.
std::string cell_value_to_plain_text(const CellValue& value);

// The shortest decimal digits of a finite double that read back as the same value, in plain
// notation (never an exponent): 3 gives "3", 1e21 a 1 and 21 zeros, 1.5e-7 "0.00000015".
std::string shortest_plain_decimal(double value);
// The exact decimal value of an integral double ("100000000000000000000" for 1e20); "-0" for
// negative zero.
std::string exact_integer_text(double value);
// The JSON number text of a finite double: "0.0", "42.0", "1234.5", "1e+16", "5e-324".
std::string json_number_text(double value);

}  // namespace zevadev::model
