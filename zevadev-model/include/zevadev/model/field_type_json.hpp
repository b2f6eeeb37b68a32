#pragma once

// The JSON readers and writers of FieldType and its option records, for the three places a
// field type is read from: text (the field_type_json and formula_json columns), buffered
// payload content (sync operations) and value trees (field copies). One form everywhere; the
// source only changes some error texts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// Appends the compact text of a field type.
void write_field_type_text(const FieldType& type, std::string& out);
// The same form as a value tree.
platform::json::Value write_field_type_value(const FieldType& type);
// Reads the buffered "field_type" member of a sync payload.
std::expected<FieldType, platform::json::Error> read_field_type_content(
    const platform::json::Value& content);
// Reads a value tree (the field copy of a forked table).
std::expected<FieldType, platform::json::Error> read_field_type_value(
    const platform::json::Value& tree);

// Option records, read with the rules and texts of the reader's source.
std::expected<NumberFormat, platform::json::Error> read_number_format(
    const platform::json::Reader& reader);
std::expected<DateOptions, platform::json::Error> read_date_options(
    const platform::json::Reader& reader);
std::expected<UrlOptions, platform::json::Error> read_url_options(
    const platform::json::Reader& reader);
std::expected<SelectConfig, platform::json::Error> read_select_config(
    const platform::json::Reader& reader);
// null gives nothing; else {"number": ...} or {"date": ...}.
std::expected<std::optional<FormulaFormat>, platform::json::Error> read_formula_format(
    const platform::json::Reader& reader);
std::expected<std::optional<FormulaResultType>, platform::json::Error> read_formula_result_type(
    const platform::json::Reader& reader);

// Record objects: keys in declared order, defaults left out ({} when all default).
platform::json::Value number_format_to_json_value(const NumberFormat& format);
platform::json::Value date_options_to_json_value(const DateOptions& options);
platform::json::Value select_config_to_json_value(const SelectConfig& config);
platform::json::Value formula_definition_to_json_value(const FormulaDefinition& definition);

// Member and variant lookups of the payload readers. The variant index of a field type name
// ("Text" 0 ... "MultiSelect" 11, exact); another text fails "unknown variant ...".
std::expected<std::size_t, platform::json::Error> read_field_type_variant_name(
    std::string_view name);
// "expression" 0 ... "format" 4; 5 for any other name (the member is skipped).
std::size_t read_formula_definition_member(std::string_view name) noexcept;
// "add_scheme" 0 ... "strip_www" 6; another name fails "unknown field ...".
std::expected<std::size_t, platform::json::Error> read_url_options_member(std::string_view name);
// Members of a convert_field payload: "table_id" 0, "field_id" 1, "key" 2, "label" 3,
// "field_type" 4, "position" 5, "converter_version" 6; 7 for any other (skipped).
std::size_t convert_field_member_index(std::string_view name) noexcept;

// A table's standing deduplication rule: tiers of field ids tried in order; keep_newest
// deletes the stored match instead of dropping the incoming row.
struct TableDedupe {
    bool enabled = false;
    std::vector<std::vector<std::string>> tiers;
    bool keep_newest = false;
    friend bool operator==(const TableDedupe&, const TableDedupe&) = default;
};

// {"enabled":..,"tiers":[[..]],"keep_newest":..}, compact.
void write_table_dedupe(const TableDedupe& dedupe, std::string& out);

// Single-key objects {"<tag>": record} as the field type and formula writers place them
// ("Number"/"number", "Date"/"date", "SingleSelect"/"MultiSelect").
void write_number_format(std::string& out, std::string_view tag, const NumberFormat& format);
void write_date_options(std::string& out, std::string_view tag, const DateOptions& options);
void write_select_config(std::string& out, std::string_view tag, const SelectConfig& config);

// Words of the enumerations ("comma_period", "iso", "gray", "number", ...).
std::string_view number_separators_name(NumberSeparators value) noexcept;
std::string_view date_format_name(DateFormat value) noexcept;
std::string_view choice_color_name(ChoiceColor value) noexcept;
std::string_view formula_result_type_name(FormulaResultType value) noexcept;

}  // namespace zevadev::model
