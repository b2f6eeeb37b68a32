// ZenRows: the input rules, the declared query, the scrape answer and the declared failures.

#include <gtest/gtest.h>

#include "provider_tables.hpp"
#include "zenrows/zenrows.hpp"

namespace zevadev::connectors::zenrows {
namespace {

using namespace testing;

// Percent-encoded form of {"title":"head > title","content":"body"}, the selector set that a
// scrape call carries. It begins with "&" and is added at the end of the expected URLs, so those
// rows also pin it as the last query parameter. Spaces are expected as %20, not "+".
const std::string fixed_css = "&css_extractor=%7B%22title%22%3A%22head%20%3E%20title%22%2C%22content%22%3A%22body%22%7D";

// Feeds a table of inputs to expect_calls. A row holds a case name, the operation, the input JSON,
// the HTTP method, the path with its query, and the body. A refused input has an empty method, and
// its fifth column holds the error text instead of a path.
TEST(ZenRows, Calls) {
    const ZenRowsIntegration zenrows(table_base);
    // The wrapper {"a": "..."} takes 9 bytes: 7 before the filler and 2 after it. With 3,991 "x"
    // characters the text is exactly 4,000 bytes, the largest size the table expects to be
    // accepted.
    const std::string css4000 = R"({"a": ")" + std::string(4000 - 9, 'x') + "\"}";
    // One byte over the accepted size: 3,992 filler characters plus the same 9 bytes of wrapper.
    const std::string css4001 = R"({"a": ")" + std::string(4001 - 9, 'x') + "\"}";
    // Guards the count of 9. If the wrapper changes without it, the test stops here instead of
    // checking the wrong side of the limit. The 4,001-byte text uses the same arithmetic, so one
    // check covers both.
    ASSERT_EQ(css4000.size(), 4000u);
    // Builds the input through the JSON type because the selectors are themselves JSON held in a
    // string. Their quotes must be escaped, and pasting them into a raw literal would end the
    // outer string early.
    const auto css_input = [](const std::string& css) {
        platform::json::Value input = J(R"({"url": "https://acme.com"})");
        // Stored as a string, not as a nested object, so the later compact writing leaves the
        // space after the inner colon alone. That is why the expected URL contains %3A%20.
        input.set("css_extractor", platform::json::Value::string(css));
        return platform::json::to_compact(input);
    };
    // The rows pin how values are normalised before the query is built. " TRUE " counts as true, a
    // false js_render adds no parameter, and adaptive becomes mode=auto. A null wait or a blank
    // country acts as if absent, while a real wait without rendering is refused. A country needs a
    // proxy or adaptive mode, and "US" or "usa" is refused even with a proxy. For outputs, " * "
    // is trimmed to %2A, but the space inside "emails, phone_numbers" is kept as %20.
    expect_calls(zenrows, {
        {"plain scrape", "scrape", R"({"url": " https://acme.com/p "})", "GET",
         "/v1/?url=https%3A%2F%2Facme.com%2Fp" + fixed_css, ""},
        {"flags and mode", "scrape",
         R"({"url": "https://acme.com", "adaptive": true, "js_render": false, "proxy_country": "us"})",
         "GET", "/v1/?url=https%3A%2F%2Facme.com&mode=auto&proxy_country=us" + fixed_css, ""},
        {"render and wait", "scrape",
         R"({"url": "https://acme.com", "js_render": " TRUE ", "wait": 2000, "wait_for": ".content"})",
         "GET", "/v1/?url=https%3A%2F%2Facme.com&js_render=true&wait=2000&wait_for=.content" + fixed_css,
         ""},
        {"query in the page", "scrape", R"({"url": "https://acme.com/?q=1"})", "",
         "invalid custom http endpoint", ""},
        {"fragment", "scrape", R"({"url": "https://acme.com/#x"})", "",
         "invalid custom http endpoint", ""},
        {"plain http", "scrape", R"({"url": "http://acme.com/"})", "",
         "invalid custom http endpoint", ""},
        {"spaces", "scrape", R"({"url": "   "})", "", "invalid url", ""},
        {"adaptive with rendering", "scrape",
         R"({"url": "https://acme.com", "adaptive": true, "js_render": " TRUE "})", "",
         "invalid adaptive", ""},
        {"country in capitals", "scrape",
         R"({"url": "https://acme.com", "premium_proxy": true, "proxy_country": "US"})", "",
         "invalid proxy_country", ""},
        {"country without a proxy", "scrape", R"({"url": "https://acme.com", "proxy_country": "us"})",
         "", "invalid proxy_country", ""},
        {"three letters", "scrape",
         R"({"url": "https://acme.com", "premium_proxy": true, "proxy_country": "usa"})", "",
         "invalid proxy_country", ""},
        {"blank country ignored", "scrape", R"({"url": "https://acme.com", "proxy_country": " "})",
         "GET", "/v1/?url=https%3A%2F%2Facme.com" + fixed_css, ""},
        {"wait without rendering", "scrape", R"({"url": "https://acme.com", "wait": 2000})", "",
         "invalid wait", ""},
        {"wait null", "scrape", R"({"url": "https://acme.com", "wait": null})", "GET",
         "/v1/?url=https%3A%2F%2Facme.com" + fixed_css, ""},
        {"wait_for without rendering", "scrape",
         R"({"url": "https://acme.com", "wait_for": ".content"})", "", "invalid wait", ""},
        {"empty selectors", "extract_css", R"({"url": "https://acme.com", "css_extractor": "{}"})",
         "", "invalid css_extractor", ""},
        {"selector of a number", "extract_css",
         R"({"url": "https://acme.com", "css_extractor": "{\"a\": 1}"})", "",
         "invalid css_extractor", ""},
        {"selector not JSON", "extract_css",
         R"({"url": "https://acme.com", "css_extractor": "h1"})", "", "invalid css_extractor", ""},
        {"selectors of 4,001 bytes", "extract_css", css_input(css4001), "",
         "invalid css_extractor", ""},
        {"selectors of 4,000 bytes", "extract_css", css_input(css4000), "GET",
         "/v1/?url=https%3A%2F%2Facme.com&css_extractor=%7B%22a%22%3A%20%22" +
             std::string(4000 - 9, 'x') + "%22%7D",
         ""},
        {"two data types with a space", "page_data",
         R"({"url": "https://acme.com", "outputs": "emails, phone_numbers"})", "GET",
         "/v1/?url=https%3A%2F%2Facme.com&outputs=emails%2C%20phone_numbers", ""},
        {"trailing comma", "page_data", R"({"url": "https://acme.com", "outputs": "emails,"})", "",
         "invalid outputs", ""},
        {"star", "page_data", R"({"url": "https://acme.com", "outputs": " * "})", "GET",
         "/v1/?url=https%3A%2F%2Facme.com&outputs=%2A", ""},
        {"star beside a type", "page_data", R"({"url": "https://acme.com", "outputs": "*,emails"})",
         "", "invalid outputs", ""},
        {"capitals", "page_data", R"({"url": "https://acme.com", "outputs": "Emails"})", "",
         "invalid outputs", ""},
    });
}

// Covers the way back: provider answers turned into output, then failures turned into problem
// classes. An answer row gives the operation, status, response body and expected output, then an
// outcome class and two flags that the size rows leave out.
TEST(ZenRows, AnswersAndFailures) {
    const ZenRowsIntegration zenrows(table_base);
    // "é" takes two bytes in UTF-8, so this text is 50,001 bytes and a plain cut at 50,000 would
    // split the character. The expected content is therefore the 49,999 "a" characters alone.
    const std::string boundary = std::string(49999, 'a') + "é";
    // For a scrape, the title is trimmed, the content keeps its spaces and the unknown member "x"
    // is dropped. Empty content, or an answer that is not an object, still gives a "content"
    // member but counts as not_found despite status 200. Content of 60,000 bytes is cut to 50,000.
    // For extract_css the answer is kept whole under "data", with the provider and operation
    // beside it.
    expect_answers(zenrows, {
        {"scrape", "scrape", 200, R"({"content": " body ", "title": " T ", "x": 1})",
         R"({"content":" body ","title":"T"})", OutcomeClass::found, true, false},
        {"no title", "scrape", 200, R"({"content": ""})", R"({"content":""})",
         OutcomeClass::not_found, true, true},
        {"not an object", "scrape", 200, "[1]", R"({"content":""})", OutcomeClass::not_found, true,
         true},
        {"60,000 bytes", "scrape", 200, R"({"content": ")" + std::string(60000, 'a') + "\"}",
         R"({"content":")" + std::string(50000, 'a') + "\"}"},
        {"character across the limit", "scrape", 200, R"({"content": ")" + boundary + "\"}",
         R"({"content":")" + std::string(49999, 'a') + "\"}"},
        {"extracted whole under data", "extract_css", 200, R"({"h": ["x"]})",
         R"({"provider":"zenrows","operation":"extract_css","data":{"h":["x"]}})",
         OutcomeClass::found, true, false},
    });
    // Status 402 alone does not settle the class: the code in the body separates a bad key from a
    // plan limit, and an unlisted code such as AUTH999 falls back to payment_required. An empty
    // status stands for no answer at all, which is kept apart from an error the provider reported.
    expect_failures(zenrows, {
        {"expired key", 402, R"({"code": "AUTH005"})", ProblemClass::auth_failed},
        {"plan lacks it", 402, R"({"code": "AUTH010"})", ProblemClass::forbidden},
        {"other 402", 402, R"({"code": "AUTH999"})", ProblemClass::payment_required},
        {"captcha", 424, "{}", ProblemClass::provider_error},
        {"no answer", std::nullopt, "", ProblemClass::provider_unavailable},
    });
}

}  // namespace
}  // namespace zevadev::connectors::zenrows
