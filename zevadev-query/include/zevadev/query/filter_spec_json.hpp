#pragma once

// The one JSON form of filters and sorts, wherever they travel (view rows, dashboards, sync
// operations, tool arguments): a strict reader whose faults carry the line and column, and a
// byte-exact writer whose equal records always give equal text.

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

void write_filter_spec_json(const FilterSpec& spec, std::string& out);
void write_filter_group_json(const FilterGroup& group, std::string& out);
std::string filter_spec_to_json(const FilterSpec& spec);
void write_sort_spec_json(const SortSpec& spec, std::string& out);
std::string sort_spec_to_json(const SortSpec& spec);

}  // namespace zevadev::query
