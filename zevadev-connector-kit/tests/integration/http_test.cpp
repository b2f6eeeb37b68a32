/*
 * Runs the provider HTTP runtime against a real HTTPS server on loopback and compares what the
 * caller gets with what the server saw. A send resolves the name, checks the addresses, connects
 * with TLS, writes the request once and reads the answer within limits. Errors are compared by
 * display text, which tells failures before dispatch from those after it, where the provider may
 * already have acted. Tests of the early stages therefore also assert that no connection or
 * request reached the server. Each Stand supplies its own server, resolver table and trust anchor,
 * so counts start at zero.
 */
#include "zevadev/connector_kit/integration/http.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "integration/http_stand.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::connector_kit::test {
namespace {

using platform::json::Value;
using testing::LoopbackOptions;
using testing::LoopbackServer;
using testing::Reply;
using namespace std::chrono_literals;

std::string error_text(const StorageError& error) { return error.display(); }

// The depth is the number of open brackets, so 2 gives [[]].
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A JSON string of exactly `size` bytes of text.
std::string json_string_of(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

// The total is the request's own timeout or the runtime default, at most 300,000 ms. Connecting
// gets half the total, at most ten seconds: 8,000 ms gives 4 s, while 21,000 ms would give 10.5 s
// and is cut to 10 s. The body limit comes from the config only when the request names no timeout;
// otherwise it equals the total.
TEST(ProviderRequestTimeouts, TotalConnectAndBodyFollowTheRequestOrTheRuntime) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> request_ms;
        // Connect time is held in microseconds because half of an odd number of milliseconds is
        // not whole: 3,001 ms gives 1,500,500 us.
        std::int64_t total_ms, connect_us, body_ms;
    };
    const ProviderHttpConfig tools{.default_timeout_ms = 8'000, .body_timeout_ms = 5'000};
    for (const Case& c : {
             Case{"runtime default", std::nullopt, 8'000, 4'000'000, 5'000},
             Case{"capped at five minutes", 900'000, 300'000, 10'000'000, 300'000},
             Case{"connect cut to ten seconds", 21'000, 21'000, 10'000'000, 21'000},
             Case{"odd count keeps its half", 3'001, 3'001, 1'500'500, 3'001},
         }) {
        auto t = provider_request_timeouts(tools, c.request_ms);
        EXPECT_EQ(t.total.count(), c.total_ms) << c.name;
        EXPECT_EQ(t.connect.count(), c.connect_us) << c.name;
        EXPECT_EQ(t.body.count(), c.body_ms) << c.name;
    }
}

TEST(ProviderHttpRuntime, AnswersAreReadWithinTheirLimits) {
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;  // "status body" or the error's display text
    };
    // The limit is inclusive: 1,048,576 bytes pass and one more fails. Both sides are tried with
    // and without an announced length, since a chunked answer can only be measured while it is
    // read.
    const std::size_t mib = 1'048'576;
    // A success status needs a body that is wholly valid JSON, so trailing text after {} is an
    // error, whereas a 500 with plain text is still an answer, with a null body. An empty 204 is
    // null too. Nesting is accepted to depth 128.
    std::vector<Case> cases = {
        {"json object", {.status = 200, .body = R"({"b":1,"a":[true,null]})"},
         R"(200 {"b":1,"a":[true,null]})"},
        {"2xx not json", {.status = 200, .body = "ok"}, "provider_invalid_success_body"},
        {"5xx not json", {.status = 500, .body = "ok"}, "500 null"},
        {"empty 204", {.status = 204}, "204 null"},
        {"302 not followed", {.status = 302, .body = "{}", .headers = {{"Location", "/elsewhere"}}},
         "302 {}"},
        {"exactly 1 MiB announced", {.status = 200, .body = json_string_of(mib)}, "200 1MiB"},
        {"exactly 1 MiB chunked",
         {.status = 200, .body = json_string_of(mib), .announce_length = false}, "200 1MiB"},
        {"1 MiB + 1 announced", {.status = 200, .body = json_string_of(mib + 1)},
         "provider_response_too_large"},
        {"1 MiB + 1 chunked",
         {.status = 200, .body = json_string_of(mib + 1), .announce_length = false},
         "provider_response_too_large"},
        {"depth 128", {.status = 200, .body = nested_arrays(128)}, "200 " + nested_arrays(128)},
        {"depth 129", {.status = 200, .body = nested_arrays(129)}, "provider_invalid_success_body"},
        {"reset mid-body", {.status = 200, .body = json_string_of(200'000), .reset_mid_body = true},
         "provider_post_dispatch_io"},
        {"trailing garbage", {.status = 201, .body = "{} x"}, "provider_invalid_success_body"},
    };
    Stand stand;
    auto runtime = stand.runtime();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/case" + std::to_string(i);
        stand.server.set_reply(path, cases[i].reply);
        auto result = runtime->send(get("https://provider.test" + path));
        std::string got;
        if (!result) {
            got = error_text(result.error());
        } else {
            // A body of exactly the limit is replaced by a short mark to keep failure messages
            // readable. The test string holds nothing to escape, so its compact form has the same
            // length as the bytes sent.
            std::string body = platform::json::to_compact(result->body);
            got = std::to_string(result->status) + " " + (body.size() == mib ? "1MiB" : body);
        }
        EXPECT_EQ(got, cases[i].expected) << cases[i].name;
    }
}

TEST(ProviderHttpRuntime, AnswerHeadersKeptOnlyWithinTheirLimits) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // With the server's own two headers, the 65 made here arrive as 67 and the list is dropped,
    // while 61 arrive as 63 and are kept. Dropping the list is not an error: the status and body
    // are still returned.
    Headers many;
    for (int i = 0; i < 65; ++i) many.emplace_back("X-H" + std::to_string(i), "v");
    Headers sixty_one(many.begin(), many.begin() + 61);  // + length and connection: 63 kept
    struct Case {
        const char* name;
        Headers headers;
        std::size_t kept;  // besides the server's content-length and connection
        std::optional<std::pair<std::string, std::string>> first{};
    };
    // The limits act in two ways. Too many headers or an oversized value cost the caller the list,
    // while a value with a byte outside ASCII costs only that header, so X-Ok becomes the first
    // one.
    for (const Case& c : {
             Case{"names lower-cased", {{"Retry-After", "7"}}, 1, {{"retry-after", "7"}}},
             Case{"65 headers drop the list", many, 0},
             Case{"62 kept", sixty_one, 61},
             Case{"4097-byte value drops the list", {{"X-Long", std::string(4097, 'v')}}, 0},
             Case{"a byte 0x80 is left out", {{"X-Bin", "a\x80"}, {"X-Ok", "1"}}, 1,
                  {{"x-ok", "1"}}},
         }) {
        Stand stand;
        stand.server.set_reply("/h", {.status = 429, .body = "{}", .headers = c.headers});
        auto result = stand.runtime()->send_with_headers(get("https://provider.test/h"));
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->status, 429) << c.name;
        // A dropped list has lost the server's own headers as well, so the two are added only when
        // something is left. For the single Retry-After header the expected size is 1 + 2 = 3.
        const std::size_t server_own = result->headers.empty() ? 0 : 2;
        EXPECT_EQ(result->headers.size(), c.kept + server_own) << c.name;
        if (c.first && !result->headers.empty()) {
            EXPECT_EQ(result->headers.front(), *c.first) << c.name;
        }
    }
}

TEST(ProviderHttpRuntime, RequestIsSentAsGivenWithNothingOfTheClientsOwn) {
    Stand stand;
    stand.server.set_reply("/echo", {.status = 200, .body = "{}"});
    auto runtime = stand.runtime();

    // A JSON string body is sent as its bare text, abc without quotes, while an object is sent as
    // compact JSON, which removes the blanks of the input.
    ProviderHttpRequest text = get("https://provider.test/echo?q=1");
    text.method = ProviderHttpMethod::Post;
    text.body = Value::string("abc");
    text.headers = {{"X-Twice", "1"}, {"X-Twice", "2"}, {"X-Empty", ""}};
    ASSERT_TRUE(runtime->send(text));

    ProviderHttpRequest object = get("https://provider.test/echo");
    object.method = ProviderHttpMethod::Patch;
    object.body = *platform::json::parse(R"({ "a" : [1, 2] })");
    ASSERT_TRUE(runtime->send(object));

    ProviderHttpRequest bare = get("https://provider.test/echo");
    bare.method = ProviderHttpMethod::Delete;
    ASSERT_TRUE(runtime->send(bare));

    auto seen = stand.server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/echo?q=1");
    EXPECT_EQ(seen[0].body, "abc");
    // Both X-Twice pairs were sent; the server's record joins repeated names with a comma. A
    // header with an empty value must arrive as well, not vanish.
    EXPECT_EQ(seen[0].headers["x-twice"], "1, 2");
    EXPECT_TRUE(seen[0].headers.contains("x-empty"));
    EXPECT_EQ(seen[1].method, "PATCH");
    EXPECT_EQ(seen[1].body, R"({"a":[1,2]})");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].body, "");
    // The runtime adds none of these headers itself, so a caller that needs a Content-Type has to
    // put it among the request's headers, as the custom HTTP builder does.
    for (const auto& request : seen) {
        EXPECT_FALSE(request.headers.contains("content-type")) << request.method;
        EXPECT_FALSE(request.headers.contains("accept")) << request.method;
        EXPECT_FALSE(request.headers.contains("expect")) << request.method;
        EXPECT_FALSE(request.headers.contains("user-agent")) << request.method;
    }
}

