/*
 * Works out, for each input of a waterfall's capability, whether some step still lacks it, and
 * words that as a message naming the method and the input. The result runs parallel to the
 * capability's inputs, with nullopt where nothing is missing.
 */
#include "zevadev/desktop_runtime/enrichment/waterfall_input_needs.hpp"

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/catalog_access.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

bool requires_input(const storage::WaterfallMethod& method, const std::string& input) {
    for (const auto& i : method.inputs)
        if (i.required && i.shared_input == input) return true;
    return false;
}

}  // namespace

// An unknown capability gives an empty vector, so callers must check the size before indexing by
// input.
std::vector<std::optional<std::string>> waterfall_input_needs(
    const WaterfallSummary& waterfall, const storage::ProviderPack& pack,
    const connector_kit::ProviderCatalog& catalog) {
    const auto* capability = storage::find_capability_pack(pack, waterfall.capability);
    if (capability == nullptr) return {};
    std::vector<std::optional<std::string>> needs;
    needs.reserve(capability->inputs.size());
    for (std::size_t i = 0; i < capability->inputs.size(); ++i) {
        const auto& [name, label] = capability->inputs[i];
        std::optional<std::string> need;
        // A bound list shorter than the inputs counts as unbound for the rest: with three inputs
        // and one entry, the second and third are examined.
        if (i >= waterfall.bound.size() || !waterfall.bound[i]) {
            for (const auto& step : waterfall.steps) {
                const auto* method =
                    storage::find_waterfall_method(pack, step.provider_id, step.method_id);
                // Steps are tried in order and the first that requires the input supplies the
                // message. A step whose method is not in the pack is passed over.
                if (method == nullptr || !requires_input(*method, name)) continue;
                need = connector_kit::provider_method_title(catalog, step.provider_id,
                                                            step.method_id) +
                       " needs " + label;
                break;
            }
        }
        needs.push_back(std::move(need));
    }
    return needs;
}

std::vector<std::optional<std::string>> waterfall_input_needs(const WaterfallSummary& waterfall) {
    auto pack = storage::installed_waterfall_pack();
    // Without an installed pack the answer is the same empty vector as for an unknown capability.
    if (!pack) return {};
    return waterfall_input_needs(waterfall, **pack, connector_kit::provider_catalog());
}

}  // namespace zevadev::desktop_runtime::enrichment
