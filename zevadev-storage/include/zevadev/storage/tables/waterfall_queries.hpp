#pragma once

// Read-only answers about a table's waterfalls for the waterfall editor, the grid and the agent
// tools. Each call recognises the waterfalls afresh from the field records; nothing is cached.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::storage {

// 0 no, 1 yes, 2 not known.
enum class TriState : std::uint8_t { no = 0, yes = 1, unknown = 2 };

// A known answer stays; an unknown one becomes yes for a step of some waterfall.
TriState is_waterfall_step(std::span<const model::Field> fields, std::string_view field_id,
                           TriState known);

// InvalidArgument "field_id" when the field is the result or a step of a waterfall: such a
// column changes only through the waterfall editor.
std::expected<void, model::StorageError> guard_waterfall_column_edit(
    std::span<const model::Field> fields, std::string_view field_id);

// The editor's note under a step column; none for a field that is no step.
std::optional<std::string_view> waterfall_step_note(std::span<const model::Field> fields,
                                                    std::string_view field_id);

// The shared inputs the waterfall's steps were made from; the first step binding a shared input
// to a field wins. InvalidValue "provider pack".
std::expected<SharedInputs, model::StorageError> waterfall_shared_inputs(
    std::span<const model::Field> fields, const WaterfallGroup& group);

using ProviderMethod = std::pair<std::string, std::string>;

// The pack's waterfall methods whose declared capability is `capability`, in pack order.
// InvalidValue "provider pack".
std::expected<std::vector<ProviderMethod>, model::StorageError> waterfall_methods_for_capability(
    ResultCapability capability);

// The methods of the waterfall's capability not yet among its steps that could be added as a
// step over its shared inputs, in pack order.
std::expected<std::vector<ProviderMethod>, model::StorageError> addable_waterfall_steps(
    std::span<const model::Field> fields, const WaterfallGroup& group);

}  // namespace zevadev::storage
