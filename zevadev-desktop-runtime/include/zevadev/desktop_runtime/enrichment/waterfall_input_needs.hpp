#pragma once

// What a waterfall still lacks before it can run: for each shared input of its capability, the
// step that needs it while no column is bound to it.

#include <optional>
#include <string>
#include <vector>

#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::connector_kit {
class ProviderCatalog;
}

namespace zevadev::desktop_runtime::enrichment {

struct WaterfallSummaryStep {
    std::string provider_id;
    std::string method_id;
    bool has_key = false;
};

struct WaterfallSummary {
    std::string label;
    std::vector<WaterfallSummaryStep> steps;  // in run order
    std::vector<bool> bound;                  // per shared input of the capability, pack order
    storage::ResultCapability capability = storage::ResultCapability::email_finder;
};

// One entry per shared input of the capability's pack entry, in pack order: "{step} needs
// {input label}" naming the first step whose method requires that input, or none when a column
// is bound to it or no step requires it. Empty when the pack has no entry for the capability or
// the entry declares no inputs.
std::vector<std::optional<std::string>> waterfall_input_needs(
    const WaterfallSummary& waterfall, const storage::ProviderPack& pack,
    const connector_kit::ProviderCatalog& catalog);

// The same over the installed catalog and its waterfall tables; empty when they did not load.
std::vector<std::optional<std::string>> waterfall_input_needs(const WaterfallSummary& waterfall);

}  // namespace zevadev::desktop_runtime::enrichment
