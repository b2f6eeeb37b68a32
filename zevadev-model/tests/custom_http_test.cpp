/*
 * Checks the rules for user-defined HTTP methods: configuration limits, endpoint and address
 * filtering, origin comparison, header and credential fields, detection of secrets, percent
 * encoding and conversion of cells to JSON. Most tests are tables of inputs with the expected
 * outcome, often with values on both sides of a limit. Refusals are compared by error label, which
 * shows which rule refused the input and not merely that something did. The configuration tests
 * start from one valid configuration and apply a single edit to a fresh copy of it.
 */
#include "zevadev/model/custom_http.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zevadev::model {
namespace {

namespace json = platform::json;

// Success maps to nullopt and failure to its label, so one comparison with an optional label
// covers accepted and refused cases alike.
std::optional<std::string> error_label(const std::expected<void, StorageError>& result) {
    if (result) return std::nullopt;
    return std::string(result.error().label());
}

// This baseline must pass every rule, or the edited cases would fail for the wrong reason. The
// cases also rely on the binding positions: 0 is a query binding with a column source, 1 a body
// binding with a json source, 2 a header binding with a literal source.
CustomHttpMethodConfig valid_config() {
    CustomHttpMethodConfig c;
    c.method_id = "ch_0123456789abcdef0123456789abcdef";
    c.label = "Company lookup";
    c.credential_id = "cred_1";
    c.http_method = HttpMethod::Post;
    c.endpoint = "https://api.example.com/v1/lookup";
    c.timeout_ms = 5000;
    c.max_retries = 2;
    c.rate_limit = {10, 1000};
    c.bindings = {
        {BindingLocation::Query, "domain", BindingSource::column("fld_domain"), true},
        {BindingLocation::Body, "company", BindingSource::json("fld_data", "/company/name"), false},
        {BindingLocation::Header, "X-Trace", BindingSource::literal(json::Value::string("t")),
         false},
    };
    return c;
}

// Apart from the last row, each refused case breaks one rule, so the expected label identifies
// that rule.
TEST(CustomHttp, MethodConfigRules) {
    using Edit = std::function<void(CustomHttpMethodConfig&)>;
    // An empty label means the edited configuration must still be accepted.
    struct Case { const char* name; Edit edit; std::optional<std::string> label; };
    // The method id is checked together with its 12-character prefix: 116 characters give 128 and
    // pass, 117 give 129 and fail with the provider label. The zero-width space takes 3 bytes, so
    // 77 + 3 = 80 is within the length limit and the character itself is what is refused. The rate
    // limit allows at most 60000 ms per request: 120000 / 2 passes, while 120001 / 2 is 60000.5,
    // which a truncating integer division would wrongly let through.
    const Case cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"empty method id", [](auto& c) { c.method_id = ""; }, "method"},
        {"method id with a dash", [](auto& c) { c.method_id = "ch-1"; }, "method"},
        {"method id of 116", [](auto& c) { c.method_id = std::string(116, 'a'); }, std::nullopt},
        {"method id of 117", [](auto& c) { c.method_id = std::string(117, 'a'); }, "provider"},
        {"label of 80 bytes", [](auto& c) { c.label = std::string(80, 'x'); }, std::nullopt},
        {"label of 81 bytes", [](auto& c) { c.label = std::string(81, 'x'); }, "custom http label"},
        {"label with zero-width space",
         [](auto& c) { c.label = std::string(77, 'x') + "\u200b"; }, "custom http label"},
        {"blank label", [](auto& c) { c.label = "  "; }, "custom http label"},
        {"bad credential id", [](auto& c) { c.credential_id = "cred 1"; }, "credential"},
        {"no credential", [](auto& c) { c.credential_id.reset(); }, std::nullopt},
        {"http endpoint", [](auto& c) { c.endpoint = "http://api.example.com/"; },
         "custom http endpoint"},
        {"timeout 99", [](auto& c) { c.timeout_ms = 99; }, "custom http timeout"},
        {"timeout 100", [](auto& c) { c.timeout_ms = 100; }, std::nullopt},
        {"timeout 60000", [](auto& c) { c.timeout_ms = 60000; }, std::nullopt},
        {"timeout 60001", [](auto& c) { c.timeout_ms = 60001; }, "custom http timeout"},
        {"5 retries", [](auto& c) { c.max_retries = 5; }, std::nullopt},
        {"6 retries", [](auto& c) { c.max_retries = 6; }, "custom http retries"},
        {"1 per 60000", [](auto& c) { c.rate_limit = {1, 60000}; }, std::nullopt},
        {"1 per 60001", [](auto& c) { c.rate_limit = {1, 60001}; }, "custom http rate limit"},
        {"2 per 120000", [](auto& c) { c.rate_limit = {2, 120000}; }, std::nullopt},
        {"2 per 120001", [](auto& c) { c.rate_limit = {2, 120001}; }, "custom http rate limit"},
        {"0 requests", [](auto& c) { c.rate_limit = {0, 1000}; }, "custom http rate limit"},
        {"0 ms", [](auto& c) { c.rate_limit = {1, 0}; }, "custom http rate limit"},
        {"32 bindings", [](auto& c) { c.bindings.resize(32, c.bindings[0]); }, std::nullopt},
        {"33 bindings", [](auto& c) { c.bindings.resize(33, c.bindings[0]); },
         "custom http binding"},
        {"empty binding key", [](auto& c) { c.bindings[0].key = ""; }, "custom http binding"},
        {"binding key of 129 bytes", [](auto& c) { c.bindings[0].key = std::string(129, 'k'); },
         "custom http binding"},
        {"query key with any characters", [](auto& c) { c.bindings[0].key = "a b&c"; },
         std::nullopt},
        {"header key Host", [](auto& c) { c.bindings[2].key = "Host"; }, "custom http auth header"},
        {"header key with underscore", [](auto& c) { c.bindings[2].key = "X_Trace"; },
         "custom http auth header"},
        {"column field id", [](auto& c) { c.bindings[0].source = BindingSource::column("a.b"); },
         "field"},
        {"json field id",
         [](auto& c) { c.bindings[1].source = BindingSource::json("", "/a"); }, "field"},
        {"json path", [](auto& c) { c.bindings[1].source = BindingSource::json("f", "a/b"); },
         "json path"},
        {"literal of 2048 bytes",
         [](auto& c) {
             // The size counts the JSON text including its two quotes, so 2046 characters make
             // 2048 bytes.
             c.bindings[2].source =
                 BindingSource::literal(json::Value::string(std::string(2046, 'v')));
         },
         std::nullopt},
        {"literal of 2049 bytes",
         [](auto& c) {
             // One character more gives 2047 + 2 = 2049 bytes, just over the limit.
             c.bindings[2].source =
                 BindingSource::literal(json::Value::string(std::string(2047, 'v')));
         },
         "custom http binding"},
        // The first broken rule is the one reported.
        {"first failure wins",
         [](auto& c) {
             // Both values are out of range, and the timeout label must come back, which fixes the
             // order of these two checks.
             c.timeout_ms = 1;
             c.max_retries = 9;
         },
         "custom http timeout"},
    };
    for (const auto& c : cases) {
        // A new copy for each case keeps one edit from leaking into the next.
        CustomHttpMethodConfig config = valid_config();
        // The row with 32 bindings fills up with copies of binding 0, so it also shows that
        // repeated query keys are accepted.
        c.edit(config);
        EXPECT_EQ(error_label(validate_custom_http_method_config(config)), c.label) << c.name;
    }
}

