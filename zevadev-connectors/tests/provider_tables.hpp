#pragma once

// Table drivers for one provider's integration: calls to the request on the wire, answers to the
// mapped answer, its class and miss, failures to their class, code and message, and list imports
// walked page by page to their end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "integration_fixture.hpp"
#include "wire_stand.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::connectors::testing {

// Every provider is pointed at this base in the tables: the stand-in's name.
inline const std::string table_base = "https://provider.test";

struct CallCase {
    std::string name;
    std::string method;
    std::string input;
    std::string verb;  // "" when the call is refused
    std::string url;   // after the base; the error when refused
    std::string body;  // compact JSON; "" for none
};

// What the stand saw of a request sent with the method's authentication: the verb, the target
// (the key added at the end of the query where the provider takes it there), the key's header
// and the JSON body (with the connection fields placed into it).
inline void expect_on_the_wire(const kit::Integration& integration, const CallCase& c,
                               const kit::ProviderHttpRequest& request) {
    namespace json = platform::json;
    const std::string provider(integration.provider_identity().provider);
    const auto sent = send_over_wire(request, provider, c.method);
    if (!sent) return;
    const auto& seen = sent->recorded;
    EXPECT_EQ(seen.method, c.verb) << c.name;
    std::string target = c.url;
    std::optional<json::Value> body;
    if (!c.body.empty()) body = J(c.body);
    const ProviderAuth* auth = declared_auth(provider, c.method);
    if (auth && auth->kind == ProviderAuth::Kind::Query) {
        target += target.find('?') == std::string::npos ? '?' : '&';
        target += auth->name + "=" + wire_key;
    } else if (auth && auth->kind == ProviderAuth::Kind::Header) {
        const auto header = seen.headers.find(model::ascii_lower(auth->name));
        ASSERT_NE(header, seen.headers.end()) << c.name;
        EXPECT_EQ(header->second, auth->prefix + wire_key) << c.name;
    } else if (auth) {
        for (const Placement& p : auth->placements)
            if (p.kind == PlacementKind::body && body)
                body->set(p.second, json::Value::string("v-" + p.first));
    }
    EXPECT_EQ(seen.target, target) << c.name;
    if (!body) {
        EXPECT_TRUE(seen.body.empty()) << c.name;
        return;
    }
    const auto got = json::parse(seen.body);
    ASSERT_TRUE(got) << c.name << ": " << seen.body;
    EXPECT_EQ(json::to_compact(*got), json::to_compact(*body)) << c.name;
    EXPECT_EQ(seen.headers.at("content-type"), "application/json") << c.name;
}

inline void expect_calls(const kit::Integration& integration, const std::vector<CallCase>& cases) {
    namespace json = platform::json;
    for (const CallCase& c : cases) {
        const json::Value input = J(c.input);
        const auto checked = integration.validate_input(c.method, input);
        const auto got = integration.build_request(c.method, input);
        if (c.verb.empty()) {
            // Runs validate before they build; a build that refuses on its own uses the same words.
            EXPECT_EQ(checked ? "accepted" : error_text(checked.error()), c.url)
                << c.name << " (validation)";
            if (!got) {
                EXPECT_EQ(error_text(got.error()), c.url) << c.name;
            }
            continue;
        }
        EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : error_text(checked.error()));
        ASSERT_TRUE(got) << c.name << ": " << error_text(got.error());
        EXPECT_EQ(kit::http_method_name(got->method), c.verb) << c.name;
        EXPECT_EQ(got->url, table_base + c.url) << c.name;
        EXPECT_FALSE(got->timeout_ms) << c.name;
        if (c.body.empty()) {
            EXPECT_FALSE(got->body) << c.name;
        } else {
            ASSERT_TRUE(got->body) << c.name;
            EXPECT_EQ(json::to_compact(*got->body), c.body) << c.name;
            ASSERT_FALSE(got->headers.empty()) << c.name;
            EXPECT_EQ(got->headers.back(),
                      (std::pair<std::string, std::string>{"Content-Type", "application/json"}))
                << c.name;
        }
        expect_on_the_wire(integration, c, *got);
    }
}

