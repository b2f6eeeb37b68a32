// Exa: the three bodies and the three answers.

#include <gtest/gtest.h>

#include "exa/exa.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::exa {
namespace {

using namespace testing;

// Limits come in two kinds. A number above its maximum may be lowered: maxCharacters 90000 becomes
// 50000, subpages "12" becomes 10 and numResults 500 becomes 100. maxCharacters 0 and maxAgeHours
// 721 refuse the call instead, while maxAgeHours -1 passes unchanged.
TEST(Exa, Calls) {
    const ExaIntegration exa(table_base);
    std::string domains = "[";
    // Makes d0.com to d1200.com, 1,201 names. The comma goes before each entry but the first,
    // which keeps the array valid JSON.
    for (int i = 0; i < 1201; ++i) domains += std::string(i ? "," : "") + "\"d" + std::to_string(i) + ".com\"";
    domains += "]";
    expect_calls(exa, {
        {"bare domain", "contents", R"({"url": " acme.com "})", "POST", "/contents",
         R"({"urls":["https://acme.com"],"text":{"maxCharacters":20000}})"},
        {"other scheme", "contents", R"({"url": "ftp://acme.com"})", "", "invalid url", ""},
        {"single-label host", "contents", R"({"url": "https://intranet/x"})", "", "invalid url", ""},
        {"space inside", "contents", R"({"url": "https://acme.com/a b"})", "", "invalid url", ""},
        {"capped characters and options", "contents",
         R"({"url": "http://acme.com/p", "maxCharacters": 90000, "summaryQuery": " who ", "subpages": "12", "subpageTarget": "about,\n team", "maxAgeHours": -1})",
         "POST", "/contents",
         R"({"urls":["http://acme.com/p"],"text":{"maxCharacters":50000},"summary":{"query":"who"},"subpages":10,"subpageTarget":["about","team"],"maxAgeHours":-1})"},
        {"zero characters", "contents", R"({"url": "acme.com", "maxCharacters": 0})", "",
         "invalid maxCharacters", ""},
        {"age 721", "contents", R"({"url": "acme.com", "maxAgeHours": 721})", "",
         "invalid maxAgeHours", ""},
        {"search defaults", "search", R"({"query": " q "})", "POST", "/search",
         R"({"query":"q","numResults":10})"},
        {"search capped, domains trimmed", "search",
         R"({"query": "q", "numResults": 500, "includeDomains": [" a.com ", "", "b.com"], "moderation": "TRUE", "userLocation": "us"})",
         "POST", "/search",
         R"({"query":"q","numResults":100,"includeDomains":["a.com","b.com"],"userLocation":"US","moderation":true})"},
        {"1,201 domains", "search", R"({"query": "q", "excludeDomains": )" + domains + "}", "",
         "invalid excludeDomains", ""},
        {"type outside", "search", R"({"query": "q", "type": "neural"})", "", "invalid type", ""},
        {"no query", "search", "{}", "", "invalid query", ""},
        {"model Exa", "answer", R"({"query": "q", "model": "Exa"})", "", "invalid model", ""},
        {"three-letter location", "answer", R"({"query": "q", "userLocation": "usa"})", "",
         "invalid userLocation", ""},
        {"schema as text", "answer",
         R"({"query": "q", "model": "exa-pro", "schema": "{\"type\": \"object\"}"})", "POST",
         "/answer", R"({"query":"q","model":"exa-pro","outputSchema":{"type":"object"}})"},
        {"schema not an object", "answer", R"({"query": "q", "outputSchema": "[1]"})", "",
         "invalid outputSchema", ""},
        {"prompt of the wrong type", "answer", R"({"query": "q", "systemPrompt": 5})", "",
         "invalid systemPrompt", ""},
    });
}

// Status 200 isn't enough: an answer without its text, a search without results and a contents
// reply with neither results nor statuses are errors.
TEST(Exa, Answers) {
    const ExaIntegration exa(table_base);
    std::string citations = "[";
    for (int i = 0; i < 12; ++i)
        citations += std::string(i ? "," : "") + R"({"url": "https://s)" + std::to_string(i) + ".com\"}";
    // The thirteenth entry repeats s0. The result keeps ten sources, s0 to s9, as plain addresses
    // in the order they came.
    citations += R"(, {"url": "https://s0.com"}])";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += std::string(i ? "," : "") + "\"https://s" + std::to_string(i) + ".com\"";
    // Search entries are rebuilt member by member: id and a title that is a list are dropped, a
    // null author stays, and the bare 3 becomes {}. For contents, a page in results gives found
    // even when statuses reports an error. Without a page the address comes from the status id,
    // and the tag picks not_found or error, with CRAWL_UNKNOWN_ERROR filled in when no tag came.
    expect_answers(exa, {
        {"ten sources", "answer", 200, R"({"answer": "A", "citations": )" + citations + "}",
         R"({"answer":"A","sources":[)" + ten + "]}"},
        {"answer missing", "answer", 200, R"({"citations": []})", "invalid exa response"},
        {"search entries reduced", "search", 200,
         R"({"results": [{"url": "u", "score": 0.5, "author": null, "title": ["x"], "id": 1}, 3]})",
         R"({"results":[{"url":"u","author":null,"score":0.5},{}]})"},
        {"search without results", "search", 200, "{}", "invalid exa response"},
        {"crawl error without a tag", "contents", 200,
         R"({"results": [], "statuses": [{"id": "https://a.com", "status": "error"}]})",
         R"({"url":"https://a.com","error_tag":"CRAWL_UNKNOWN_ERROR"})", OutcomeClass::error, false,
         false},
        {"not found tag", "contents", 200,
         R"({"results": [], "statuses": [{"id": "u", "status": "error", "error": {"tag": "CRAWL_NOT_FOUND"}}]})",
         R"({"url":"u","error_tag":"CRAWL_NOT_FOUND"})", OutcomeClass::not_found, false, true},
        {"a page wins over statuses", "contents", 200,
         R"({"results": [{"url": "u", "title": "T", "text": "body", "x": 1}], "statuses": [{"status": "error"}]})",
         R"({"url":"u","title":"T","text":"body"})", OutcomeClass::found, true, false},
        {"neither list", "contents", 200, R"({"x": 1})", "invalid exa response"},
    });
}

}  // namespace
}  // namespace zevadev::connectors::exa
