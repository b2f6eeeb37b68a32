// Calls run end to end against loopback listeners: the input prepared with the stored
// credential, the request built, the credential applied, and the request sent through the
// guarded runner. EmailBison's token goes only to its credential's instance, whatever host an
// input names; Adyntel's connection test carries both connection fields in its body.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emailbison/emailbison.hpp"
#include "integration/http_stand.hpp"
#include "integration_fixture.hpp"
#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors {
namespace {

namespace json = platform::json;
using connector_kit::test::ip;
using testing::error_text;
using testing::J;

// Two HTTPS listeners on one port: the credential's instance on 127.0.0.1 and another host on
// 127.0.0.3, both public to the guard here, both under the test CA.
struct TwoListeners {
    // Must stay the first member: the initializers of both listeners ask it for their
    // certificates, and members are initialized in the order they are declared.
    zevadev::testing::TestCa ca;
    // Has to precede `other`, which takes over the port this listener was given.
    zevadev::testing::LoopbackServer instance{zevadev::testing::LoopbackOptions{
        .tls = ca.issue({"bison.provider.test"}, {"127.0.0.1"}), .keep_alive = true}};
    // Sharing the port matters because the runtime has a single HTTPS port for every host. With
    // the same port, the resolved address alone decides which listener a request reaches.
    zevadev::testing::LoopbackServer other{zevadev::testing::LoopbackOptions{
        .tls = ca.issue({"other.provider.test"}, {"127.0.0.3"}),
        .keep_alive = true,
        .address = "127.0.0.3",
        .port = instance.port()}};
    // Declared last, so it is destroyed before the listeners it connects to.
    std::unique_ptr<kit::ProviderHttpRuntime> runtime;

