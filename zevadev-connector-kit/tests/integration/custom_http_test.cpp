/*
 * Exercises a user-defined HTTP method from its input to its mapped answer. Most tests call the
 * integration alone: JSON input is validated, turned into a URL, header pairs and a body, and a
 * provider answer is wrapped or classed. The last test joins the whole path over a loopback HTTPS
 * server: build the request, add the key's headers, send, wipe, then map the answer. It also shows
 * that header checks are split between the builder, which refuses certain names, and the runtime,
 * which refuses bytes that would break a header line.
 */
#include "zevadev/connector_kit/integration/custom_http.hpp"

#include <gtest/gtest.h>

#include "integration/http_stand.hpp"
#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/request_wipe.hpp"

namespace zevadev::connector_kit::test {
namespace {

namespace json = platform::json;

CustomHttpIntegration method(model::HttpMethod verb, std::string endpoint) {
    model::CustomHttpMethodConfig config;
    config.method_id = "ch_0123456789abcdef0123456789abcdef";
    config.label = "Lookup";
    config.http_method = verb;
    config.endpoint = std::move(endpoint);
    return CustomHttpIntegration(std::move(config));
}

// This is the id that method() puts in its config. Another id is refused as an unknown operation,
// so the two literals have to change together.
constexpr const char* kOp = "ch_0123456789abcdef0123456789abcdef";

TEST(CustomHttpIntegrationSlots, AnswersAsAnIntegrationForItsOneMethod) {
    const auto object = std::make_shared<CustomHttpIntegration>(
        method(model::HttpMethod::Post, "https://api.example.com/people"));
    // Calls go through the Integration interface, which must lead to the same answers as the
    // class's own custom HTTP methods tested below.
    const Integration& integration = *object;
    EXPECT_EQ(integration.provider_identity().provider, "custom_http");
    EXPECT_EQ(integration.method_ids(), (std::vector<std::string>{kOp}));
    EXPECT_TRUE(integration.validate_input(kOp, *json::parse(R"({"body":{}})")));
    // Validation is stricter than building here: a POST input without a body fails, though
    // build_custom_http_request would send an empty object for it.
    EXPECT_EQ(integration.validate_method_input(kOp, *json::parse("{}")).error(),
              model::StorageError::invalid_value("custom http input"));
    EXPECT_EQ(integration.build_request("other", json::Value::object()).error(),
              model::StorageError::invalid_value("custom http operation"));
    EXPECT_EQ(integration.map_method_answer("other", 200, json::Value::null(), {}).error(),
              model::StorageError::invalid_value("custom http operation"));
    auto mapped = integration.map_method_answer(kOp, 200, *json::parse("[1]"), {});
    ASSERT_TRUE(mapped);
    EXPECT_EQ(json::to_compact(*mapped), R"({"response":[1]})");
    // A miss is recognised in the mapped form only. A bare null has to be wrapped as
    // {"response":null} before this check, or it does not count.
    EXPECT_TRUE(integration.answer_is_miss(kOp, *json::parse(R"({"response":null})")));
    EXPECT_FALSE(integration.answer_is_miss(kOp, json::Value::null()));
    EXPECT_FALSE(integration.connection_from_credential("{}").has_value());
    EXPECT_EQ(integration.method_results(kOp), nullptr);
    // Two layers are checked: the call itself succeeds, and the optional inside it is empty, which
    // means there is no further page.
    auto next = integration.next_page_token(PaginationKind::cursor, PageToken{}, json::Value::object());
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->has_value());

