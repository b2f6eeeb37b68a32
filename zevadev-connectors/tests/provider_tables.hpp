#pragma once

// Table drivers for one provider's integration: calls to the request on the wire, answers to the
// mapped answer, its class and miss, failures to their class, code and message, and list imports
// walked page by page to their end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "integration_fixture.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"

namespace zevadev::connectors::testing {

// Every provider is pointed at this base in the tables.
inline const std::string table_base = "https://127.0.0.1:9";

struct CallCase {
    std::string name;
    std::string method;
    std::string input;
    std::string verb;  // "" when the call is refused
    std::string url;   // after the base; the error when refused
    std::string body;  // compact JSON; "" for none
};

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
        const auto mapped = integration.map_method_answer(c.method, c.status, J(c.answer), J(c.input));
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
        const json::Value body = c.body.empty() ? json::Value() : J(c.body);
        EXPECT_EQ(kit::problem_class_name(
                      integration.failure_class(c.status, c.body.empty() ? nullptr : &body)),
                  kit::problem_class_name(c.problem))
            << c.name;
        if (!c.status) continue;
        EXPECT_EQ(integration.provider_error_code(*c.status, body), c.code) << c.name;
        EXPECT_EQ(integration.provider_error_message(*c.status, body), c.message) << c.name;
    }
}

// Walks a list import: each answer in turn gives the next token; the walk must end (no token)
// exactly after the last answer, having passed through `tokens`.
inline void expect_walk(const kit::Integration& integration, PaginationKind kind,
                        const std::vector<std::string>& answers,
                        const std::vector<ListPageToken>& tokens, const std::string& name) {
    ListPageToken current = kit::PageToken{1};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto next = integration.next_page_token(kind, current, J(answers[i]));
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