TEST(CustomHttp, MethodRefAndNewIds) {
    // On success the result is the prefixed reference, not the bare id that was passed in.
    EXPECT_EQ(validate_method_ref("abc").value(), "custom_http_abc");
    EXPECT_EQ(validate_method_ref("").error().label(), "method");
    // The characters are all allowed here; the refusal comes from the length once the prefix is
    // added.
    EXPECT_EQ(validate_method_ref(std::string(117, 'a')).error().label(), "provider");
    const std::string id = new_custom_http_method_id().value();
    // 3 characters of prefix plus 32 hex digits make 35.
    ASSERT_EQ(id.size(), 35u);
    EXPECT_TRUE(id.starts_with("ch_"));
    // The search starts at index 3 because the prefix contains characters that are not hex digits.
    // Uppercase digits would fail too.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    EXPECT_NE(id, new_custom_http_method_id().value());
    // A generated id must pass the same check as one that was typed in.
    EXPECT_TRUE(validate_method_ref(id).has_value());
}

// An endpoint needs https and a public host, and may carry neither user info, nor a query, nor a
// fragment. A bare "?" at the end already counts as a query.
TEST(CustomHttp, EndpointRule) {
    struct Case { std::string_view endpoint; bool accepted; };
    // IPv4 hosts have to be in plain dotted decimal. 2130706433 is 127 * 2^24 + 1, the loopback
    // address as a single number, and the hex, shortened and zero-padded spellings are refused as
    // well. Names are compared without regard to case or a trailing dot, and a blocked domain
    // covers its subdomains but not a longer name that merely ends in the same letters.
    const Case cases[] = {
        {"https://api.example.com/v1/items", true},
        {"https://20.30.40.50/v1", true},
        {"https://api.example.com:8443/v1", true},
        {"https://API.Example.com./v1", true},
        {"https://[2606:4700::1111]/", true},
        {"https://api.example.com/v1?key=1", false},
        {"https://api.example.com/v1?", false},
        {"https://api.example.com/v1#x", false},
        {"http://api.example.com/v1", false},
        {"wss://api.example.com/v1", false},
        {"https://user@api.example.com/", false},
        {"https://:pw@api.example.com/", false},
        {"https://localhost/", false},
        {"https://LOCALHOST./", false},
        {"https://db.localhost/", false},
        {"https://intranet/", false},
        {"https://zevadev.com/api", false},
        {"https://api.zevadev.app/", false},
        {"https://notzevadev.com/", true},
        {"https://10.0.0.5/", false},
        {"https://127.0.0.1/", false},
        {"https://2130706433/", false},
        {"https://0x7f.0.0.1/", false},
        {"https://127.1/", false},
        {"https://0x14.30.40.50/", false},   // public, but not written canonically
        {"https://20.30.40.050/", false},
        {"https://20.30.40.50:443/", true},
        {"https://169.254.169.254/latest", false},
        {"https://[::1]/", false},
        {"https://[fd00::1]/", false},
        {"https://[::ffff:10.0.0.1]/", false},
        {"https://[::ffff:20.30.40.50]/", true},
        {"https://[fe80::1]/", false},
        {"not a url", false},
        {"api.example.com/v1", false},
        {"https:///", false},
    };
    for (const auto& c : cases) {
        auto result = validate_custom_http_endpoint(c.endpoint);
        EXPECT_EQ(result.has_value(), c.accepted) << c.endpoint;
        // Every refusal carries the same label, whether the URL could not be parsed or its host is
        // not allowed.
        if (!result) {
            EXPECT_EQ(result.error().label(), "custom http endpoint") << c.endpoint;
        }
    }
}

