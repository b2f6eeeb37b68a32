#pragma once

// The provider pack's fixed tables, constants for the life of the process.

#include <span>

#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::connectors::detail {

std::span<const MethodSummary> method_summary_table();
std::span<const SequencerProfile> sequencer_profile_table();
std::span<const MethodRef> write_back_method_table();
std::span<const WaterfallPack> waterfall_pack_table();
std::span<const WaterfallInputMap> waterfall_input_map_table();
std::span<const InputAlias> input_alias_table();

}  // namespace zevadev::connectors::detail