    struct Case {
        std::optional<std::uint16_t> status;
        ProblemClass expected;
    };
    // A missing status is classed like 408 and the 5xx codes, as the provider being unavailable.
    // 404 and 422 have no class of their own and count as invalid input.
    const Case cases[] = {
        {401, ProblemClass::auth_failed},       {402, ProblemClass::payment_required},
        {403, ProblemClass::forbidden},         {429, ProblemClass::rate_limited},
        {408, ProblemClass::provider_unavailable}, {404, ProblemClass::invalid_input},
        {422, ProblemClass::invalid_input},     {500, ProblemClass::provider_unavailable},
        {502, ProblemClass::provider_unavailable}, {std::nullopt, ProblemClass::provider_unavailable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integration.failure_class(c.status, nullptr), c.expected) << c.status.value_or(0);
    }
}

TEST(CustomHttpRequest, InputBecomesUrlHeadersAndBody) {
    struct Case {
        const char* name;
        model::HttpMethod verb;
        std::string endpoint;
        std::string input;
        std::string url;
        HeaderPairs headers;
        std::optional<std::string> body;
    };
    using V = model::HttpMethod;
    // GET and DELETE carry no body, even when the input has one. Query values are percent-encoded,
    // an object value as its compact JSON, and they join with & when the endpoint already has a
    // query; an empty query adds no question mark. For the other verbs a missing body becomes {},
    // and the JSON content type is appended after the caller's headers, so a caller's own
    // Content-Type stays in the list before it. Extra headers that are not an object are ignored,
    // as is an input that is not an object.
    for (const Case& c : {
             Case{"get with query", V::Get, "https://api.acme.test/find",
                  R"({"query":{"q":"a b","n":5},"body":{"ignored":true}})",
                  "https://api.acme.test/find?q=a%20b&n=5", {}, std::nullopt},
             Case{"endpoint with a query", V::Delete, "https://api.acme.test/find?v=2",
                  R"({"query":{"x":{"x":1}}})", "https://api.acme.test/find?v=2&x=%7B%22x%22%3A1%7D", {},
                  std::nullopt},
             Case{"empty query", V::Get, "https://api.acme.test/find", R"({"query":{}})",
                  "https://api.acme.test/find", {}, std::nullopt},
             Case{"post without body", V::Post, "https://api.acme.test/p",
                  R"({"extra_headers":{"Content-Type":"text/plain","X-Trace":"1"}})",
                  "https://api.acme.test/p",
                  {{"Content-Type", "text/plain"}, {"X-Trace", "1"}, {"Content-Type", "application/json"}},
                  "{}"},
             Case{"patch with body, headers as a string", V::Patch, "https://api.acme.test/p",
                  R"({"extra_headers":"X-A: 1","body":{"a":[1]}})", "https://api.acme.test/p",
                  {{"Content-Type", "application/json"}}, R"({"a":[1]})"},
             Case{"input not an object", V::Put, "https://api.acme.test/p", "[1]",
                  "https://api.acme.test/p", {{"Content-Type", "application/json"}}, "{}"},
         }) {
        auto built = method(c.verb, c.endpoint).build_custom_http_request(kOp, *json::parse(c.input));
        ASSERT_TRUE(built) << c.name << ": " << built.error();
        EXPECT_EQ(built->url, c.url) << c.name;
        EXPECT_EQ(built->headers, c.headers) << c.name;
        EXPECT_EQ(built->body ? std::optional(json::to_compact(*built->body)) : std::nullopt, c.body) << c.name;
        // No timeout is set on the request, which leaves the choice to the runtime's default.
        EXPECT_FALSE(built->timeout_ms) << c.name;
    }
}

TEST(CustomHttpRequest, RefusesOtherOperationsAndSteeringHeaders) {
    struct Case {
        const char* name;
        std::string operation;
        std::string input;
        std::string expected;
    };
    auto post = method(model::HttpMethod::Post, "https://api.acme.test/p");
    // Host, Content-Length, Transfer-Encoding and Connection steer routing or message framing, so
    // an input may not set them. The mixed spellings show that the match ignores case. A header
    // value that is not a string fails the whole build; it is not skipped.
    for (const Case& c : {
             Case{"other method id", "ch_other", "{}", "invalid custom http operation"},
             Case{"number header value", kOp, R"({"extra_headers":{"X-N":5}})", "invalid custom http input"},
             Case{"host", kOp, R"({"extra_headers":{"Host":"evil.test"}})", "invalid custom http input"},
             Case{"content-length", kOp, R"({"extra_headers":{"content-length":"0"}})", "invalid custom http input"},
             Case{"transfer-encoding", kOp, R"({"extra_headers":{"Transfer-Encoding":"chunked"}})",
                  "invalid custom http input"},
             Case{"connection", kOp, R"({"extra_headers":{"CONNECTION":"close"}})", "invalid custom http input"},
         }) {
        auto built = post.build_custom_http_request(c.operation, *json::parse(c.input));
        ASSERT_FALSE(built) << c.name;
        EXPECT_EQ(built.error().display(), c.expected) << c.name;
    }
    // The body must be an object, so an array fails, while an unknown key beside it is tolerated.
    EXPECT_FALSE(post.validate_custom_http_input(kOp, *json::parse(R"({"body":[]})")));
    EXPECT_FALSE(post.validate_custom_http_input("ch_other", *json::parse(R"({"body":{}})")));
    EXPECT_TRUE(post.validate_custom_http_input(kOp, *json::parse(R"({"body":{},"x":1})")));
}

TEST(CustomHttpAnswer, NonObjectsAreWrappedAndANullResponseIsEmpty) {
    struct Case {
        const char* answer;
        const char* mapped;
        bool empty;
    };
    // A bare null is not empty by itself but becomes so once mapped, which makes the order of the
    // two calls matter. An object passes through untouched, so a provider's own {"response":null}
    // also counts as empty.
    for (const Case& c : {
             Case{R"({"a":1})", R"({"a":1})", false},
             Case{"[1,2]", R"({"response":[1,2]})", false},
             Case{"null", R"({"response":null})", false},
             Case{R"({"response":null})", R"({"response":null})", true},
             Case{R"("x")", R"({"response":"x"})", false},
         }) {
        auto answer = *json::parse(c.answer);
        EXPECT_EQ(json::to_compact(CustomHttpIntegration::map_custom_http_answer(answer)), c.mapped) << c.answer;
        EXPECT_EQ(CustomHttpIntegration::custom_http_answer_is_empty(answer), c.empty) << c.answer;
    }
}

// A saved method's request with its key's header pairs, sent through the guarded runner.
TEST(CustomHttpRequest, TravelsWithItsKeyToTheProviderAndInjectionStaysHome) {
    Stand stand;
    stand.server.set_reply("/people", {.status = 200, .body = R"({"name":"Ada"})"});
    auto runtime = stand.runtime();
    auto post = method(model::HttpMethod::Post, "https://provider.test/people");

    auto built = post.build_custom_http_request(
        kOp, *json::parse(R"({"query":{"id":"7"},"extra_headers":{"X-Trace":"t1"},"body":{"email":"a@b.test"}})"));
    ASSERT_TRUE(built);
    // The credential text is itself a JSON object of header pairs, which are added to the built
    // request. This has to happen before the send.
    ASSERT_TRUE(apply_provider_auth(*built, {ProviderAuth::CredentialHeaders{}}, R"({"X-Api-Key":"sk-1"})"));
    auto answer = runtime->send(*built);
    // The wipe follows the send, which still needs the key, and comes before the assertion, which
    // would return early and skip it.
    wipe_provider_request(*built);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::to_compact(CustomHttpIntegration::map_custom_http_answer(answer->body)), R"({"name":"Ada"})");
    auto seen = stand.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/people?id=7");
    // The server records header names in lower case, so the lookups use that form.
    EXPECT_EQ(seen[0].headers["x-api-key"], "sk-1");
    EXPECT_EQ(seen[0].headers["x-trace"], "t1");
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].body, R"({"email":"a@b.test"})");

    // The JSON escapes decode to a real CR and LF. The builder lets the value through because
    // X-Trace is not a forbidden name; the runtime stops it.
    auto injected = post.build_custom_http_request(
        kOp, *json::parse(R"({"extra_headers":{"X-Trace":"t\r\nHost: evil.test"}})"));
    ASSERT_TRUE(injected);
    auto refused = runtime->send(*injected);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "provider_unknown_ambiguous");
    // The count is still the one from the first send, so the refused request never reached the
    // server.
    EXPECT_EQ(stand.server.requests().size(), 1u);
}

}  // namespace
}  // namespace zevadev::connector_kit::test
