#pragma once

// The provider stand-in the tables send to: an HTTPS loopback server under the names
// provider.test and *.provider.test (resolved by the test resolver to 127.0.0.1, port 443 led to
// the server, its test CA the only trust anchor) behind the guarded request runner. A call is
// sent as a run sends it: with the provider's declared authentication applied to a test key.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "integration/http_stand.hpp"
#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connectors/carried.hpp"
#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::testing {

inline const std::string wire_key = "key-4711";

struct Wire {
    connector_kit::test::Stand stand;
    std::unique_ptr<kit::ProviderHttpRuntime> runtime = stand.runtime();
};

// One stand for the test process, never torn down (its server thread outlives the tests).
inline Wire& wire() {
    static Wire* const w = new Wire();
    return *w;
}

// The declared authentication of a carried provider's method, or none (test definitions, and
// providers whose credential is a connection with its own address).
inline const ProviderAuth* declared_auth(std::string_view provider, std::string_view method) {
    const ConnectorDefinition* d = connector_definition(provider);
    if (!d || d->catalog.credential == CredentialKind::instance_url_token) return nullptr;
    for (const MethodCatalogEntry& m : d->catalog.methods)
        if (m.id == method) return &m.auth;
    return nullptr;
}

// The credential a fields-form provider saves: the vault's connection text, each field's value
// its name after "v-".
inline std::string test_credential(std::string_view provider, const ProviderAuth& auth) {
    if (auth.kind != ProviderAuth::Kind::Fields) return wire_key;
    platform::json::Value fields = platform::json::Value::object();
    for (const Placement& p : auth.placements) fields.set(p.first, platform::json::Value::string("v-" + p.first));
    platform::json::Value text = platform::json::Value::object();
    text.append("v", platform::json::Value::from_u64(2));
    text.append("provider", platform::json::Value::string(std::string(provider)));
    text.append("fields", std::move(fields));
    return platform::json::to_compact(text);
}

struct WireResult {
    zevadev::testing::RecordedRequest recorded;
    kit::ProviderStatusBody answer;
};

// Sends the request with the method's authentication through the runner; the stand's record of
// what arrived and the runner's answer. Test failures on a refusal or when nothing arrived.
inline std::optional<WireResult> send_over_wire(kit::ProviderHttpRequest request,
                                                std::string_view provider,
                                                std::string_view method) {
    if (const ProviderAuth* auth = declared_auth(provider, method)) {
        const auto applied = kit::apply_provider_auth(request, kit_provider_auth(*auth, provider),
                                                      test_credential(provider, *auth));
        EXPECT_TRUE(applied) << provider << ":" << method << " authentication";
        if (!applied) return std::nullopt;
    }
    Wire& w = wire();
    const std::size_t before = w.stand.server.requests().size();
    auto answer = w.runtime->send(request);
    EXPECT_TRUE(answer) << provider << ":" << method << ": "
                        << (answer ? "" : answer.error().display());
    if (!answer) return std::nullopt;
    const auto requests = w.stand.server.requests();
    EXPECT_EQ(requests.size(), before + 1) << provider << ":" << method;
    if (requests.size() != before + 1) return std::nullopt;
    return WireResult{requests.back(), std::move(*answer)};
}

// The runner's answer to a scripted reply of the stand.
inline std::optional<kit::ProviderStatusBody> answer_over_wire(std::uint16_t status,
                                                               std::string body) {
    Wire& w = wire();
    w.stand.server.set_reply("/answer", zevadev::testing::Reply{.status = status, .body = std::move(body),
                                                       .headers = {{"Content-Type", "application/json"}}});
    auto answer = w.runtime->send(connector_kit::test::get("https://provider.test/answer"));
    EXPECT_TRUE(answer) << status << ": " << (answer ? "" : answer.error().display());
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

}  // namespace zevadev::connectors::testing