TEST(ProviderHttpRuntime, HeadersThatWouldWriteTheirOwnRequestAreRefusedBeforeSending) {
    struct Case {
        const char* name;
        std::string header_name, value;
    };
    Stand stand;
    stand.server.set_reply("/x", {.status = 200, .body = "{}"});
    auto runtime = stand.runtime();
    // Names are checked as well as values, because a line break or colon in a name could start a
    // header of its own just as one in a value can. The NUL case gives its length of 3 explicitly,
    // since a string built from the bare literal would end at the NUL.
    for (const Case& c : {
             Case{"CR LF in a value", "X-Note", "a\r\nHost: evil.test"},
             Case{"LF in a value", "X-Note", "a\nX-Other: 1"},
             Case{"NUL in a value", "X-Note", std::string("a\0b", 3)},
             Case{"blank in a name", "X Note", "a"},
             Case{"CR LF in a name", "X-Note\r\nHost", "evil.test"},
             Case{"colon in a name", "Host: evil.test\r\nX", "a"},
             Case{"empty name", "", "a"},
         }) {
        ProviderHttpRequest request = get("https://provider.test/x");
        request.headers = {{c.header_name, c.value}};
        auto result = runtime->send(request);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()), "provider_unknown_ambiguous") << c.name;
    }
    // Not one of the seven requests arrived, although the address and the path were valid.
    EXPECT_TRUE(stand.server.requests().empty());
}

