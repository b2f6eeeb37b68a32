// The interface's shared pieces: pointers into answers, result rules, page tokens, failure
// classes by status and the origin check of a bound secret.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;
// The parse result is dereferenced unchecked, so the text must be valid JSON; a typo in a literal
// is undefined behaviour here, not a test failure.
json::Value J(std::string_view text) { return *json::parse(text); }

TEST(IntegrationInterface, PointersIntoAnswers) {
    const json::Value v = J(R"({"a": {"b/c": [10, {"~d": 5}], "0": "zero"}, "": 1})");
    struct Case {
        const char* pointer;
        const char* found;  // compact JSON, nullptr for nothing
    };
    // An empty pointer is the whole document, while "/" names the member whose key is empty. In
    // "/a/b~1c/1/~0d" the escapes decode to "b/c" and "~d", which gives 5. "/a/0" reads a member,
    // since "a" is an object, but under "b/c" the same 0 is an array index. There "01" is refused
    // for its leading zero and 2 lies past the end. A pointer without a leading slash, or one that
    // steps into the number 10, finds nothing.
    for (const Case& c : std::vector<Case>{{"", R"({"a":{"b/c":[10,{"~d":5}],"0":"zero"},"":1})"},
                                           {"/a/b~1c/0", "10"},
                                           {"/a/b~1c/1/~0d", "5"},
                                           {"/a/0", R"("zero")"},
                                           {"/", "1"},
                                           {"/a/b~1c/01", nullptr},
                                           {"/a/b~1c/2", nullptr},
                                           {"/a/x", nullptr},
                                           {"a", nullptr},
                                           {"/a/b~1c/0/x", nullptr}}) {
        const json::Value* at = value_at_pointer(v, c.pointer);
        if (!c.found) {
            EXPECT_EQ(at, nullptr) << c.pointer;
        } else {
            // Compact JSON text would carry quotes, so the bare word "nothing" can't match an
            // expected value. A missing result therefore fails with a readable message and no null
            // is dereferenced.
            EXPECT_EQ(at ? json::to_compact(*at) : "nothing", c.found) << c.pointer;
        }
    }
}

TEST(IntegrationInterface, ResultRuleTests) {
    struct Case {
        RuleTest test;
        const char* value;  // the answer's "/v", nullptr for absent
        bool holds;
    };
    // Blank covers absent, null and text of whitespace only, the no-break space included. Present
    // wants text with something in it, so the number 5 fails. Filled takes 0 but not false, null
    // or an empty array. Zero compares numbers, so 0.0 holds and the text "0" does not. Any holds
    // even when the value is absent.
    const std::vector<Case> cases = {
        {RuleTest::blank, nullptr, true},     {RuleTest::blank, "null", true},
        {RuleTest::blank, R"(" \u00a0")", true}, {RuleTest::blank, "0", false},
        {RuleTest::present, R"("x")", true},  {RuleTest::present, R"("  ")", false},
        {RuleTest::present, "5", false},      {RuleTest::present, nullptr, false},
        {RuleTest::filled, "true", true},     {RuleTest::filled, "false", false},
        {RuleTest::filled, "0", true},        {RuleTest::filled, "[]", false},
        {RuleTest::filled, "{\"a\":1}", true}, {RuleTest::filled, "null", false},
        {RuleTest::zero, "0", true},          {RuleTest::zero, "0.0", true},
        {RuleTest::zero, R"("0")", false},    {RuleTest::any, nullptr, true},
    };
    for (const Case& c : cases) {
        // A null pointer builds "{}", so "/v" leads nowhere; the text "null" builds a member that
        // exists and holds null. The rules have to cope with both.
        const json::Value answer =
            c.value ? J(std::string(R"({"v": )") + c.value + "}") : J("{}");
        // The lone rule is billable, so both results follow from whether it holds. For present
        // with 5 it doesn't, and the answer is neither found nor billed.
        const std::vector<ResultRule> rules = {{"/v", c.test, "", false, OutcomeClass::found, true}};
        const auto [outcome, billable] = classify_answer(rules, answer);
        EXPECT_EQ(outcome == OutcomeClass::found, c.holds)
            << static_cast<int>(c.test) << " " << (c.value ? c.value : "absent");
        EXPECT_EQ(billable, c.holds);
    }
    // The first rule that holds decides; equals and is compare exactly.
    const std::vector<ResultRule> rules = {
        {"/s", RuleTest::equals, "ok", false, OutcomeClass::valid, true},
        {"/b", RuleTest::is, "", true, OutcomeClass::catch_all, false},
        {"/s", RuleTest::any, "", false, OutcomeClass::invalid, false}};
    // All three rules hold for this answer, so only their order makes it valid.
    EXPECT_EQ(classify_answer(rules, J(R"({"s": "ok", "b": true})")).first, OutcomeClass::valid);
    // "OK" differs from "ok" in case, which drops the first rule; the boolean then satisfies the
    // second.
    EXPECT_EQ(classify_answer(rules, J(R"({"s": "OK", "b": true})")).first,
              OutcomeClass::catch_all);
    // The text "true" is not the boolean true, so the decision falls through to the last rule,
    // which takes anything.
    EXPECT_EQ(classify_answer(rules, J(R"({"s": "OK", "b": "true"})")).first,
              OutcomeClass::invalid);
    // Without rules an answer is unknown and not billed.
    EXPECT_EQ(classify_answer({}, J("{}")), (std::pair{OutcomeClass::unknown, false}));
}

