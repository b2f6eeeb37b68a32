// Parallel: the search body and the answer list.

#include <gtest/gtest.h>

#include "parallel/parallel.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors::parallel {
namespace {

using namespace testing;

// Each row goes through validate_input and build_request, and an accepted row is then also sent
// over the wire. An empty verb marks a refusal, and the url column then holds the expected error
// text. Bodies are compared as compact JSON text, so the key order written here is part of what is
// tested.
TEST(Parallel, Calls) {
    const ParallelIntegration parallel(table_base);
    // Closes the body in the rows that end on 10 results, whether max_results is absent or given
    // as 25. Rows that expect another count, such as 0 or 3, have to spell out the whole body.
    const char* tail = R"("advanced_settings":{"max_results":10}})";
    expect_calls(parallel, {
        {"lines trimmed, blank dropped", "search", R"({"search_queries": "a b c\n\n  d e f  "})",
         "POST", "/v1/search", std::string(R"({"search_queries":["a b c","d e f"],)") + tail},
        {"query as a one-element list", "search", R"({"query": " q "})", "POST", "/v1/search",
         std::string(R"({"search_queries":["q"],)") + tail},
        {"empty search_queries does not fall back", "search",
         R"({"search_queries": "", "query": "q"})", "", "invalid search_queries", ""},
        {"neither", "search", R"({"objective": "x"})", "", "invalid search_queries", ""},
        {"Fast", "search", R"({"query": "q", "mode": "Fast"})", "", "invalid mode", ""},
        {"mode as a number ignored, objective kept", "search",
         R"({"query": "q", "mode": 3, "objective": " find "})", "POST", "/v1/search",
         std::string(R"({"search_queries":["q"],"objective":"find",)") + tail},
        {"max_results capped", "search", R"({"query": "q", "max_results": 25})", "POST",
         "/v1/search", std::string(R"({"search_queries":["q"],)") + tail},
        {"max_results 0 and chars", "search",
         R"({"query": "q", "max_results": 0, "max_chars_total": 20000, "mode": "fast"})", "POST",
         "/v1/search",
         R"({"search_queries":["q"],"mode":"fast","max_chars_total":20000,"advanced_settings":{"max_results":0}})"},
        {"odd chars not sent", "search", R"({"query": "q", "max_chars_total": -5, "max_results": 3})",
         "POST", "/v1/search", R"({"search_queries":["q"],"advanced_settings":{"max_results":3}})"},
        {"fraction not sent", "search", R"({"query": ["q", 1], "max_chars_total": 2.5})", "POST",
         "/v1/search", std::string(R"({"search_queries":["q"],)") + tail},
    });
}

// Refusals and mapped answers share one column: when mapping fails, the error text is compared
// with it. A result that is not an object, such as 5, becomes {} instead of being dropped, so the
// other results keep their positions.
TEST(Parallel, Answers) {
    const ParallelIntegration parallel(table_base);
    // In UTF-8 this is 3999 + 2 = 4001 bytes. A cut at byte 4000 would split the last character,
    // so the row expects the whole character gone and 3999 bytes left.
    const std::string cut = std::string(3999, 'x') + "é";
    expect_answers(parallel, {
        {"results", "search", 200,
         R"({"results": [{"url": "u", "title": null, "excerpts": ["a", 2]}, 5]})",
         R"([{"url":"u","title":null,"excerpts":["a"]},{}])"},
        {"empty", "search", 200, R"({"results": []})", "[]"},
        {"excerpt cut on a character", "search", 200,
         R"({"results": [{"excerpts": [")" + cut + "\"]}]}",
         R"([{"excerpts":[")" + std::string(3999, 'x') + "\"]}]"},
        {"error type", "search", 200, R"({"type": "error", "results": []})",
         "invalid parallel response"},
        {"no results", "search", 200, R"({"type": "ok"})", "invalid parallel response"},
        {"not an object", "search", 200, "[]", "invalid parallel response"},
    });
}

}  // namespace
}  // namespace zevadev::connectors::parallel