TEST(ProviderHttpRuntime, GuardRefusesNonPublicAddressesBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::vector<IpAddress>> answers;  // for api.provider.test
        std::string expected;
    };
    // One non-public address spoils the whole answer, even beside a public one, and an IPv4
    // address mapped into IPv6 is judged too. A lookup that succeeds with no addresses is refused
    // as an endpoint, while a lookup that fails is a DNS error. The plain http case resolves to a
    // public address, so only its scheme can be the reason.
    for (const Case& c : {
             Case{"literal private address", "https://127.0.0.2/x", {}, "invalid custom http endpoint"},
             Case{"literal reserved v6", "https://[::1]/x", {}, "invalid custom http endpoint"},
             Case{"one private among public", "https://api.provider.test/x",
                  {{ip("127.0.0.1"), ip("127.0.0.2")}}, "invalid custom http endpoint"},
             Case{"mapped private v6", "https://api.provider.test/x", {{ip("::ffff:10.0.0.1")}},
                  "invalid custom http endpoint"},
             Case{"empty answer", "https://api.provider.test/x", {{}}, "invalid custom http endpoint"},
             Case{"lookup fails", "https://unknown.provider.test/x", {}, "provider_pre_dispatch_dns"},
             Case{"not a url", "provider.test/x", {}, "invalid provider request url"},
             Case{"plain http on a guarded runtime", "http://api.provider.test/x",
                  {{ip("127.0.0.1")}}, "provider_unknown_ambiguous"},
         }) {
        Stand stand;
        stand.server.set_reply("/x", {.status = 200, .body = "{}"});
        // An empty list leaves the name out of the table, so its lookup fails. The empty answer
        // case holds one answer with no addresses in it, which the table returns as a success.
        if (!c.answers.empty()) stand.names->set("api.provider.test", c.answers);
        auto result = stand.runtime()->send(get(c.url));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()), c.expected) << c.name;
        // The refusal has to come before the connect, so even an idle connection would fail this
        // check.
        EXPECT_EQ(stand.server.connections(), 0u) << c.name;
    }
}

