// One call through an integration on recorded answers: build_request plus map_method_answer per
// provider, the paging step over a page of 500 items, and the registry lookups.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/connectors/registry.hpp"

namespace {

namespace json = zevadev::platform::json;
using zevadev::connectors::build_integration_registry;
using zevadev::connector_kit::registered_integration;
namespace kit = zevadev::connector_kit;

// Times the work an integration does around a provider call, without a network: building the
// request and mapping a recorded answer, finding the next page, and looking up or building the
// registry. Each recorded call pairs a provider and method with input and answer as JSON text,
// which is parsed before the timed loop so that only the integration's own work is measured. The
// provider pack must be started before any lookup, and main does that before running the
// benchmarks.
struct Call {
    const char* provider;
    const char* method;
    std::string input;
    std::string answer;
};

// Gives a JSON array of n results whose snippets are each the given number of characters. The
// comma goes before every item but the first, so n = 0 yields a valid empty array. With 10 items
// and 3,000 characters, as used below, the text is about 30 KB.
std::string organic(int n, std::size_t snippet) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += std::string(i ? "," : "") + R"({"title": "t", "link": "https://a.com", "snippet": ")" +
               std::string(snippet, 's') + "\"}";
    return out + "]";
}

// A people search of about 8 KB of filters.
std::string blitz_input() {
    std::string titles;
    for (int i = 0; i < 50; ++i) titles += std::string(i ? "," : "") + "\"Head of growth " + std::to_string(i) + "\"";
    std::string cities;
    for (int i = 0; i < 50; ++i) cities += std::string(i ? "," : "") + "\"City number " + std::to_string(i) + "\"";
    std::string keywords;
    for (int i = 0; i < 50; ++i) keywords += std::string(i ? "," : "") + "\"keyword " + std::to_string(i) + " of a long list\"";
    // The three lists hold quoted, comma-separated items without brackets; the literals here
    // supply the brackets and the nesting around them.
    return R"({"people": {"job_title": {"include": [)" + titles + R"(]}, "location": {"city": {"include": [)" +
           cities + R"(]}}}, "company": {"keywords": {"include": [)" + keywords +
           R"(]}, "employee_count": {"min": 50, "max": 500}}, "max_results": 50})";
}

// The position in this list is the benchmark argument, so inserting an entry shifts the numbers of
// those after it. Answer sizes differ on purpose of scale: the exa page carries 60 KiB of text and
// the openai answer 1 MiB, while others are a few dozen bytes.
std::vector<Call> calls() {
    return {
        {"exa", "contents", R"({"url": "acme.com", "maxCharacters": 50000})",
         R"({"results": [{"url": "https://acme.com", "title": "Acme", "text": ")" +
             std::string(60 * 1024, 'x') + R"("}]})"},
        {"serper", "search_row", R"({"q": "coffee shops"})",
         R"({"searchParameters": {"page": 1}, "organic": )" + organic(10, 3000) + "}"},
        {"emailbison", "lead_create",
         R"({"instance_url": "https://acme.example.com", "email": "a@b.io", "first_name": "Ann", "custom_variables.tier": "gold"})",
         R"({"data": {"id": 7, "email": "a@b.io", "first_name": "Ann"}})"},
        {"icypeas", "email_finder", R"({"firstname": "Ann", "lastname": "Lee", "domain_or_company": "acme.com"})",
         R"({"success": true, "status": "FOUND", "emails": [{"email": "ann@acme.com", "certainty": "sure"}]})"},
        {"prospeo", "enrich_person", R"({"first_name": "Ann", "last_name": "Lee", "company_website": "acme.com"})",
         R"({"error": false, "person": {"full_name": "Ann Lee", "email": {"email": "ann@acme.com"}}})"},
        {"leadmagic", "email_finder", R"({"first_name": "Ann", "last_name": "Lee", "domain": "acme.com"})",
         R"({"email": "ann@acme.com", "status": "valid"})"},
        {"datagma", "enrich_person", R"({"data": "Acme", "full_name": "Ann Lee"})",
         R"({"name": "Ann Lee", "company": {"basic": {"name": "Acme"}}})"},
        {"openai", "generate", R"({"model": "gpt-5-mini", "input": "Summarise the page."})",
         R"({"status": "completed", "model": "gpt-5-mini-2025-08-07", "output": [{"type": "message", "content": [{"type": "output_text", "text": ")" +
             std::string(1024 * 1024, 'w') +
             R"("}]}], "usage": {"input_tokens": 1000, "output_tokens": 500}})"},
        {"blitz", "find_people", blitz_input(), R"({"results": [], "cursor": null})"},
    };
}

void BM_build_and_map(benchmark::State& state) {
    const auto all = calls();
    // A reference into the local list, which must therefore outlive the loop and the label built
    // after it.
    const Call& call = all[static_cast<std::size_t>(state.range(0))];
    const auto integration = registered_integration(call.provider);
    const json::Value input = *json::parse(call.input);
    const json::Value answer = *json::parse(call.answer);
    for (auto _ : state) {
        auto request = integration->build_request(call.method, input);
        // The answer is mapped as a reply with status 200, together with the same input that built
        // the request. Either step failing marks the run as an error under the provider's name.
        auto mapped = integration->map_method_answer(call.method, 200, answer, input);
        if (!request || !mapped) state.SkipWithError(call.provider);
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(mapped);
    }
    state.SetLabel(std::string(call.provider) + " " + call.method + ", answer " +
                   std::to_string(call.answer.size()) + " bytes");
}
// Both ends of the range are included, so 0 to 8 covers the nine entries of calls(). A tenth entry
// would need the upper end raised to 9 to be measured.
BENCHMARK(BM_build_and_map)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

void BM_next_page_of_500(benchmark::State& state) {
    const auto leadocean = registered_integration("leadocean");
    // The text stays open after the cursor and the start of the data array; the closing brackets
    // are added at the parse, once the 500 items are in.
    std::string text = R"({"meta": {"nextCursor": "c2"}, "data": [)";
    for (int i = 0; i < 500; ++i) text += std::string(i ? "," : "") + R"({"id": 1, "name": "x"})";
    const json::Value answer = *json::parse(text + "]}");
    for (auto _ : state)
        benchmark::DoNotOptimize(leadocean->next_page_token(kit::PaginationKind::cursor,
                                                            kit::CursorToken{"c1"}, answer));
}
BENCHMARK(BM_next_page_of_500)->Unit(benchmark::kMicrosecond);

void BM_registered_integration(benchmark::State& state) {
    // One lookup of another provider runs untimed, so set-up done by a first lookup stays out of
    // the nanosecond figure.
    benchmark::DoNotOptimize(registered_integration("adyntel"));
    for (auto _ : state) benchmark::DoNotOptimize(registered_integration("smartlead"));
}
BENCHMARK(BM_registered_integration)->Unit(benchmark::kNanosecond);

void BM_whole_registry(benchmark::State& state) {
    // Each iteration builds a fresh registry and destroys it, so the time includes both.
    for (auto _ : state) benchmark::DoNotOptimize(build_integration_registry());
}
BENCHMARK(BM_whole_registry)->Unit(benchmark::kMicrosecond);

void BM_whole_integration_list(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zevadev::connectors::registered_integrations());
}
BENCHMARK(BM_whole_integration_list)->Unit(benchmark::kMicrosecond);

}  // namespace

// Returns 1 without running a benchmark if the pack does not start, since the lookups depend on
// it.
int main(int argc, char** argv) {
    // Lookups answer from the pack in force, as after the program's start-up.
    if (!zevadev::connectors::start_provider_pack()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
