/*
 * Checks the hint shown for each input of a waterfall: which step, if any, still needs it bound.
 * The test builds a pack with one capability and three methods, then runs several step lists
 * through waterfall_input_needs. The answers come back in the order of the capability's inputs,
 * one optional text for each, and the bound flags follow that same order.
 */
#include "zevadev/desktop_runtime/enrichment/waterfall_input_needs.hpp"

#include <gtest/gtest.h>

#include "zevadev/connector_kit/integration/catalog.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using storage::ResultCapability;
using Needs = std::vector<std::optional<std::string>>;

// Builds a find_email method whose listed inputs are required, plus an optional company. The input
// name is used for both text fields, so it matches the capability's input of the same name.
storage::WaterfallMethod method(std::string provider, std::vector<std::string> required) {
    storage::WaterfallMethod m;
    m.provider_id = std::move(provider);
    m.method_id = "find_email";
    for (auto& r : required) m.inputs.push_back({r, r, true});
    m.inputs.push_back({"company", "company", false});  // optional inputs never count
    return m;
}

TEST(WaterfallInputNeeds, TheFirstStepRequiringAnUnboundInputNamesIt) {
    storage::ProviderPack pack;
    storage::CapabilityPack email;
    email.capability = ResultCapability::email_finder;
    // This order fixes the positions in bound and needs: full_name, then domain, then company.
    email.inputs = {{"full_name", "Full name"}, {"domain", "Domain"}, {"company", "Company"}};
    pack.capabilities.push_back(email);
    pack.methods = {method("alpha", {"domain"}), method("beta", {"full_name", "domain"}),
                    method("gamma", {})};
    const connector_kit::ProviderCatalog catalog;  // titles fall back to the ids
    auto step = [](std::string provider) { return WaterfallSummaryStep{provider, "find_email", true}; };
    struct Case {
        const char* name;
        std::vector<WaterfallSummaryStep> steps;
        std::vector<bool> bound;
        Needs needs;
    };
    // With alpha before beta, domain is named by alpha, the first to require it, while full_name
    // is named by beta because alpha does not ask for it. A step whose provider is not in the pack
    // is skipped and later steps still count.
    for (const auto& c : std::vector<Case>{
             {"no steps", {}, {false, false, false}, {std::nullopt, std::nullopt, std::nullopt}},
             {"steps in order",
              {step("alpha"), step("beta")},
              {false, false, false},
              {"beta \u00b7 find_email needs Full name", "alpha \u00b7 find_email needs Domain",
               std::nullopt}},
             {"a bound input needs nothing",
              {step("alpha"), step("beta")},
              {true, true, false},
              {std::nullopt, std::nullopt, std::nullopt}},
             {"a step without required inputs", {step("gamma")}, {false, false, false},
              {std::nullopt, std::nullopt, std::nullopt}},
             {"a step the pack lacks", {step("delta"), step("alpha")}, {false, false, false},
              {std::nullopt, "alpha \u00b7 find_email needs Domain", std::nullopt}},
         }) {
        WaterfallSummary w{"Email", c.steps, c.bound, ResultCapability::email_finder};
        EXPECT_EQ(waterfall_input_needs(w, pack, catalog), c.needs) << c.name;
    }
    // No entry for the capability, or an entry without inputs: nothing to say.
    WaterfallSummary other{"Phone", {step("alpha")}, {}, ResultCapability::phone_finder};
    // The result is an empty list here, not a list of empty entries.
    EXPECT_TRUE(waterfall_input_needs(other, pack, catalog).empty());
    pack.capabilities.front().inputs.clear();
    WaterfallSummary bare{"Email", {step("alpha")}, {}, ResultCapability::email_finder};
    EXPECT_TRUE(waterfall_input_needs(bare, pack, catalog).empty());
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