TEST(ProviderHttpRuntime, LoopbackIsRefusedWithoutTheTestAddressPolicy) {
    Stand stand;
    stand.server.set_reply("/x", {.status = 200, .body = "{}"});
    ProviderHttpTestHooks hooks = stand.hooks();
    hooks.is_non_public = nullptr;  // the production address test
    auto runtime = *new_provider_http_runtime_for_tests({}, hooks);
    for (const char* url : {"https://127.0.0.1/x", "https://provider.test/x"}) {
        auto result = runtime->send(get(url));
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(error_text(result.error()), "invalid custom http endpoint") << url;
    }
    EXPECT_EQ(stand.server.connections(), 0u);
}

TEST(ProviderHttpRuntime, ConnectsOnlyToTheAddressesItChecked) {
    Stand stand;
    stand.server.set_reply("/x", {.status = 200, .body = "{}"});
    // A name that answers public, then private (a rebinding attack).
    stand.names->set("rebind.provider.test", {{ip("127.0.0.1")}, {ip("127.0.0.2")}});
    // The table gives up its first answer on the first lookup and repeats the last one from then
    // on. Both sends share this runtime, so the second also shows that a name accepted once is
    // resolved and checked again.
    auto runtime = stand.runtime();
    auto first = runtime->send(get("https://rebind.provider.test/x"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(stand.names->lookups("rebind.provider.test"), 1);  // the client did not look again
    auto second = runtime->send(get("https://rebind.provider.test/x"));
    ASSERT_FALSE(second);
    EXPECT_EQ(error_text(second.error()), "invalid custom http endpoint");
    // Only the first request arrived; the kept connection to the public address did not carry the
    // second one.
    EXPECT_EQ(stand.server.count("/x"), 1u);
}

TEST(ProviderHttpRuntime, ResolverThatOutlivesTheConnectTimeoutIsADnsFailure) {
    Stand stand;
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    ProviderHttpTestHooks hooks = stand.hooks();
    // This resolver ignores the time it is given and blocks until released. The shared future is
    // captured by value, so it stays valid even if the lookup outlives the test body.
    hooks.resolver = [released](const std::string&, std::chrono::milliseconds) {
        released.wait();
        return std::expected<std::vector<IpAddress>, ResolveFailure>(
            std::vector<IpAddress>{ip("127.0.0.1")});
    };
    auto runtime = *new_provider_http_runtime_for_tests({}, hooks);
    ProviderHttpRequest request = get("https://provider.test/x");
    // Half of 200 ms is left for connecting, so the lookup is given up after about 100 ms.
    request.timeout_ms = 200;
    auto result = runtime->send(request);
    // The release comes before the assertions, because a failed ASSERT returns at once and would
    // leave the resolver blocked.
    release->set_value();
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "provider_pre_dispatch_dns");
    EXPECT_EQ(stand.server.connections(), 0u);
}

TEST(ProviderHttpRuntime, TlsIsAlwaysVerified) {
    testing::TestCa other("Someone Else's CA");
    struct Case {
        const char* name;
        testing::TlsIdentity identity;
    };
    Stand stand;  // its CA is the runtime's only trust anchor
    // Each identity is wrong in one way. The expired and the misnamed certificate come from the
    // trusted CA, so only the date or the name can cause the refusal.
    for (const Case& c : {
             Case{"unknown issuer", other.issue({"provider.test"}, {})},
             Case{"expired", stand.ca.issue({"provider.test"}, {}, true)},
             Case{"other name", stand.ca.issue({"other.test"}, {})},
         }) {
        LoopbackServer server(LoopbackOptions{.tls = c.identity});
        server.set_reply("/x", {.status = 200, .body = "{}"});
        ProviderHttpTestHooks hooks = stand.hooks();
        // The stand's hooks are kept for names and trust, but port 443 now leads to the server
        // with the bad certificate.
        hooks.https_port = server.port();
        auto result = (*new_provider_http_runtime_for_tests({}, hooks))->send(get("https://provider.test/x"));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()), "provider_pre_dispatch_connect") << c.name;
        // A failed handshake counts as a connect error before dispatch, and no request may have
        // been written.
        EXPECT_TRUE(server.requests().empty()) << c.name;
    }
}

