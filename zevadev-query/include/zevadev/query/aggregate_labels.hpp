#pragma once

// Aggregate results finished for display: select-like groups in the order of their choices,
// keys replaced by labels, and a colour slot of ten per series (or group) that stays the same
// for the same label across charts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/aggregate_rank.hpp"

namespace zevadev::query {

struct Choice {
    std::string key;
    std::string label;
    friend bool operator==(const Choice&, const Choice&) = default;
};

// The choices of a select field in configured order; nothing for other fields.
std::optional<std::vector<Choice>> field_choices(std::string_view field_id,
                                                 const std::optional<std::string>& pointer,
                                                 FieldList fields);

// 64-bit FNV-1a over the seed, one 0x1F byte and the label.
std::uint64_t colour_key_hash(std::string_view seed, std::string_view label);

AggregateResult finish_aggregate_result(const AggregateSpec& spec, FieldList fields,
                                        AggregateResult result);

}  // namespace zevadev::query
