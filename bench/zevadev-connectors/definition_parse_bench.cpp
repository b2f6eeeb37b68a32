// The validation pass over every carried definition text, as the first requests for them run it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "zevadev/connectors/carried.hpp"

namespace {

using zevadev::connectors::carried_definition_text;
using zevadev::connectors::carried_provider_ids;
using zevadev::connectors::parse_connector_definition;

// Times the parsing and validation of the carried connector definitions, first as a whole set and
// then for the longest text alone. Both benchmarks and the final pass in main take ids from the
// carried list, look up each text and hand it to the same parser. The pass in main runs after the
// benchmarks, so its printed figure comes from a process that has already parsed these texts.
void BM_parse_all_carried(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::string_view id : carried_provider_ids()) {
            const std::string_view text = *carried_definition_text(id);
            auto d = parse_connector_definition(text);
            if (!d) state.SkipWithError(std::string(id).c_str());
            benchmark::DoNotOptimize(d);
            bytes += text.size();
        }
    }
    // The sum runs over all iterations, as the library expects for a throughput: two passes over
    // 300 kB of text would report 600 kB.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["definitions"] = static_cast<double>(carried_provider_ids().size());
}
BENCHMARK(BM_parse_all_carried)->Unit(benchmark::kMillisecond);

void BM_parse_largest(benchmark::State& state) {
    // The search is done before timing and compares strictly, so of two equally long texts the
    // earlier one is kept.
    std::string_view largest_id;
    std::string_view largest;
    for (std::string_view id : carried_provider_ids())
        if (carried_definition_text(id)->size() > largest.size())
            largest = *carried_definition_text(id), largest_id = id;
    for (auto _ : state) benchmark::DoNotOptimize(parse_connector_definition(largest));
    state.SetLabel(std::string(largest_id) + ", " + std::to_string(largest.size()) + " bytes");
}
BENCHMARK(BM_parse_largest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Key figure: one pass over every carried text, cold process aside.
    const auto start = std::chrono::steady_clock::now();
    for (std::string_view id : carried_provider_ids())
        benchmark::DoNotOptimize(parse_connector_definition(*carried_definition_text(id)));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("all %zu carried definitions parsed once in %.2f ms\n",
                carried_provider_ids().size(), ms);
    return 0;
}