TEST(ProviderHttpRuntime, NoProxyFromTheEnvironmentAndNoRedirects) {
    LoopbackServer trap;
    LoopbackServer second;
    second.set_reply("/landing", {.status = 200, .body = "{}"});
    // The variables are set before the runtime exists, so a client that reads them when it is
    // created would see them too. Any use of a proxy would show up as a connection to trap.
    zevadev::testing::ScopedEnv https_proxy("HTTPS_PROXY", trap.base_url().c_str());
    zevadev::testing::ScopedEnv lower("https_proxy", trap.base_url().c_str());
    zevadev::testing::ScopedEnv all("ALL_PROXY", trap.base_url().c_str());
    Stand stand;
    stand.server.set_reply("/go", {.status = 302,
                                   .body = R"({"moved":true})",
                                   .headers = {{"Location", second.base_url() + "/landing"}}});
    auto result = stand.runtime()->send(get("https://provider.test/go"));
    ASSERT_TRUE(result) << result.error();
    // The redirect is handed back as an ordinary answer with its body, and its target gets no
    // connection.
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(stand.server.count("/go"), 1u);
    EXPECT_EQ(trap.connections(), 0u);
    EXPECT_EQ(second.connections(), 0u);
}

// HTTP clients commonly resend a request when a reused connection closes without an answer. For a
// charge that could bill twice, so the runtime has to report the failure and leave the decision to
// the caller.
TEST(ProviderHttpRuntime, ARequestLeavesAtMostOnceEvenWhenAKeptConnectionDies) {
    Stand stand;  // keeps connections alive
    stand.server.set_reply("/warm", {.status = 200, .body = "{}"});
    stand.server.set_reply("/charge", {.close_without_answer = true});
    auto runtime = stand.runtime();
    // This first exchange leaves an open connection behind for the charge to reuse.
    ASSERT_TRUE(runtime->send(get("https://provider.test/warm")));
    ProviderHttpRequest charge = get("https://provider.test/charge");
    charge.method = ProviderHttpMethod::Post;
    charge.body = *platform::json::parse(R"({"amount":1})");
    auto result = runtime->send(charge);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "provider_post_dispatch_io");
    EXPECT_EQ(stand.server.count("/charge"), 1u);
    auto seen = stand.server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Without this check the test could pass on a fresh connection, where the resend in question
    // would not arise.
    EXPECT_EQ(seen[1].connection, seen[0].connection);  // the charge went out on the warm one
}

TEST(ProviderHttpRuntime, DeadlinesEndAStalledExchange) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::uint64_t> request_ms;
        ProviderHttpConfig config;
    };
    // The 5 s delays far exceed the 300 ms limits. The slow body case sets no request timeout,
    // since that would replace the body limit; with a total of 60 s only the config's 300 ms can
    // end it. In all three the request has already left, hence the error after dispatch.
    for (const Case& c : {
             Case{"slow head", {.status = 200, .body = "{}", .head_delay = 5s}, 300, {}},
             Case{"slow body", {.status = 200, .body = "{}", .body_delay = 5s}, std::nullopt,
                  {.default_timeout_ms = 60'000, .body_timeout_ms = 300}},
             Case{"hung", {.hang = true}, 300, {}},
         }) {
        Stand stand;
        stand.server.set_reply("/slow", c.reply);
        ProviderHttpRequest request = get("https://provider.test/slow");
        request.timeout_ms = c.request_ms;
        auto result = stand.runtime(c.config)->send(request);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(error_text(result.error()), "provider_post_dispatch_timeout") << c.name;
    }
}

TEST(ProviderHttpRuntime, CancellationNamesTheStageItStopped) {
    Stand stand;
    stand.server.set_reply("/slow", {.status = 200, .body = "{}", .body_delay = 30s});
    auto runtime = stand.runtime({.default_timeout_ms = 60'000, .body_timeout_ms = 60'000});

    // A token cancelled before the call gives a successful result holding Cancelled, because
    // nothing was sent. Once the request is out, cancelling is an error instead, since the
    // provider may have acted on it.
    CancellationToken early;
    early.cancel();
    auto on_entry = runtime->send_cancellable(get("https://provider.test/slow"), early);
    ASSERT_TRUE(on_entry);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(*on_entry));
    EXPECT_EQ(stand.server.connections(), 0u);

    CancellationToken late;
    // The thread waits until the server has counted the request, so the cancel is sure to fall
    // after dispatch. The 30 s body delay keeps the answer away, and the 60 s limits cannot fire
    // first.
    std::thread canceller([&] {
        while (stand.server.count("/slow") == 0) std::this_thread::yield();
        late.cancel();
    });
    auto during = runtime->send_cancellable(get("https://provider.test/slow"), late);
    // Joining comes before the assertion: an early return with a joinable thread would end the
    // program through std::terminate.
    canceller.join();
    ASSERT_FALSE(during);
    EXPECT_EQ(error_text(during.error()), "provider_post_dispatch_cancelled");
}