// Decides by numeric range, so many rows sit at the edges: the 100.64 block ends at 100.127, and
// the 172.16 block at 172.31.
TEST(CustomHttp, NonPublicAddresses) {
    struct Case { std::string_view address; bool non_public; };
    // IPv6 forms that embed an IPv4 address are mostly judged by that inner address:
    // 64:ff9b::7f00:1 carries the bytes 127, 0, 0, 1 and is non-public, while 808:808 is four
    // times 8 and is public. The old form without ffff is non-public whatever it embeds. For
    // Teredo, a non-public server or client is enough on its own.
    const Case cases[] = {
        {"0.1.2.3", true}, {"10.255.0.1", true}, {"127.0.0.1", true}, {"100.64.0.1", true},
        {"100.127.255.255", true}, {"100.128.0.1", false}, {"169.254.1.1", true},
        {"172.16.0.1", true}, {"172.31.255.255", true}, {"172.32.0.1", false},
        {"192.168.1.1", true}, {"192.0.0.8", true}, {"192.0.2.1", true}, {"192.88.99.1", true},
        {"192.0.1.1", false}, {"198.18.0.1", true}, {"198.19.255.255", true},
        {"198.20.0.1", false}, {"198.51.100.7", true}, {"203.0.113.9", true},
        {"224.0.0.1", true}, {"255.255.255.255", true}, {"8.8.8.8", false},
        {"20.30.40.50", false},
        {"::", true}, {"::1", true}, {"::10.0.0.1", true}, {"::8.8.8.8", true},
        {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false},
        {"64:ff9b::7f00:1", true}, {"64:ff9b::808:808", false}, {"64:ff9b:1::808:808", true},
        {"2002:0a00:0001::", true}, {"2002:0808:0808::", false},
        // Teredo: server 8.8.8.8; client 8.8.8.8 inverted is f7f7:f7f7.
        {"2001:0:808:808::f7f7:f7f7", false}, {"2001:0:a00:1::f7f7:f7f7", true},
        {"2001:0:808:808::f5ff:fffe", true},  // client 10.0.0.1
        {"2001:2::1", true}, {"2001:db8::1", true}, {"2001:10::1", true}, {"2001:1f::1", true},
        {"2001:20::1", true}, {"2001:2f::1", true}, {"2001:30::1", false},
        {"100::1", true}, {"100:0:0:1::1", false}, {"fc00::1", true}, {"fdff::1", true},
        {"fe80::1", true}, {"fec0::1", true}, {"ff02::1", true},
        {"2606:4700::1111", false}, {"2a00:1450::1", false},
    };
    for (const auto& c : cases) {
        auto address = IpAddress::parse(c.address);
        // Stops the test before the dereference below if an address fails to parse.
        ASSERT_TRUE(address.has_value()) << c.address;
        EXPECT_EQ(is_non_public_ip(*address), c.non_public) << c.address;
    }
    EXPECT_TRUE(is_non_public_ip(IpAddress::v4({127, 0, 0, 1})));
    // The parser refuses shortened forms instead of expanding them, so no second spelling of an
    // address reaches the range check.
    EXPECT_FALSE(IpAddress::parse("127.1").has_value());
}

