/*
 * Tests the libcurl transport against a server on the loopback interface, and the header list that
 * holds credentials on their way to libcurl. The transport tests set replies, send requests and
 * then look at what the server received, which also shows when a request was never made. Settings
 * are passed explicitly where plain HTTP to that server has to work.
 */
#include "zevadev/desktop_runtime/services/curl_provider_transport.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "loopback_server.hpp"
#include "services/curl_header_list.hpp"
#include "zevadev/desktop_runtime/net/http.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

platform::SecretBytes secret(std::string_view text) {
    return platform::SecretBytes(platform::as_bytes(text));
}

TEST(CurlHeaderList, EntriesAreZeroedBeforeRelease) {
    detail::CurlHeaderList list;
    ASSERT_TRUE(list.append("X-API-KEY", "pk_live_123"));
    ASSERT_TRUE(list.append("Accept", "application/json"));
    std::vector<std::pair<char*, std::size_t>> entries;
    // Remembers where each string lies and how long it is before wiping: once zeroed, strlen would
    // report 0. The addresses are read again afterwards, so wipe() has to clear the buffers
    // without releasing them.
    for (curl_slist* node = list.get(); node != nullptr; node = node->next) {
        entries.emplace_back(node->data, std::strlen(node->data));
    }
    ASSERT_EQ(std::string(entries[0].first), "X-API-KEY: pk_live_123");
    list.wipe();
    for (const auto& [data, size] : entries) {
        EXPECT_EQ(std::string(data, size), std::string(size, '\0'));
    }
}

class CurlProviderTransportTest : public ::testing::Test {
protected:
    // Makes sure the HTTP library is initialised before a transport is made.
    void SetUp() override { net::init_http(); }
    ProviderRequest request(std::string path) {
        ProviderRequest r;
        r.base_url = server.base_url();
        r.path = std::move(path);
        return r;
    }
    testing::LoopbackServer server;
};

TEST_F(CurlProviderTransportTest, SendsCredentialsAndReturnsTheAnswer) {
    server.set_reply("/v1/credits", {402, R"({"error":"no credits"})"});
    // These settings permit plain HTTP, which the loopback server speaks, and cap the answer at
    // 1024 bytes.
    auto transport = make_curl_provider_transport({true, 5, 1024});
    ProviderRequest r = request("/v1/credits");
    r.headers.emplace_back("X-API-KEY", secret("pk_live_123"));
    r.query.emplace_back("api_key", secret("a b"));
    auto answer = transport->send(r);
    // A status such as 402 is an answer, not a transport error, so the caller receives the status
    // together with the body.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 402);
    EXPECT_EQ(answer->body, R"({"error":"no credits"})");
    ASSERT_EQ(server.requests().size(), 1u);
    // Query values are percent-encoded, so the space in "a b" arrives as %20. Header names are
    // looked up in lower case on the server's side.
    EXPECT_EQ(server.requests()[0].target, "/v1/credits?api_key=a%20b");
    EXPECT_EQ(server.requests()[0].headers.at("x-api-key"), "pk_live_123");
}

TEST_F(CurlProviderTransportTest, NoRedirectsNoPlainHttpNoOversizedAnswers) {
    server.set_reply("/moved", {302, "", {{"Location", "/elsewhere"}}});
    server.set_reply("/elsewhere", {200, "{}"});
    server.set_reply("/big", {200, std::string(2048, 'x')});
    auto transport = make_curl_provider_transport({true, 5, 1024});
    auto moved = transport->send(request("/moved"));
    ASSERT_TRUE(moved.has_value());
    // The redirect is handed back as it is. A count of 0 for its target proves it was not
    // followed, which matters because following it could carry credentials elsewhere.
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(server.count("/elsewhere"), 0u);

    // The body has 2048 bytes against a cap of 1024. The result is an error, not a shortened body.
    auto big = transport->send(request("/big"));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(),
              StorageError::provider_transport(model::ProviderTransportKind::ResponseTooLarge));

    // Default settings refuse the server's plain HTTP address. The path has a reply ready, so a
    // count still at 0 shows that the request was stopped before it reached the server.
    auto https_only = make_curl_provider_transport();
    auto refused = https_only->send(request("/elsewhere"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), model::StorageErrorKind::ProviderTransport);
    EXPECT_EQ(server.count("/elsewhere"), 0u);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
