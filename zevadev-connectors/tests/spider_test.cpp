// Spider: the input rules, the body and the first-page answer.

#include <gtest/gtest.h>

#include "provider_tables.hpp"
#include "spider/spider.hpp"

namespace zevadev::connectors::spider {
namespace {

using namespace testing;

// Separates input that is quietly replaced from input that is refused. A blank proxy is left out
// and a return_format that is not text falls back to markdown, but a text outside the accepted
// values is an error, even when only its case differs, as with "Smart" and "MARKDOWN".
TEST(Spider, Calls) {
    const SpiderIntegration spider(table_base);
    // The mode "smart" is accepted but not sent, while "SmartMode" goes out as written. A query,
    // plain http and a private address all end in the same endpoint error; only a blank url has
    // its own.
    expect_calls(spider, {
        {"defaults", "scrape", R"({"url": " https://acme.com/a "})", "POST", "/scrape",
         R"({"url":"https://acme.com/a","return_format":"markdown"})"},
        {"smart sends no mode", "scrape", R"({"url": "https://acme.com", "request": "smart"})",
         "POST", "/scrape", R"({"url":"https://acme.com","return_format":"markdown"})"},
        {"all options", "scrape",
         R"({"url": "https://acme.com", "request": "SmartMode", "proxy": " isp ", "return_format": "xml"})",
         "POST", "/scrape",
         R"({"url":"https://acme.com","request":"SmartMode","proxy":"isp","return_format":"xml"})"},
        {"blank proxy and odd format left out", "scrape",
         R"({"url": "https://acme.com", "proxy": " ", "return_format": 3})", "POST", "/scrape",
         R"({"url":"https://acme.com","return_format":"markdown"})"},
        {"Smart", "scrape", R"({"url": "https://acme.com", "request": "Smart"})", "",
         "invalid request", ""},
        {"MARKDOWN", "scrape", R"({"url": "https://acme.com", "return_format": "MARKDOWN"})", "",
         "invalid return_format", ""},
        {"datacenter", "scrape", R"({"url": "https://acme.com", "proxy": "datacenter"})", "",
         "invalid proxy", ""},
        {"no url", "scrape", R"({"url": "  "})", "", "invalid url", ""},
        {"query", "scrape", R"({"url": "https://acme.com/?a=1"})", "",
         "invalid custom http endpoint", ""},
        {"plain http", "scrape", R"({"url": "http://acme.com/"})", "",
         "invalid custom http endpoint", ""},
        {"private address", "scrape", R"({"url": "https://192.168.1.4/"})", "",
         "invalid custom http endpoint", ""},
    });
}

// The answer is an array of pages and only its first element is used. An empty array or an object
// in its place is an invalid body, whereas a first element that is not an object still succeeds
// with empty content.
TEST(Spider, Answers) {
    const SpiderIntegration spider(table_base);
    // The accented letter takes two bytes in UTF-8 and lies across byte 50,000: 49,999 letters
    // come before it. A cut at 50,000 bytes would split it, so the expected content ends one byte
    // earlier.
    const std::string long_text = std::string(49999, 'a') + "é" + std::string(20000, 'b');
    // For a failing page the expected column holds the error name instead of an answer. A numeric
    // page status of 404 or a non-blank error text fails the call despite the outer 200, but the
    // text "500" is neither tested nor copied.
    expect_answers(spider, {
        {"first page only", "scrape", 200,
         R"([{"url": "https://acme.com", "status": 200, "content": "# Hi"}, {"content": "x"}])",
         R"({"provider":"spider","operation":"scrape","url":"https://acme.com","status":200,"content":"# Hi"})"},
        {"status as text is not tested", "scrape", 200, R"([{"status": "500", "url": ""}])",
         R"({"provider":"spider","operation":"scrape","content":""})"},
        {"not an object", "scrape", 200, R"([7])",
         R"({"provider":"spider","operation":"scrape","content":""})"},
        {"cut on a character", "scrape", 200, "[{\"content\": \"" + long_text + "\"}]",
         R"({"provider":"spider","operation":"scrape","content":")" + std::string(49999, 'a') +
             "\"}"},
        {"empty array", "scrape", 200, "[]", "provider_invalid_success_body"},
        {"object", "scrape", 200, "{}", "provider_invalid_success_body"},
        {"page status 404", "scrape", 200, R"([{"status": 404}])", "provider_invalid_success_body"},
        {"page error", "scrape", 200, R"([{"error": " blocked "}])",
         "provider_invalid_success_body"},
    });
}

}  // namespace
}  // namespace zevadev::connectors::spider
