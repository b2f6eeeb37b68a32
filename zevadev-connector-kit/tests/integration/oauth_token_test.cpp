// The client credentials token request against a scripted transport: the request's exact form,
// what an answer must hold, the token path rules, and the connection test built on it.
#include "zevadev/connector_kit/integration/oauth_token.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;
using model::StorageError;

// Answers in order; records each request as it was handed over (before the caller wipes it).
class ScriptedTransport : public ProviderHttpTransport {
public:
    // Filled by each test before the call, with one entry for every send expected; an entry may
    // also be an error, which stands for a failed transport.
    std::deque<std::expected<ProviderStatusBody, StorageError>> answers;
    // Holds copies, so a test can still inspect a request after the call has returned. An empty
    // list proves that nothing was sent.
    std::vector<ProviderHttpRequest> seen;

    std::expected<ProviderStatusBody, StorageError> send(const ProviderHttpRequest& r) override {
        seen.push_back(r);
        return next();
    }
    // Takes from the same queue as the plain send and adds an empty header list, so a test needn't
    // know which variant the code under test calls.
    std::expected<ProviderHttpResponse, StorageError> send_with_headers(
        const ProviderHttpRequest& r) override {
        seen.push_back(r);
        auto a = next();
        if (!a) return std::unexpected(a.error());
        return ProviderHttpResponse{a->status, {}, a->body};
    }
    // Cancellation is checked before anything is recorded or taken from the queue, so a cancelled
    // call leaves both untouched.
    std::expected<CancellableResult, StorageError> send_cancellable(
        const ProviderHttpRequest& r, const CancellationToken& token) override {
        if (token.is_cancelled()) return Cancelled{};
        seen.push_back(r);
        auto a = next();
        if (!a) return std::unexpected(a.error());
        return *a;
    }

private:
    // An exhausted queue gives the error "unscripted" where front() would be undefined behaviour,
    // so an unexpected extra send shows up as an ordinary failure. The answer is moved out before
    // pop_front destroys its slot.
    std::expected<ProviderStatusBody, StorageError> next() {
        if (answers.empty()) return std::unexpected(StorageError::invalid_value("unscripted"));
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

// Empty text skips the parser and becomes a default value, which is how a test scripts an answer
// without a body. Other text must be valid JSON, because value() throws on a failed parse.
ProviderStatusBody answer(std::uint16_t status, std::string_view body) {
    return {status, body.empty() ? json::Value() : json::parse(body).value()};
}

// The address is fixed to the CRM host that the URL expectations below rely on; value() throws if
// the parts don't form a credential.
OAuthCredential credential(std::string id = "client", std::string secret = "s3cret") {
    return build_oauth_credential("https://crm.example.com", id, secret).value();
}

TEST(RequestOAuthToken, SendsTheClientCredentialsGrantWithBasicAuthentication) {
    ScriptedTransport t;
    t.answers.push_back(answer(200, R"({"access_token":"tok","token_type":"bearer"})"));
    // The accented letter checks that UTF-8 bytes are encoded, and the colon inside the secret
    // checks that it is passed through as it is. Basic authentication splits at the first colon,
    // so the secret still reads back as "pa:ss".
    auto token = request_oauth_token(credential("clé", "pa:ss"), "/oauth/token", t, {});
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(token->access_token, "tok");
    // The answer names no lifetime, so the default of two hours applies: 7200 seconds times 1000.
    EXPECT_EQ(token->expires_in_ms, 7'200'000u);
    EXPECT_FALSE(token->instance_url);

    ASSERT_EQ(t.seen.size(), 1u);
    const auto& r = t.seen[0];
    EXPECT_EQ(r.method, ProviderHttpMethod::Post);
    EXPECT_EQ(r.url, "https://crm.example.com/oauth/token");
    const HeaderPairs want = {
        // base64 of the UTF-8 bytes of "clé:pa:ss"
        {"Authorization", "Basic Y2zDqTpwYTpzcw=="},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept", "application/json"}};
    // The whole list is compared, so an additional header or a changed order fails as well.
    EXPECT_EQ(r.headers, want);
    // The form text travels as a JSON string value in the body, not as an object with a grant_type
    // member.
    ASSERT_TRUE(r.body && r.body->is_string());
    EXPECT_EQ(r.body->as_string(), "grant_type=client_credentials");
    EXPECT_FALSE(r.timeout_ms);
}

TEST(RequestOAuthToken, WhatTheAnswerMustHold) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::optional<std::uint64_t> expires_ms;  // none: refused "oauth token"
        std::optional<std::string> instance = std::nullopt;
    };
    // The longest token accepted; the table adds a single "t" to it to reach 4097 characters,
    // which is refused.
    const std::string longest(4096, 't');
    // Lifetimes arrive in seconds and come back in milliseconds, so 86400 becomes 86'400'000. One
    // second more is refused, not cut down to the limit. Only an integer counts: 3600.0 and "3600"
    // are refused although their value is whole. The escapes inside the raw strings are JSON
    // escapes, so the parser produces the real line feed and C1 control. A null instance reads as
    // none, and a given one is kept exactly as written, capital letter and slash included.
    const std::vector<Case> cases = {
        {"the longest lifetime", 200, R"({"access_token":"t","expires_in":86400})", 86'400'000},
        {"one second", 200, R"({"access_token":"t","expires_in":1})", 1000},
        {"a lifetime too long", 200, R"({"access_token":"t","expires_in":86401})", std::nullopt},
        {"no lifetime", 200, R"({"access_token":"t","expires_in":0})", std::nullopt},
        {"a negative lifetime", 200, R"({"access_token":"t","expires_in":-5})", std::nullopt},
        {"a fraction", 200, R"({"access_token":"t","expires_in":3600.5})", std::nullopt},
        {"a whole fraction", 200, R"({"access_token":"t","expires_in":3600.0})", std::nullopt},
        {"a lifetime as text", 200, R"({"access_token":"t","expires_in":"3600"})", std::nullopt},
        {"the longest token", 200, R"({"access_token":")" + longest + R"("})", 7'200'000},
        {"a token too long", 200, R"({"access_token":")" + longest + R"(t"})", std::nullopt},
        {"an empty token", 200, R"({"access_token":""})", std::nullopt},
        {"a token with a line feed", 200, R"({"access_token":"a\nb"})", std::nullopt},
        {"a token with a C1 control", 200, R"({"access_token":"a\u0085b"})", std::nullopt},
        {"no token", 200, R"({"token_type":"bearer"})", std::nullopt},
        {"created", 201, R"({"access_token":"t"})", 7'200'000},
        {"an error answer", 400, R"({"error":"invalid_client"})", std::nullopt},
        {"an empty answer", 200, "", std::nullopt},
        {"an array", 200, "[]", std::nullopt},
        {"a null instance", 200, R"({"access_token":"t","instance_url":null})", 7'200'000},
        {"an instance", 200, R"({"access_token":"t","instance_url":"https://X.example.com/"})",
         7'200'000, "https://X.example.com/"},
        {"an instance as a number", 200, R"({"access_token":"t","instance_url":7})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport t;
        t.answers.push_back(answer(c.status, c.body));
        auto token = request_oauth_token(credential(), "/token", t, {});
        // A row without a lifetime expects a refusal. Every such row gives the same error, so the
        // caller can't tell a bad status from a bad token or lifetime.
        if (c.expires_ms) {
            ASSERT_TRUE(token.has_value()) << token.error().display();
            EXPECT_EQ(token->expires_in_ms, *c.expires_ms);
            EXPECT_EQ(token->instance_url, c.instance);
        } else {
            ASSERT_FALSE(token.has_value());
            EXPECT_EQ(token.error(), StorageError::invalid_value("oauth token"));
        }
    }
}

TEST(RequestOAuthToken, TokenPathsAndFailuresOfTheSend) {
    struct Case {
        const char* path;
        std::optional<std::string> url;  // none: refused before anything is sent
    };
    // A path with a leading slash is appended to the credential's address, while a full https
    // address replaces it. Relative text, an empty path, localhost, a query and plain http are all
    // refused.
    const std::vector<Case> cases = {
        {"/", "https://crm.example.com/"},
        {"/services/oauth2/token", "https://crm.example.com/services/oauth2/token"},
        {"https://login.example.net/token", "https://login.example.net/token"},
        {"token", std::nullopt},
        {"", std::nullopt},
        {"https://localhost/token", std::nullopt},
        {"https://login.example.net/token?x=1", std::nullopt},
        {"http://login.example.net/token", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedTransport t;
        // An answer is queued even for the paths to be refused. Had the request gone out it would
        // have succeeded, so the refusal can only come from the path check.
        t.answers.push_back(answer(200, R"({"access_token":"t"})"));
        auto token = request_oauth_token(credential(), c.path, t, {});
        EXPECT_EQ(token.has_value(), c.url.has_value());
        if (c.url) {
            ASSERT_EQ(t.seen.size(), 1u);
            EXPECT_EQ(t.seen[0].url, *c.url);
        } else {
            EXPECT_EQ(token.error(), StorageError::invalid_value("oauth token"));
            EXPECT_TRUE(t.seen.empty());
        }
    }

    ScriptedTransport failing;
    const auto refused = StorageError::provider_transport(model::ProviderTransportKind::PreDispatchConnect);
    failing.answers.push_back(std::unexpected(refused));
    auto connect = request_oauth_token(credential(), "/token", failing, {});
    ASSERT_FALSE(connect);
    EXPECT_EQ(connect.error(), refused) << "a transport failure comes back unchanged";

    // Nothing is scripted here, because a call that is already cancelled must end before it
    // reaches the queue. It reports the same error as an unusable answer, not one of its own.
    ScriptedTransport idle;
    CancellationToken cancelled;
    cancelled.cancel();
    auto stopped = request_oauth_token(credential(), "/token", idle, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), StorageError::invalid_value("oauth token"));
    EXPECT_TRUE(idle.seen.empty());
}

// Shares one catalog and one stored credential between the cases; both are built anew for each
// test that uses the fixture.
class ConnectionTest : public ::testing::Test {
protected:
    // Builds four providers that differ in what a connection test needs. "crm" has both the
    // credential shape and an OAuth method, "bare" has the shape but only a header method, and
    // "keyed" and "tokened" have other shapes and no methods.
    void SetUp() override {
        ProviderPack pack;
        CatalogProvider crm;
        crm.id = "crm";
        crm.name = "CRM";
        crm.credential_shape = CredentialShape::instance_url_key_secret;
        CatalogMethod lookup;
        lookup.id = "lookup";
        lookup.auth.kind = ProviderAuth::Header{"Authorization", "Bearer "};
        CatalogMethod with_token;
        with_token.id = "search";
        with_token.auth.kind = ProviderAuth::OAuth{"/oauth/token"};
        crm.methods = {lookup, with_token};
        // Copied after the methods are set, so "bare" differs from "crm" only in its id and in the
        // method list replaced below.
        CatalogProvider bare = crm;
        bare.id = "bare";
        bare.methods = {lookup};
        CatalogProvider keyed;
        keyed.id = "keyed";
        keyed.credential_shape = CredentialShape::api_key;
        CatalogProvider tokened;
        tokened.id = "tokened";
        tokened.credential_shape = CredentialShape::instance_url_token;
        pack.providers = {crm, bare, keyed, tokened};
        // A fatal failure in SetUp keeps the test body from running, so no case is judged against
        // a catalog that failed to install.
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    }
    ProviderCatalog catalog;
    // The stored form of the credential, whose "url" is what the token's instance is compared
    // with.
    const std::string secret =
        R"({"v":1,"url":"https://crm.example.com","key":"client","secret":"s3cret"})";
};

TEST_F(ConnectionTest, AnOAuthClientIsTestedByItsTokenAndInstance) {
    struct Case {
        const char* name;
        std::string provider;
        std::string secret;
        std::optional<ProviderStatusBody> reply;  // none: nothing must be sent
        std::optional<StorageError> want;         // none: passed
    };
    const auto test_failed = StorageError::invalid_value("connection test");
    const std::vector<Case> cases = {
        {"a token for the instance, in upper case and with a slash", "crm", secret,
         answer(200, R"({"access_token":"t","instance_url":"HTTPS://CRM.EXAMPLE.COM/"})"),
         std::nullopt},
        {"a token without an instance", "crm", secret, answer(200, R"({"access_token":"t"})"),
         std::nullopt},
        {"a token for another instance", "crm", secret,
         answer(200, R"({"access_token":"t","instance_url":"https://other.example.com"})"),
         test_failed},
        {"a refused client", "crm", secret, answer(401, R"({"error":"invalid_client"})"),
         test_failed},
        {"no token method", "bare", secret, std::nullopt, test_failed},
        {"a credential that cannot be read", "crm", "{}", std::nullopt,
         StorageError::invalid_value("oauth credential")},
        {"a provider taking a key only", "keyed", "k", std::nullopt,
         StorageError::invalid_value("provider takes no connection")},
        {"no integration for its test", "tokened", "k", std::nullopt,
         StorageError::invalid_value("provider takes no connection")},
        {"a provider not listed", "nobody", secret, std::nullopt,
         StorageError::invalid_value("provider takes no connection")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport t;
        if (c.reply) t.answers.push_back(*c.reply);
        auto tested = test_provider_connection(catalog, c.provider, c.secret, t);
        if (!c.want) {
            EXPECT_TRUE(tested.has_value()) << tested.error().display();
        } else {
            ASSERT_FALSE(tested.has_value());
            EXPECT_EQ(tested.error(), *c.want);
        }
        // This ties each outcome to the traffic: one request where a reply is scripted, and none
        // where the provider or credential already rules the test out.
        EXPECT_EQ(t.seen.size(), c.reply ? 1u : 0u);
    }

    // A timeout says nothing about whether the credential works, so it must stay distinct from
    // "connection test", which reports a judged failure.
    ScriptedTransport failing;
    const auto timeout = StorageError::provider_transport(model::ProviderTransportKind::PostDispatchTimeout);
    failing.answers.push_back(std::unexpected(timeout));
    auto tested = test_provider_connection(catalog, "crm", secret, failing);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), timeout) << "a transport failure is not a failed test";
}

// The credential "{}" is unreadable too, yet the provider error is the one reported, so the
// provider is looked up before the credential is read.
TEST(ConnectionTestCatalog, NothingInstalledTakesNoConnection) {
    ProviderCatalog empty;
    ScriptedTransport t;
    auto tested = test_provider_connection(empty, "crm", "{}", t);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), StorageError::invalid_value("provider takes no connection"));
}

}  // namespace
}  // namespace zevadev::connector_kit