struct AnswerCase {
    std::string name;
    std::string method;
    std::uint16_t status = 200;
    std::string answer;
    std::string mapped;  // compact JSON, or the error; "" not compared
    std::optional<OutcomeClass> outcome = std::nullopt;  // by the method's result rules
    bool billable = false;
    bool miss = false;
    std::string input = "{}";
};

inline void expect_answers(const kit::Integration& integration,
                           const std::vector<AnswerCase>& cases) {
    namespace json = platform::json;
    for (const AnswerCase& c : cases) {
        // The answer as the runner hands it over after the stand sent it.
        const auto received = answer_over_wire(c.status, c.answer);
        if (!received) continue;
        EXPECT_EQ(received->status, c.status) << c.name;
        const json::Value& answer = received->body;
        const auto mapped = integration.map_method_answer(c.method, c.status, answer, J(c.input));
        if (!mapped) {
            EXPECT_EQ(error_text(mapped.error()), c.mapped) << c.name;
            continue;
        }
        if (!c.mapped.empty()) {
            EXPECT_EQ(json::to_compact(*mapped), c.mapped) << c.name;
        }
        EXPECT_EQ(integration.answer_is_miss(c.method, *mapped), c.miss) << c.name;
        if (c.outcome) {
            const kit::ResultDeclaration* results = integration.method_results(c.method);
            ASSERT_NE(results, nullptr) << c.name;
            const auto [outcome, billable] = kit::classify_answer(results->rules, *mapped);
            EXPECT_EQ(storage::outcome_class_name(outcome), storage::outcome_class_name(*c.outcome))
                << c.name;
            EXPECT_EQ(billable, c.billable) << c.name;
        }
    }
}

struct FailureCase {
    std::string name;
    std::optional<std::uint16_t> status;
    std::string body;  // "" for no body
    ProblemClass problem;
    std::optional<std::string> code = std::nullopt;
    std::optional<std::string> message = std::nullopt;
};

inline void expect_failures(const kit::Integration& integration,
                            const std::vector<FailureCase>& cases) {
    namespace json = platform::json;
    for (const FailureCase& c : cases) {
        json::Value body = c.body.empty() ? json::Value() : J(c.body);
        if (c.status) {
            // A failing status's body as the runner hands it over.
            const auto received = answer_over_wire(*c.status, c.body);
            if (!received) continue;
            EXPECT_EQ(received->status, *c.status) << c.name;
            body = received->body;
        }
        EXPECT_EQ(kit::problem_class_name(
                      integration.failure_class(c.status, c.body.empty() ? nullptr : &body)),
                  kit::problem_class_name(c.problem))
            << c.name;
        if (!c.status) continue;
        EXPECT_EQ(integration.provider_error_code(*c.status, body), c.code) << c.name;
        EXPECT_EQ(integration.provider_error_message(*c.status, body), c.message) << c.name;
    }
}

// Walks a list import: each answer in turn, sent by the stand, gives the next token; the walk must end (no token)
// exactly after the last answer, having passed through `tokens`.
inline void expect_walk(const kit::Integration& integration, PaginationKind kind,
                        const std::vector<std::string>& answers,
                        const std::vector<ListPageToken>& tokens, const std::string& name) {
    ListPageToken current = kit::PageToken{1};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Each page as the runner hands it over.
        const auto received = answer_over_wire(200, answers[i]);
        ASSERT_TRUE(received) << name << " page " << i;
        const auto next = integration.next_page_token(kind, current, received->body);
        ASSERT_TRUE(next) << name << " page " << i << ": " << error_text(next.error());
        if (i + 1 == answers.size()) {
            EXPECT_FALSE(*next) << name << " does not end";
            return;
        }
        ASSERT_TRUE(*next) << name << " ends early at page " << i;
        ASSERT_LT(i, tokens.size()) << name;
        EXPECT_EQ(**next, tokens[i]) << name << " page " << i;
        current = **next;
    }
}

}  // namespace zevadev::connectors::testing
