/*
 * Sends requests through the guarded provider transport to a loopback HTTPS server and checks what
 * gets through and what is refused. Each test sets canned replies by path, builds a transport
 * through the fixture and sends with it. Besides the returned value or error, the server's own
 * record of requests is checked, since it shows what really went out.
 */
#include "zevadev/desktop_runtime/services/guarded_provider_transport.hpp"

#include <gtest/gtest.h>

#include "command/provider_stand.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// The provider stand-in over HTTPS; the guard stays on with 127.0.0.1 counted as public.
class GuardedProviderTransportTest : public ::testing::Test {
protected:
    // max_body caps the answer in bytes; the default of 1,048,576 is 1 MiB.
    std::unique_ptr<ProviderTransport> transport(std::uint64_t max_body = 1'048'576) {
        return make_guarded_provider_transport(testing::loopback_provider_runtime(
            "api.provider.test", ca, server, {.max_body_bytes = max_body}));
    }
    connector_kit::ProviderHttpRequest request(std::string path) {
        connector_kit::ProviderHttpRequest r;
        r.url = "https://api.provider.test" + path;
        return r;
    }
    // Must stay above server: members are built in declaration order, and the server's initializer
    // asks ca for its certificate.
    zevadev::testing::TestCa ca;
    zevadev::testing::LoopbackServer server{
        zevadev::testing::LoopbackOptions{.tls = ca.issue({"api.provider.test"}, {})}};
};

TEST_F(GuardedProviderTransportTest, SendsCredentialsAndReturnsTheAnswer) {
    server.set_reply("/v1/credits", {402, R"({"error":"no credits"})"});
    // The escapes must arrive as written. Decoded on the way, %26 would become "&" and split the
    // key into two parameters.
    auto r = request("/v1/credits?api_key=a%20b%26c");
    r.headers.emplace_back("X-API-KEY", "pk_live_123");
    auto answer = transport()->send(r);
    // A 402 is still an answer, so it comes back as a value with its status and body.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 402);
    EXPECT_EQ(answer->body, R"({"error":"no credits"})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/credits?api_key=a%20b%26c");
    EXPECT_EQ(server.requests()[0].headers.at("x-api-key"), "pk_live_123");
}

TEST_F(GuardedProviderTransportTest, NoRedirectsNoPlainHttpNoLocalAddressesNoOversizedAnswers) {
    server.set_reply("/moved", {302, "", {{"Location", "/elsewhere"}}});
    server.set_reply("/elsewhere", {200, "{}"});
    // 2048 letters and two quotes make 2050 bytes, over the 1024 allowed below.
    server.set_reply("/big", {200, "\"" + std::string(2048, 'x') + "\""});
    auto guarded = transport(1024);
    auto moved = guarded->send(request("/moved"));
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(moved->status, 302);
    // The redirect is handed to the caller as it is, and its target is not asked for.
    EXPECT_EQ(server.count("/elsewhere"), 0u);

    auto big = guarded->send(request("/big"));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), StorageError::provider_transport(model::ProviderTransportKind::ResponseTooLarge));

    auto plain = request("/elsewhere");
    plain.url = "http://api.provider.test/elsewhere";
    auto refused = guarded->send(plain);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), model::StorageErrorKind::ProviderTransport);

    auto local = request("/elsewhere");
    local.url = "https://127.0.0.2/elsewhere";
    auto blocked = guarded->send(local);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), StorageError::invalid_value("custom http endpoint"));
    // Still zero after the redirect, the plain HTTP request and the local address.
    EXPECT_EQ(server.count("/elsewhere"), 0u);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