    TwoListeners() {
        // The resolver knows the two test names and fails for any other, so no lookup leaves the
        // test.
        kit::ProviderHttpTestHooks hooks{
            .resolver =
                [](const std::string& host, std::chrono::milliseconds)
                -> std::expected<std::vector<model::IpAddress>, kit::ResolveFailure> {
                if (host == "bison.provider.test") return std::vector{ip("127.0.0.1")};
                if (host == "other.provider.test") return std::vector{ip("127.0.0.3")};
                return std::unexpected(kit::ResolveFailure::Failed);
            },
            .is_non_public =
                [](const model::IpAddress& a) {
                    const bool ours = a.family == model::IpAddress::Family::V4 &&
                                      a.bytes[0] == 127 && a.bytes[1] == 0 && a.bytes[2] == 0 &&
                                      (a.bytes[3] == 1 || a.bytes[3] == 3);
                    return !ours && model::is_non_public_ip(a);
                },
            .ca_pem = ca.certificate_pem(),
            .https_port = instance.port(),
        };
        runtime = std::move(*kit::new_provider_http_runtime_for_tests({}, hooks));
    }
};

// A call as a run makes it: prepared with the stored credential, built, given the bound secret
// only when the request is of the secret's origin, then sent.
Result<kit::ProviderStatusBody> run_call(const kit::Integration& integration,
                                         kit::ProviderHttpTransport& transport,
                                         std::string_view method, const json::Value& input,
                                         const std::string& credential, bool prepare = true) {
    // Runs even when `prepare` is false, because it also yields the bound secret. The flag decides
    // just which input the request is built from, which imitates a caller that kept the raw input.
    auto prepared = integration.prepare_input_without_connection(method, input, credential);
    if (!prepared) return std::unexpected(prepared.error());
    auto request = integration.build_request(method, prepare ? prepared->input : input);
    if (!request) return std::unexpected(request.error());
    const ConnectorDefinition* d =
        connector_definition(integration.provider_identity().provider);
    // Takes the auth of the connector's first method whatever `method` is, so this helper suits
    // connectors whose methods share one kind of auth.
    const ProviderAuth& auth = d->catalog.methods.front().auth;
    if (prepared->secret) {
        // The origin is checked before the secret is applied. In the other order the token would
        // already be in a request meant for another host.
        if (auto bound = kit::check_bound_secret_origin(*prepared->secret, *request); !bound)
            return std::unexpected(bound.error());
        if (auto applied = kit::apply_provider_auth(
                *request, kit_provider_auth(auth, d->catalog.provider), prepared->secret->secret);
            !applied)
            return std::unexpected(applied.error());
    }
    return transport.send(*request);
}

TEST(LoopbackRuns, EmailBisonTokenReachesOnlyTheCredentialsInstance) {
    TwoListeners listeners;
    // Both listeners would answer the lead call with the same 200, so a request sent to the wrong
    // host would look like a success. The request counts below are what tell them apart.
    listeners.instance.set_reply("/api/leads/7", {.status = 200, .body = R"({"data": {"id": 7}})"});
    listeners.other.set_reply("/api/leads/7", {.status = 200, .body = R"({"data": {"id": 7}})"});
    listeners.other.set_reply("/ping", {.status = 204});
    const emailbison::EmailBisonIntegration bison;
    const std::string credential =
        R"({"v": 2, "provider": "emailbison", "fields": {"instance_url": "https://bison.provider.test:443", "api_token": "tok-77"}})";
    const std::string other_host =
        R"({"lead_id": 7, "instance_url": "https://other.provider.test"})";

    struct Case {
        const char* name;
        std::string input;
        bool prepare;
        const char* error;  // "" when it is sent to the instance
    };
    // Prepared input goes to the credential's instance even if it names another host. Unprepared
    // input keeps the host it names, and the call must then fail before anything is sent. A
    // different port on the right host is refused too, with an error of its own.
    const std::vector<Case> cases = {
        {"prepared input naming another host", other_host, true, ""},
        {"prepared input of the instance itself", R"({"lead_id": 7})", true, ""},
        // An agent tool or a list-import page that skipped preparation.
        {"unprepared input naming another host", other_host, false,
         "invalid provider authentication"},
        {"unprepared input on another port", R"({"lead_id": 7, "instance_url": "https://bison.provider.test:8443"})",
         false, "invalid emailbison instance url"},
    };
    // The listener keeps its log across cases, so this is a running total and not a count for one
    // case.
    std::size_t sent = 0;
    for (const Case& c : cases) {
        const auto got = run_call(bison, *listeners.runtime, "lead_get", J(c.input), credential,
                                  c.prepare);
        if (*c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(error_text(got.error()), c.error) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name << ": " << error_text(got.error());
            EXPECT_EQ(got->status, 200) << c.name;
            ++sent;
        }
        // Checked after refused calls as well: an error that came after sending would raise the
        // count past `sent`.
        EXPECT_EQ(listeners.instance.requests().size(), sent) << c.name;
        EXPECT_TRUE(listeners.other.requests().empty()) << c.name;
    }
    // The host header has no port although the credential's address names :443, the HTTPS default.
    for (const auto& r : listeners.instance.requests()) {
        EXPECT_EQ(r.target, "/api/leads/7");
        EXPECT_EQ(r.headers.at("host"), "bison.provider.test");
        EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-77");
    }
    // The other listener is live: a request without the token reaches it.
    auto ping = listeners.runtime->send(connector_kit::test::get("https://other.provider.test/ping"));
    // Without this call the empty log above would prove little, since a listener that was down
    // would have no requests either.
    ASSERT_TRUE(ping) << ping.error().display();
    EXPECT_EQ(ping->status, 204);
    ASSERT_EQ(listeners.other.requests().size(), 1u);
    EXPECT_EQ(listeners.other.requests()[0].headers.count("authorization"), 0u);
    // The ping's connection is the sole one, so the earlier cases did not even open a connection
    // to this host, let alone send a request.
    EXPECT_EQ(listeners.other.connections(), 1u);
}

TEST(LoopbackRuns, AdyntelConnectionTestSendsBothFieldsInItsBody) {
    connector_kit::test::Stand stand;
    auto runtime = stand.runtime();
    // The base address points the declared connector at the test stand instead of the provider's
    // own host.
    const DeclaredIntegration adyntel("adyntel", std::string("https://provider.test"));
    // Adapts the runtime to the sender that test_connection expects: transport errors are passed
    // on, and any HTTP status, 500 included, is returned as an answer. It holds `runtime` by
    // reference and must not outlive it.
    const kit::RequestSender send = [&](const kit::ProviderHttpRequest& r)
        -> Result<kit::ProviderAnswer> {
        auto answer = runtime->send(r);
        if (!answer) return std::unexpected(answer.error());
        return kit::ProviderAnswer{answer->status, std::move(answer->body)};
    };
    const std::string secret =
        R"({"v": 2, "provider": "adyntel", "fields": {"api_key": "k1", "email": "me@acme.io"}})";
    struct Case {
        std::uint16_t status;
        const char* error;
    };
    // A rejected key and a provider fault give the same error, so this test's result does not tell
    // a user which of the two happened.
    for (const Case& c : {Case{200, ""}, Case{401, "invalid connection test"},
                          Case{500, "invalid connection test"}}) {
        // The body stays the same in each round, so the status alone decides the outcome.
        stand.server.set_reply("/credits_check", {.status = c.status, .body = R"({"credits": 3})"});
        const auto got = adyntel.test_connection(secret, send);
        EXPECT_EQ(got ? "" : error_text(got.error()), std::string(c.error)) << c.status;
        // The log grows with each round; its last entry is the request this round made.
        const auto seen = stand.server.requests().back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/credits_check");
        EXPECT_EQ(seen.headers.at("content-type"), "application/json");
        // Parsing and printing the body again removes any difference in spacing before the
        // comparison.
        EXPECT_EQ(json::to_compact(*json::parse(seen.body)),
                  R"({"api_key":"k1","email":"me@acme.io"})");
    }
    // Three rounds make three requests, so the 500 was not retried.
    EXPECT_EQ(stand.server.requests().size(), 3u);
}

}  // namespace
}  // namespace zevadev::connectors