TEST(IntegrationInterface, PageTokensAndStatusClasses) {
    struct Case {
        ListPageToken token;
        const char* error;  // "" valid
    };
    // Pages count from 1. A cursor is refused when empty, padded, holding a control character such
    // as DEL, or 1025 bytes long. An offset's second number must lie in 1 to 500, and its sum with
    // the first must fit 64 bits: 18446744073709551615 plus 1 would wrap to 0.
    for (const Case& c : std::vector<Case>{
             {PageToken{1}, ""},
             {PageToken{0}, "invalid list import page"},
             {CursorToken{"abc"}, ""},
             {CursorToken{""}, "invalid list import cursor"},
             {CursorToken{" abc"}, "invalid list import cursor"},
             {CursorToken{"a\x7f"}, "invalid list import cursor"},
             {CursorToken{std::string(1025, 'c')}, "invalid list import cursor"},
             {OffsetToken{0, 500}, ""},
             {OffsetToken{0, 501}, "invalid list import offset"},
             {OffsetToken{0, 0}, "invalid list import offset"},
             {OffsetToken{18446744073709551615ull, 1}, "invalid list import offset"}}) {
        const auto got = validate_list_page_token(c.token);
        EXPECT_EQ(got ? "" : got.error().display(), c.error) << c.token.index();
    }
    // Building a token from raw text trims it first, whereas validation refuses a token that still
    // has outer spaces. Trimming doesn't lift the length limit.
    EXPECT_EQ(*cursor_page_token("  next "), ListPageToken{CursorToken{"next"}});
    EXPECT_EQ(cursor_page_token(std::string(1025, 'x')).error().display(),
              "invalid list import cursor");

    struct Status {
        std::optional<std::uint16_t> status;
        ProblemClass problem;
    };
    // Specific statuses are picked out first; other 4xx codes such as 499 count as invalid input.
    // 408 is the exception that is grouped with the 5xx codes as the provider being unavailable. A
    // status outside those ranges, such as 399, or no status at all, lands there too.
    for (const Status& s : std::vector<Status>{{401, ProblemClass::auth_failed},
                                               {402, ProblemClass::payment_required},
                                               {403, ProblemClass::forbidden},
                                               {404, ProblemClass::invalid_input},
                                               {408, ProblemClass::provider_unavailable},
                                               {422, ProblemClass::invalid_input},
                                               {429, ProblemClass::rate_limited},
                                               {499, ProblemClass::invalid_input},
                                               {500, ProblemClass::provider_unavailable},
                                               {399, ProblemClass::provider_unavailable},
                                               {std::nullopt, ProblemClass::provider_unavailable}})
        EXPECT_EQ(failure_class_by_status(s.status), s.problem) << (s.status ? *s.status : 0);
    EXPECT_EQ(problem_class_name(ProblemClass::internal), "internal");
    EXPECT_EQ(problem_class_name(ProblemClass::provider_response_lost), "provider_response_lost");
}

TEST(IntegrationInterface, BoundSecretOrigin) {
    const BoundSecret bound("https://acme.example.com", "tok");
    struct Case {
        const char* url;
        bool allowed;
    };
    // Scheme, host and port must all agree with the bound origin. An explicit 443 equals the https
    // default, and letter case and a trailing dot in the host make no difference. A host that
    // merely begins with the bound name is a different host, so a prefix comparison would give the
    // wrong answer for the last row.
    for (const Case& c : std::vector<Case>{{"https://acme.example.com/api/x", true},
                                           {"https://acme.example.com:443/api", true},
                                           {"https://ACME.example.com./api", true},
                                           {"https://acme.example.com:8443/api", false},
                                           {"http://acme.example.com/api", false},
                                           {"https://evil.example.net/api", false},
                                           {"https://acme.example.com.evil.net/", false}}) {
        ProviderHttpRequest request;
        request.url = c.url;
        EXPECT_EQ(check_bound_secret_origin(bound, request).has_value(), c.allowed) << c.url;
    }
    ProviderHttpRequest request;
    request.url = "https://acme.example.com/";
    // A default-constructed secret is bound to no origin, so no request matches it, not even a
    // well-formed https one.
    EXPECT_FALSE(check_bound_secret_origin(BoundSecret{}, request));
}

}  // namespace
}  // namespace zevadev::connector_kit
