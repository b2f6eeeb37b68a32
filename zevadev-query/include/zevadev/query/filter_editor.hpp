#pragma once

// What the filter editors ask of the query engine: typed dates, whether a date condition is
// complete, relative-date presets and their labels, and the operators a field offers. Also the
// repair of near-miss filters sent by agents.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"

namespace zevadev::query {

struct RelativeDatePreset {
    std::string_view label;
    std::string_view token_template;  // "{n}" stands for the count
    bool takes_count = false;
};

// The presets in display order.
std::span<const RelativeDatePreset> relative_date_presets() noexcept;

// UTC midnight of an exact "YYYY-MM-DD"; InvalidValue "filter date" otherwise.
std::expected<std::int64_t, model::StorageError> parse_filter_date(std::string_view text);

// Nothing when the date condition is complete, else the hint to show.
std::optional<std::string> check_filter_date_condition(FilterOperator op, const FilterValue& value);

std::string expand_count_template(std::string_view token_template, std::uint32_t count);
std::string format_relative_span(const RelativeDatePreset& preset, std::uint32_t count);

struct PresetMatch {
    const RelativeDatePreset* preset = nullptr;
    std::optional<std::uint32_t> count;
};
// The first preset that produces exactly this token.
std::optional<PresetMatch> match_relative_date_preset(std::string_view token);
std::optional<std::string> relative_date_label(std::string_view token);

// The operators offered for the field, in display order; empty for a formula whose filter type
// cannot be known.
std::vector<FilterOperator> operators_for_filter_field(const model::Field& field, FieldList fields);

// Rewrites near misses of an agent's "filter" argument in place ("con" for "contains", a bare
// "text" member, numbers and booleans written as strings). Never fails.
void repair_tool_filter(platform::json::Value& filter);

}  // namespace zevadev::query
