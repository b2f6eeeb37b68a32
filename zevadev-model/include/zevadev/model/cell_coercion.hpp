#pragma once

// Turning what a user, an import or a tool hands in for a cell into the stored CellValue of the
// field's type, and the final check every stored value passes.
//
//  - coerce_cell_value: strict, text in, a value or an error out.
//  - coerce_input_to_cell: lenient, nothing when the text does not fit (import, conversion).
//  - coerce_typed_input: input that already carries a kind (the store's cell update).
//  - check_cell_fits_field: the gate before every write of a cell.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

inline constexpr std::size_t kMaxCellTextBytes = 100'000;

// Invisible formatting characters dropped, controls other than tab, line feed and carriage
// return turned into spaces.
std::string sanitize_cell_text(std::string_view text);
// "1", "yes", "true" / "0", "no", "false" in any ASCII case; nothing otherwise. Not trimmed.
std::optional<bool> parse_boolean_text(std::string_view text);
// The address with its domain in ASCII (UTS #46) form, or nothing when it is no address.
std::optional<std::string> normalize_email(std::string_view text);
// The integer digits of a non-negative number written with an exponent ("4.41234567890E+11"
// gives "441234567890"); nothing without an exponent, for a negative value, or beyond the
// integers a double holds exactly (2^53).
std::optional<std::string> expand_scientific_digits(std::string_view text);
// Dashes unified, white space collapsed, no space after "(" or before ")".
std::string clean_phone_text(std::string_view text);

std::expected<CellValue, StorageError> coerce_cell_value(
    std::string_view text, const FieldType& type,
    std::optional<std::string_view> hint = std::nullopt);
// Nothing when the text does not fit the field; InvalidValue "cell type" for Formula and
// Enrichment fields.
std::expected<std::optional<CellValue>, StorageError> coerce_input_to_cell(
    std::string_view text, const FieldType& type,
    std::optional<std::string_view> hint = std::nullopt);

// A cell value as handed in with its kind.
struct CellInput {
    enum class Kind : std::uint8_t { RawText, Null, Text, Number, Boolean, DateText, JsonText };
    Kind kind = Kind::Null;
    std::string text;
    double number = 0;
    bool boolean = false;

    static CellInput raw_text(std::string t) { return {Kind::RawText, std::move(t), 0, false}; }
    static CellInput null() { return {}; }
    static CellInput text_value(std::string t) { return {Kind::Text, std::move(t), 0, false}; }
    static CellInput number_value(double n) { return {Kind::Number, {}, n, false}; }
    static CellInput boolean_value(bool b) { return {Kind::Boolean, {}, 0, b}; }
    static CellInput date_text(std::string t) { return {Kind::DateText, std::move(t), 0, false}; }
    static CellInput json_text(std::string t) { return {Kind::JsonText, std::move(t), 0, false}; }
};
std::expected<CellValue, StorageError> coerce_typed_input(CellInput input, const FieldType& type);

// Null fits everything; a formula cell holds only an override wrapper; otherwise the value's
// kind must be one the field type takes.
std::expected<void, StorageError> check_cell_fits_field(const CellValue& value,
                                                        const FieldType& type);
// A single select cell is one valid choice id as Text; a multiple select cell a non-empty Json
// array of distinct valid ids.
bool check_select_cell(const FieldType& type, const CellValue& value);

// The field type as used for input and display: the workspace's number marks where the field
// sets none, its zone for date-times without one.
FieldType apply_regional_defaults(const FieldType& type, const RegionalSettings& settings);

}  // namespace zevadev::model
