// The registry of the carried providers, the lookup by id and the key-test verdict.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration_fixture.hpp"
#include "zevadev/connectors/registry.hpp"

namespace zevadev::connectors {
namespace {

namespace json = platform::json;
using testing::error_text;
using testing::J;

// Method counts of each carried definition, in the registry's order.
const std::vector<std::pair<std::string, std::size_t>> registry_order = {
    {"leadmagic", 10}, {"bounceban", 1}, {"reoon", 2},      {"millionverifier", 1},
    {"findymail", 7},  {"prospeo", 4},   {"icypeas", 3},    {"instantly", 11},
    {"serper", 6},     {"blitz", 6},     {"emailbison", 32}, {"anthropic", 2},
    {"openai", 2},     {"parallel", 1},  {"spider", 1},     {"smartlead", 12},
    {"exa", 3},        {"leadocean", 7}, {"theirstack", 3}, {"apify", 3},
    {"datagma", 3},    {"zenrows", 3},   {"aiark", 4},      {"adyntel", 5}};

// Builds the registry three times: once with the definitions' own addresses and twice with a
// loopback override. The first build is checked against the table above, then all three are
// compared provider by provider.
TEST(IntegrationRegistry, OrderCountsAndOverride) {
    const auto entries = build_integration_registry();
    // Stops the test on a size mismatch, because the loops below index the table and the builds in
    // parallel.
    ASSERT_EQ(entries.size(), registry_order.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].provider, registry_order[i].first);
        EXPECT_EQ(entries[i].integration->provider_identity().provider, registry_order[i].first);
        // Every carried definition loads and declares its methods on both sides.
        EXPECT_EQ(entries[i].integration->method_ids().size(), registry_order[i].second)
            << registry_order[i].first;
    }

    const auto local = build_integration_registry(std::string("https://127.0.0.1:9"));
    const auto again = build_integration_registry(std::string("https://127.0.0.1:9"));
    int built = 0;
    for (std::size_t i = 0; i < local.size(); ++i) {
        // Two builds with the same override must give separate objects, so an integration is not
        // shared between registries.
        EXPECT_NE(local[i].integration.get(), again[i].integration.get());
        const auto& integration = *local[i].integration;
        const std::string provider(local[i].provider);
        if (provider == "emailbison") continue;  // its base is the call's instance address
        const auto* d = connector_definition(provider);
        ASSERT_NE(d, nullptr) << provider;
        // The first method's request with its example input, when it builds, goes to the override.
        const auto& method = d->catalog.methods.front();
        // A method without an example is tried with an empty object. A refusal is accepted below
        // as long as both builds refuse.
        const json::Value input = method.example ? J(*method.example) : J("{}");
        const auto request = integration.build_request(method.id, input);
        const auto plain = entries[i].integration->build_request(method.id, input);
        // The base address must not influence whether an input is accepted, so the overridden and
        // the plain build have to agree.
        ASSERT_EQ(request.has_value(), plain.has_value()) << provider;
        if (!request) continue;
        ++built;
        // The slash after the port belongs to the check: a longer port such as 90 would otherwise
        // match the prefix too.
        EXPECT_TRUE(request->url.starts_with("https://127.0.0.1:9/")) << provider;
        EXPECT_TRUE(plain->url.starts_with(d->base_url + "/")) << provider;
    }
    // Guards against a loop that skips nearly everything and still passes. Of the 24 providers one
    // is left out by name, so at most three others may fail to build a request.
    EXPECT_GE(built, 20);
}

// The lookup by id reads the pack in force: its cases are the provider pack's.
TEST(IntegrationRegistry, EmailBisonIsOnlyCalledWithAConnection) {
    // Index 10 is emailbison's place in the table above, so a change of order breaks this test as
    // well. The pointer is copied out of a temporary list and keeps the integration alive after
    // it.
    const auto bison = build_integration_registry()[10].integration;
    EXPECT_EQ(error_text(bison->prepare_input_without_connection("lead_get", J("{}"), std::nullopt)
                             .error()),
              "emailbison credential cannot be empty");
}

// Pins the verdict for each status. A 400 rejects the key only when the body is an object whose
// error_code is exactly INVALID_API_KEY; the lower-case spelling and the same text inside an array
// stay inconclusive. 402, 500 and 199 say nothing about the key.
TEST(IntegrationRegistry, KeyTestVerdict) {
    struct Case {
        std::uint16_t status;
        const char* body;
        KeyTestVerdict verdict;
    };
    for (const Case& c : std::vector<Case>{
             {200, "{}", KeyTestVerdict::Accepted},
             {204, "null", KeyTestVerdict::Accepted},
             {401, "{}", KeyTestVerdict::Rejected},
             {403, "{}", KeyTestVerdict::Rejected},
             {400, R"({"error_code": "INVALID_API_KEY"})", KeyTestVerdict::Rejected},
             {400, R"({"error_code": "invalid_api_key"})", KeyTestVerdict::Inconclusive},
             {400, R"(["INVALID_API_KEY"])", KeyTestVerdict::Inconclusive},
             {429, "{}", KeyTestVerdict::RateLimited},
             {402, "{}", KeyTestVerdict::Inconclusive},
             {500, "{}", KeyTestVerdict::Inconclusive},
             {199, "{}", KeyTestVerdict::Inconclusive}})
        EXPECT_EQ(key_test_verdict(c.status, J(c.body)), c.verdict) << c.status << " " << c.body;
}

}  // namespace
}  // namespace zevadev::connectors