TEST(ProviderHttpRuntime, ClientsAreCachedPerConnectTimeoutUpToFour) {
    Stand stand;
    stand.server.set_reply("/x", {.status = 200, .body = "{}"});
    auto runtime = stand.runtime();
    ProviderHttpRequest request = get("https://provider.test/x");
    // Clients are keyed by the connect time derived from the request, here 500 ms twice and then 1
    // s, which makes two.
    for (std::uint64_t ms : {1'000u, 1'000u, 2'000u}) {
        request.timeout_ms = ms;
        ASSERT_TRUE(runtime->send(request));
    }
    EXPECT_EQ(runtime->cached_client_count(), 2u);
    // 3,000 and 4,000 ms fill the cache with connect times of 1.5 s and 2 s. The later ones find
    // it full, yet their requests must still succeed; no cached client is replaced to make room.
    for (std::uint64_t ms : {3'000u, 4'000u, 5'000u, 25'000u, 30'000u}) {
        request.timeout_ms = ms;
        ASSERT_TRUE(runtime->send(request));  // a fifth time-out is served uncached
    }
    EXPECT_EQ(runtime->cached_client_count(), 4u);
    // 25 s and 30 s both connect within 10 s: one client.
    ProviderHttpRequest more = get("https://provider.test/x");
    more.timeout_ms = 40'000;
    ASSERT_TRUE(runtime->send(more));
    EXPECT_EQ(runtime->cached_client_count(), 4u);
}

TEST(ProviderHttpRuntime, ThreadsShareOneRuntimeAndItsConnections) {
    Stand stand;
    stand.server.set_reply("/x", {.status = 200, .body = R"({"ok":true})"});
    auto runtime = stand.runtime();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Every iteration is an independent request on the shared runtime, 8 times 25 or 200
            // in all. Successes go into an atomic counter that is read only after the joins.
            for (int j = 0; j < 25; ++j) {
                auto result = runtime->send(get("https://provider.test/x"));
                if (result && result->status == 200) ++ok;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok.load(), 200);
    // Fewer connections than requests means that at least some were reused.
    EXPECT_LT(stand.server.connections(), 200u);
}

TEST(AnswerHeaders, RunningSizeLimitDropsTheWholeList) {
    AnswerHeaders headers;
    // Each value of 4,000 bytes is within the limit for a single one, so only the sum can matter.
    // Four values make 16,000 bytes and are kept; a fifth brings them to 20,000, and the lines
    // already accepted are discarded with it.
    for (int i = 0; i < 4; ++i) headers.add_line("X-Big" + std::to_string(i) + ": " + std::string(4000, 'v') + "\r\n");
    EXPECT_EQ(headers.take().size(), 4u);
    AnswerHeaders over;
    for (int i = 0; i < 5; ++i) over.add_line("X-Big" + std::to_string(i) + ": " + std::string(4000, 'v') + "\r\n");
    EXPECT_TRUE(over.take().empty());
}

}  // namespace
}  // namespace zevadev::connector_kit::test
