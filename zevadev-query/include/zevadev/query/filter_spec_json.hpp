#pragma once

// The one JSON form of filters and sorts, wherever they travel (view rows, dashboards, sync
// operations, tool arguments): a strict reader whose faults carry the line and column, and a
// byte-exact writer whose equal records always give equal text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::query {

struct SortSpec {
    std::vector<SortKey> keys;
};

using ReadError = platform::json::Error;

// The whole text as one record; white space may surround it.
std::expected<FilterSpec, ReadError> parse_filter_spec_json(std::string_view text);
std::expected<SortSpec, ReadError> read_sort_spec(std::string_view text);

// Element readers for larger documents that embed these records.
std::expected<FilterSpec, ReadError> read_filter_spec(const platform::json::Reader& r);
std::expected<FilterGroup, ReadError> read_filter_group(const platform::json::Reader& r);
std::expected<FilterCondition, ReadError> read_filter_condition(const platform::json::Reader& r);
std::expected<FilterValue, ReadError> read_filter_value(const platform::json::Reader& r);
std::expected<SortSpec, ReadError> read_sort_spec_value(const platform::json::Reader& r);
std::expected<SortKey, ReadError> read_sort_key(const platform::json::Reader& r);

// The operator of a wire name, or the "unknown variant" fault listing all 29.
std::expected<FilterOperator, ReadError> parse_filter_operator(std::string_view name);
// The kind of a "kind" tag, or the "unknown variant" fault listing the ten tags.
std::expected<FilterValue::Kind, ReadError> filter_value_kind_ident(std::string_view tag);

// The member a key of a condition names ("fieldId" and "jsonPath" are second names), or
// "unknown field `k`, expected one of `fieldId`, `field_id`, `operator`, `value`, `jsonPath`,
// `json_path`".
enum class FilterConditionField : std::uint8_t { FieldId, Operator, Value, JsonPath };
std::expected<FilterConditionField, ReadError> filter_condition_field_ident(std::string_view key);
// The same for a sort key: `fieldId`, `field_id`, `direction`, `jsonPath`, `json_path`.
enum class SortKeyField : std::uint8_t { FieldId, Direction, JsonPath };
std::expected<SortKeyField, ReadError> sort_key_field_ident(std::string_view key);
// A JSON number's decimal text exactly as written (the value's own text). Other values are
// "invalid type: ..., expected a JSON number", an object with members "expected field with
// custom name".
std::expected<std::string_view, ReadError> read_number_filter_value(const platform::json::Reader& r);

void write_filter_spec_json(const FilterSpec& spec, std::string& out);
void write_filter_group_json(const FilterGroup& group, std::string& out);
std::string filter_spec_to_json(const FilterSpec& spec);
void write_sort_spec_json(const SortSpec& spec, std::string& out);
std::string sort_spec_to_json(const SortSpec& spec);

}  // namespace zevadev::query
