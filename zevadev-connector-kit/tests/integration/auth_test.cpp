/*
 * Tests how a credential is written into an outgoing provider request, and how the JSON text
 * holding several connection fields is parsed. Tables pair an authentication kind and a credential
 * with the exact URL and headers expected, or with the error label expected on refusal. The
 * helpers build requests and field placements for the provider `acme`, which must agree with the
 * provider named in the shared connection text.
 */
#include "zevadev/connector_kit/integration/auth.hpp"

#include <gtest/gtest.h>

namespace zevadev::connector_kit {
namespace {

using platform::json::Value;
constexpr const char* kSecret = "sk-live-Zq9";

ProviderHttpRequest request_to(std::string url, HeaderPairs headers = {}) {
    ProviderHttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

// The provider id is fixed because the connection text must name the same provider; one refusal
// case below uses another id to show this.
ProviderAuth fields(std::vector<AuthPlacement> placements) {
    return {ProviderAuth::Fields{"acme", std::move(placements)}};
}

// The token holds characters that must be percent-encoded in a URL but stay as they are in a
// header, so one value exercises both treatments.
const char* kConnection =
    R"({"v":2,"provider":"acme","fields":{"token":"t/+= &k","user":"alice","pass":"s3cret","site":"eu"}})";

// Each kind's effect on the wire: the URL and headers after a successful call.
TEST(ApplyProviderAuth, EachKindPutsTheCredentialWhereItIsDeclared) {
    struct Case {
        const char* name;
        ProviderAuth auth;
        std::string credential;
        std::string url_before;
        std::string url_after;
        HeaderPairs headers_after;
    };
    // The URL is extended as text. A first parameter is joined with `?`, but once a `?` exists `&`
    // is used, even for a bare one: `?` becomes `?&key=k`. Parameter names are compared by case,
    // so `apikey` does not block `apiKey`. In the Basic rows, true makes the given text the user
    // and the credential the password; false swaps them. Path placeholders are replaced at each
    // occurrence in the path, while the same `{tok}` in the query stays.
    std::vector<Case> cases = {
        {"header with prefix", {ProviderAuth::Header{"Authorization", "Bearer "}}, kSecret,
         "https://api.acme.test/v1", "https://api.acme.test/v1",
         {{"Authorization", std::string("Bearer ") + kSecret}}},
        {"prefix only, empty key", {ProviderAuth::Header{"Authorization", "Bearer "}}, "",
         "https://api.acme.test/v1", "https://api.acme.test/v1", {{"Authorization", "Bearer "}}},
        {"query without ?", {ProviderAuth::Query{"api_key"}}, "a/b+c=d&e f",
         "https://api.acme.test/v1", "https://api.acme.test/v1?api_key=a%2Fb%2Bc%3Dd%26e%20f", {}},
        {"query after a query", {ProviderAuth::Query{"apiKey"}}, "k",
         "https://api.acme.test/v1?apikey=x&apiKey2=y", "https://api.acme.test/v1?apikey=x&apiKey2=y&apiKey=k", {}},
        {"query after a bare ?", {ProviderAuth::Query{"key"}}, "k", "https://api.acme.test/v1?",
         "https://api.acme.test/v1?&key=k", {}},
        {"basic, fixed user", {ProviderAuth::Basic{true, "user"}}, "pa:ss", "https://a.test/",
         "https://a.test/", {{"Authorization", "Basic dXNlcjpwYTpzcw=="}}},
        {"basic, fixed password", {ProviderAuth::Basic{false, "x"}}, "key-123", "https://a.test/",
         "https://a.test/", {{"Authorization", "Basic a2V5LTEyMzp4"}}},
        {"credential headers", {ProviderAuth::CredentialHeaders{}},
         R"({"X-Api-Key":"k1","X-Tenant":"t2"})", "https://a.test/", "https://a.test/",
         {{"X-Api-Key", "k1"}, {"X-Tenant", "t2"}}},
        {"credential headers, blank", {ProviderAuth::CredentialHeaders{}}, "  \n", "https://a.test/",
         "https://a.test/", {}},
        {"fields into header, query and path",
         fields({{AuthPlacement::Header{"token", "X-Token", "Token "}},
                 {AuthPlacement::Query{"site", "region"}},
                 {AuthPlacement::Path{"token", "tok"}}}),
         kConnection, "https://a.test/{tok}/x/{tok}?q={tok}",
         "https://a.test/t%2F%2B%3D%20%26k/x/t%2F%2B%3D%20%26k?q={tok}&region=eu",
         {{"X-Token", "Token t/+= &k"}}},
        {"fields into basic", fields({{AuthPlacement::Basic{"user", "pass"}}}), kConnection,
         "https://a.test/", "https://a.test/", {{"Authorization", "Basic YWxpY2U6czNjcmV0"}}},
    };
    for (const Case& c : cases) {
        // Each case starts with no headers, so the comparison below also catches a header that was
        // added without being expected.
        ProviderHttpRequest request = request_to(c.url_before);
        auto ok = apply_provider_auth(request, c.auth, c.credential);
        ASSERT_TRUE(ok) << c.name << ": " << ok.error();
        EXPECT_EQ(request.url, c.url_after) << c.name;
        EXPECT_EQ(request.headers, c.headers_after) << c.name;
    }
}

// The new member goes after the existing ones, and its name comes from the placement (`login`),
// not from the connection field (`user`).
TEST(ApplyProviderAuth, BodyPlacementAppendsAStringMember) {
    ProviderHttpRequest request = request_to("https://a.test/");
    request.body = *platform::json::parse(R"({"q":1})");
    ASSERT_TRUE(apply_provider_auth(request, fields({{AuthPlacement::Body{"user", "login"}}}), kConnection));
    EXPECT_EQ(platform::json::to_compact(*request.body), R"({"q":1,"login":"alice"})");
}

// Every refusal carries the one label, and never the credential.
TEST(ApplyProviderAuth, RefusalsNameNoSecret) {
    // The trailing members have defaults, so a row can stop after the URL. A row that sets
    // `expected` must fill headers and body with `{}` first.
    struct Case {
        const char* name;
        ProviderAuth auth;
        std::string credential;
        std::string url;
        HeaderPairs headers{};
        std::optional<Value> body{};
        std::string expected = "invalid provider authentication";
    };
    // The request is checked along with the credential: existing headers that clash, are empty or
    // hold a tab cause a refusal even when the key would go into the query. Header names clash
    // regardless of case. A Basic user may not contain a colon, since the first colon ends the
    // user name; the password `pa:ss` above is accepted. The last two rows concern credential
    // headers and expect labels of their own.
    std::vector<Case> cases = {
        {"empty prefix and key", {ProviderAuth::Header{"X-Key", ""}}, "", "https://a.test/"},
        {"header already there, other case", {ProviderAuth::Header{"Authorization", "Bearer "}},
         kSecret, "https://a.test/", {{"authorization", "x"}}},
        {"basic over an authorization header", {ProviderAuth::Basic{true, "u"}}, kSecret,
         "https://a.test/", {{"AUTHORIZATION", "x"}}},
        {"existing names differ only in case", {ProviderAuth::Query{"k"}}, kSecret, "https://a.test/",
         {{"X-A", "1"}, {"x-a", "2"}}},
        {"existing empty value", {ProviderAuth::Query{"k"}}, kSecret, "https://a.test/", {{"X-A", ""}}},
        {"existing value with a tab", {ProviderAuth::Query{"k"}}, kSecret, "https://a.test/",
         {{"X-A", "a\tb"}}},
        {"CR LF in the key", {ProviderAuth::Header{"X-Key", ""}}, "k\r\nHost: evil", "https://a.test/"},
        {"C1 control in the key", {ProviderAuth::Header{"X-Key", ""}}, "k\xC2\x85", "https://a.test/"},
        {"query key taken", {ProviderAuth::Query{"apiKey"}}, kSecret, "https://a.test/?apiKey=x"},
        {"query name with a blank", {ProviderAuth::Query{"api key"}}, kSecret, "https://a.test/"},
        {"fragment in the url", {ProviderAuth::Query{"k"}}, kSecret, "https://a.test/#top"},
        {"colon in a basic user", {ProviderAuth::Basic{false, "p"}}, "us:er", "https://a.test/"},
        {"oauth", {ProviderAuth::OAuth{"/oauth/token"}}, kSecret, "https://a.test/"},
        {"unreadable connection", fields({{AuthPlacement::Query{"site", "r"}}}), kSecret,
         "https://a.test/"},
        {"connection of another provider", {ProviderAuth::Fields{"other", {}}}, kConnection,
         "https://a.test/"},
        {"missing field", fields({{AuthPlacement::Query{"nope", "r"}}}), kConnection,
         "https://a.test/"},
        {"placeholder only in the query", fields({{AuthPlacement::Path{"site", "s"}}}), kConnection,
         "https://a.test/x?s={s}"},
        {"dot-dot path value", fields({{AuthPlacement::Path{"v", "s"}}}),
         R"({"v":2,"provider":"acme","fields":{"v":".."}})", "https://a.test/{s}"},
        {"body absent", fields({{AuthPlacement::Body{"user", "login"}}}), kConnection, "https://a.test/"},
        {"body an array", fields({{AuthPlacement::Body{"user", "login"}}}), kConnection,
         "https://a.test/", {}, *platform::json::parse("[]")},
        {"body member taken", fields({{AuthPlacement::Body{"user", "login"}}}), kConnection,
         "https://a.test/", {}, *platform::json::parse(R"({"login":"x"})")},
        {"nine credential headers", {ProviderAuth::CredentialHeaders{}},
         R"({"A1":"1","A2":"1","A3":"1","A4":"1","A5":"1","A6":"1","A7":"1","A8":"1","A9":"1"})",
         "https://a.test/", {}, {}, "invalid provider credential"},
        {"credential header named host", {ProviderAuth::CredentialHeaders{}}, R"({"Host":"evil.test"})",
         "https://a.test/", {}, {}, "invalid custom http auth header"},
    };
    for (const Case& c : cases) {
        ProviderHttpRequest request = request_to(c.url, c.headers);
        // Set separately because the helper takes only the URL and headers. Without a value the
        // body is absent, which is a case of its own for body placements.
        request.body = c.body;
        auto result = apply_provider_auth(request, c.auth, c.credential);
        ASSERT_FALSE(result) << c.name;
        const std::string shown = result.error().display();
        EXPECT_EQ(shown, c.expected) << c.name;
        // Searching for an empty string succeeds at position 0, so the check would fail for the
        // row with an empty credential.
        if (!c.credential.empty()) {
            EXPECT_EQ(shown.find(c.credential), std::string::npos) << c.name;
        }
    }
}

// Accepts an object with its members in varying order or the positional array `[2, provider,
// fields]`, with blanks around it. The version must be the integer 2, so `2.0` fails, and the
// provider must match by case. Extra, repeated or absent top-level members, field values that are
// not strings and trailing text are refused.
TEST(ParseConnectionBlob, ReadsOnlyTheExactVersionTwoShape) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c : {
             Case{R"({"v":2,"provider":"acme","fields":{"a":"1"}})", true},
             Case{R"( [2,"acme",{"a":"1"}] )", true},
             Case{R"({"fields":{},"provider":"acme","v":2})", true},
             Case{R"({"v":1,"provider":"acme","fields":{}})", false},
             Case{R"({"v":2.0,"provider":"acme","fields":{}})", false},
             Case{R"({"v":2,"provider":"Acme","fields":{}})", false},
             Case{R"({"v":2,"provider":"acme","fields":{},"x":1})", false},
             Case{R"({"v":2,"v":2,"provider":"acme","fields":{}})", false},
             Case{R"({"v":2,"provider":"acme"})", false},
             Case{R"({"v":2,"provider":"acme","fields":{"a":1}})", false},
             Case{R"({"v":2,"provider":"acme","fields":{}} x)", false},
         }) {
        EXPECT_EQ(parse_connection_blob("acme", c.text).has_value(), c.ok) << c.text;
    }
    // Repeats are treated differently inside `fields`: where a second `v` refuses the text, a
    // second `a` replaces the first.
    auto repeated = parse_connection_blob("acme", R"({"v":2,"provider":"acme","fields":{"a":"1","a":"2"}})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(*repeated->find("a"), "2");
    // The value alone has 4,096 bytes, so the whole text is longer. It is well formed otherwise,
    // which leaves size as the reason for the refusal.
    std::string padded = R"({"v":2,"provider":"acme","fields":{"a":")" + std::string(4096, 'x') + "\"}}";
    EXPECT_FALSE(parse_connection_blob("acme", padded));
}

}  // namespace
}  // namespace zevadev::connector_kit