TEST(CustomHttp, OriginsAndKeyBinding) {
    // The origin drops the path, lowercases the host and omits port 443 because it is the default
    // for https.
    EXPECT_EQ(custom_http_endpoint_origin("https://API.Example.COM:443/v1/x").value(),
              "https://api.example.com");
    // A port other than the default is part of the origin and has to be kept.
    EXPECT_EQ(custom_http_endpoint_origin("https://api.example.com:8443/v1").value(),
              "https://api.example.com:8443");
    // An IPv6 host is rewritten to its shortest form, so that different spellings give the same
    // origin.
    EXPECT_EQ(custom_http_endpoint_origin("https://[2606:4700:0::1111]/").value(),
              "https://[2606:4700::1111]");
    // Computing an origin applies the endpoint rule as well, so a refused host gives an error and
    // not an origin.
    EXPECT_EQ(custom_http_endpoint_origin("https://localhost/").error().label(),
              "custom http endpoint");

    // The first member is an origin as stored, the second a full request URL, which may have a
    // query.
    struct Case { std::string_view bound, request; bool same; };
    // Scheme, host and port must all match after normalization. A text prefix is not enough: the
    // bound host may be followed by more labels, or stand before an "@", where it is only user
    // info and the real host comes after it. An empty bound origin matches nothing, and neither
    // does a request that cannot be parsed.
    const Case cases[] = {
        {"https://api.example.com", "https://api.example.com/v1/x?q=1", true},
        {"https://api.example.com", "https://api.example.com./v1", true},
        {"https://api.example.com", "https://API.EXAMPLE.COM:443/", true},
        {"https://api.example.com", "https://api.example.com:8443/", false},
        {"https://api.example.com:8443", "https://api.example.com:8443/x", true},
        {"https://api.example.com", "http://api.example.com/", false},
        {"https://api.example.com", "https://example.com/", false},
        {"https://api.example.com", "https://api.example.com.evil.test/", false},
        {"https://api.example.com", "https://evil.test/?https://api.example.com", false},
        {"https://api.example.com", "https://api.example.com@evil.test/", false},
        {"https://api.example.com", "not a url", false},
        {"", "https://api.example.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_request_origin(c.bound, c.request), c.same) << c.bound << " " << c.request;

    // The domain itself and its subdomains both count, regardless of case or a trailing dot.
    EXPECT_TRUE(is_own_service_host("zevadev.com"));
    EXPECT_TRUE(is_own_service_host("Sync.ZEVADEV.app."));
    // The match has to begin at a label boundary, and the next check shows that it also has to
    // reach the end of the host.
    EXPECT_FALSE(is_own_service_host("notzevadev.com"));
    EXPECT_FALSE(is_own_service_host("zevadev.com.example"));
}

TEST(CustomHttp, HeaderNamesAndValues) {
    // Used for both tables below; in the second one the name member holds a header value.
    struct Case { std::string_view name; bool valid; };
    // Names consist of ASCII letters, digits and hyphens. Reserved names are matched whole and
    // without regard to case, so Content-Language passes although Content-Type and Content-Length
    // do not.
    const Case names[] = {
        {"X-Api-Key", true}, {"Authorization", true}, {std::string_view("a"), true},
        {"", false}, {"X_Api", false}, {"X Api", false}, {"Ä", false},
        {"HOST", false}, {"cookie", false}, {"Connection", false}, {"content-type", false},
        {"Content-Length", false}, {"Transfer-Encoding", false}, {"Content-Language", true},
    };
    for (const auto& c : names)
        EXPECT_EQ(validate_request_header_name(c.name).has_value(), c.valid) << c.name;
    // 64 characters is the longest accepted name; the next line goes one over.
    EXPECT_TRUE(validate_request_header_name(std::string(64, 'x')).has_value());
    EXPECT_FALSE(validate_request_header_name(std::string(65, 'x')).has_value());

    // Values from cells go into headers too: CR, LF and NUL would split or cut the request.
    const Case values[] = {
        {"plain value", true}, {"caf\u00e9 \u2603", true}, {"", true},
        {"a\r\nInjected: 1", false}, {"a\nb", false}, {std::string_view("a\0b", 3), false},
        {"a\tb", false}, {"a\x7f", false}, {"a\u0085b", false}, {"a\u009fb", false},
        {"a\u00a0b", true},
    };
    // Control characters are judged by code point, not by byte. The snowman is encoded as E2 98
    // 83, and its last two bytes fall into the range of the refused U+0085 and U+009F, yet it must
    // pass. The NUL row gives its length explicitly, since a plain literal would end at the NUL.
    for (const auto& c : values) {
        auto result = validate_request_header_value(c.name);
        EXPECT_EQ(result.has_value(), c.valid) << c.name;
        if (!result) {
            EXPECT_EQ(result.error().label(), "custom http auth header");
        }
    }
}

TEST(CustomHttp, CredentialFields) {
    // Without a label the secret must parse, and fields then holds the expected result in order.
    struct Case { const char* name; std::string secret; std::optional<std::string> label;
                  std::vector<HeaderField> fields; };
    // Builds an object with the members H0 to H8. The names differ, so the refusal comes from the
    // count and not from duplicates.
    std::string nine = "{";
    for (int i = 0; i < 9; ++i)
        nine += std::string(i ? "," : "") + "\"H" + std::to_string(i) + "\":\"v\"";
    nine += "}";
    // A blank secret, including one with the wide space U+3000, means no fields and is not an
    // error. The label tells two kinds of failure apart: the wrong JSON shape, too many fields or
    // a value that is not a string give the provider credential label, while a bad header name or
    // value gives the auth header label.
    const Case cases[] = {
        {"empty", "", std::nullopt, {}},
        {"blank", " \n\u3000", std::nullopt, {}},
        {"two fields in order", R"({"X-Key":"abc","Authorization":"Bearer t"})", std::nullopt,
         {{"X-Key", "abc"}, {"Authorization", "Bearer t"}}},
        {"not JSON", "{", "provider credential", {}},
        {"not an object", R"(["a"])", "provider credential", {}},
        {"nine fields", nine, "provider credential", {}},
        {"Host", R"({"Host":"x"})", "custom http auth header", {}},
        {"number value", R"({"X-Key":1})", "provider credential", {}},
        {"value of 513 bytes", "{\"X-Key\":\"" + std::string(513, 'v') + "\"}",
         "custom http auth header", {}},
        {"value of 512 bytes", "{\"X-Key\":\"" + std::string(512, 'v') + "\"}", std::nullopt,
         {{"X-Key", std::string(512, 'v')}}},
        {"tab in value", R"({"X-Key":"a\tb"})", "custom http auth header", {}},
        {"newline in value", R"({"X-Key":"a\r\nb"})", "custom http auth header", {}},
    };
    for (const auto& c : cases) {
        auto fields = parse_provider_credential_fields(c.secret);
        if (c.label) {
            // error() may only be called on a failed result, so the test has to stop here if
            // parsing succeeded.
            ASSERT_FALSE(fields.has_value()) << c.name;
            EXPECT_EQ(fields.error().label(), *c.label) << c.name;
        } else {
            ASSERT_TRUE(fields.has_value()) << c.name;
            EXPECT_EQ(*fields, c.fields) << c.name;
        }
    }

    // A repeated name keeps its first position but takes the last value: X-Key stays in front of
    // X-Other and ends up as d.
    EXPECT_EQ(serialize_provider_credential_fields({{"X-Key", "a\"b"}, {"X-Other", "c"},
                                                    {"X-Key", "d"}})
                  .value(),
              R"({"X-Key":"d","X-Other":"c"})");
    // No fields give an empty object, not an empty string.
    EXPECT_EQ(serialize_provider_credential_fields({}).value(), "{}");
    // What is written must read back as the same fields in the same order.
    const auto round = serialize_provider_credential_fields({{"A", "1"}, {"B", "2"}}).value();
    EXPECT_EQ(parse_provider_credential_fields(round).value(),
              (std::vector<HeaderField>{{"A", "1"}, {"B", "2"}}));
    // These nine fields share one name and would merge into one, yet they are refused, so the
    // count is taken before duplicates are merged. Unlike in parsing, the label here is the auth
    // header one.
    std::vector<HeaderField> many(9, {"X-A", "v"});
    EXPECT_EQ(serialize_provider_credential_fields(many).error().label(),
              "custom http auth header");
    // Writing applies the name and value rules too, so a field that reading would refuse cannot be
    // stored.
    EXPECT_EQ(serialize_provider_credential_fields({{"Cookie", "v"}}).error().label(),
              "custom http auth header");
    EXPECT_EQ(serialize_provider_credential_fields({{"X-A", "a\nb"}}).error().label(),
              "custom http auth header");
    // Eight values of 512 bytes pass field by field but not as a whole secret.
    std::vector<HeaderField> big;
    // Each entry takes 5 bytes for the quoted name, 1 for the colon and 514 for the quoted value.
    // Eight of them with 7 commas and 2 braces make 4169 bytes.
    for (int i = 0; i < 8; ++i) big.push_back({"X-" + std::to_string(i), std::string(512, 'v')});
    EXPECT_EQ(serialize_provider_credential_fields(big).error().label(), "custom http auth header");
}

TEST(CustomHttp, SecretLookingNamesAndValues) {
    struct Case { std::string_view name; bool secret; };
    // Case, hyphens, underscores and spaces are ignored, so "Client Secret" and "api_key" both
    // match. What remains must equal a known name as a whole: "tokens" and "my_token" do not
    // count.
    const Case names[] = {
        {"X-Api-Key", true}, {"api_key", true}, {"Client Secret", true}, {"TOKEN", true},
        {"access-token", true}, {"Proxy-Authorization", true}, {"pass word", true},
        {"api-version", false}, {"tokens", false}, {"my_token", false}, {"", false},
    };
    for (const auto& c : names) EXPECT_EQ(is_secret_key_name(c.name), c.secret) << c.name;

    struct JsonCase { const char* name; std::string_view json; bool secret; };
    // Strings are searched for markers anywhere inside, not just at the start, and "bearer" counts
    // only when a space follows. Member names are checked as well, so apiKey is enough even though
    // its value is a number.
    const JsonCase values[] = {
        {"plain string", R"("hello")", false},
        {"bearer word", R"("Bearer abc")", true},
        {"basic word", R"("BASIC Zm9v")", true},
        {"key prefix", R"("sk_live_123")", true},
        {"long prefix", R"("x whsec_abc")", true},
        {"bearer without space", R"("bearer")", false},
        {"secret member name", R"({"nested":{"apiKey":1}})", true},
        {"secret in array", R"([1,[2,{"a":"token: Bearer x"}]])", true},
        {"harmless object", R"({"a":[1,true,null,"b"],"c":{"d":"e"}})", false},
        {"number", "42", false},
    };
    for (const auto& c : values)
        EXPECT_EQ(json_value_holds_secret(json::parse(c.json).value()), c.secret) << c.name;

    // Deep nesting is walked without recursion.
    json::Value deep = json::Value::string("Bearer x");
    // Each pass wraps the previous value in a one-element array, moving it both times so that no
    // level is ever copied. The result is 100000 levels deep with the marker at the very bottom.
    for (int i = 0; i < 100000; ++i) {
        json::Value wrapper = json::Value::array();
        wrapper.push_back(std::move(deep));
        deep = std::move(wrapper);
    }
    // The value is destroyed when the test ends, so the destructor has to cope with the same depth
    // as the search.
    EXPECT_TRUE(json_value_holds_secret(deep));
}

// Letters, digits and "-._~" stay as they are; every other byte becomes % and two uppercase hex
// digits. Encoding works on UTF-8 bytes, so é gives two groups, and NUL is encoded rather than
// ending the text.
TEST(CustomHttp, PercentEncodeComponent) {
    struct Case { std::string_view in, out; };
    const Case cases[] = {
        {"a b&c", "a%20b%26c"}, {"\u00e9", "%C3%A9"}, {"AZaz09-._~", "AZaz09-._~"},
        {"/?#[]@!$'()*+,;=%", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B%3D%25"},
        {"", ""}, {std::string_view("\0\n", 2), "%00%0A"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.in), c.out) << c.in;
}

TEST(CustomHttp, CellValues) {
    // The cell may be missing altogether, which is distinct from a null cell. An empty json member
    // means the conversion must yield no value at all, not a JSON null.
    struct Case {
        const char* name;
        std::optional<CellValue> cell;
        std::optional<std::string> json;
    };
    // Blank text yields no value, but text with content keeps its outer spaces. Numbers are
    // written as floating point, so 3 becomes 3.0, while a date is a whole count of milliseconds.
    // Infinity and NaN have no JSON form and become an actual null, unlike the null cell. Valid
    // JSON cells keep their number spelling, such as 2.50, and broken ones yield no value.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"null", CellValue::null(), std::nullopt},
        {"blank text", CellValue::text("   "), std::nullopt},
        {"text kept untrimmed", CellValue::text(" a "), "\" a \""},
        {"integral number", CellValue::number(3), "3.0"},
        {"large number", CellValue::number(1e16), "1e+16"},
        {"fraction", CellValue::number(0.5), "0.5"},
        {"infinity", CellValue::number(std::numeric_limits<double>::infinity()), "null"},
        {"not a number", CellValue::number(std::numeric_limits<double>::quiet_NaN()), "null"},
        {"boolean", CellValue::boolean(false), "false"},
        {"date as milliseconds", CellValue::date(1709634600000), "1709634600000"},
        {"json", CellValue::json(R"({"a":[1,2.50]})"), R"({"a":[1,2.50]})"},
        {"broken json", CellValue::json("{\"a\":"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = custom_http_cell_value(c.cell);
        // Compares presence first, so that the text is compared only when both sides have one.
        ASSERT_EQ(value.has_value(), c.json.has_value()) << c.name;
        if (value) {
            EXPECT_EQ(json::to_compact(*value), *c.json) << c.name;
        }
    }
}

}  // namespace
}  // namespace zevadev::model
