// The start-up connector step: the 24 carried definitions parsed and validated from their texts
// and the built-in provider pack built over them (each iteration parses anew; the program does
// it once).

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "zevadev/connectors/carried.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace {

using namespace zevadev::connectors;

void BM_startup_connector_step(benchmark::State& state) {
    for (auto _ : state) {
        std::map<std::string, ConnectorDefinition, std::less<>> parsed;
        for (std::string_view id : accessor_order())
            if (auto d = parse_connector_definition(*carried_definition_text(id)))
                parsed.emplace(std::string(id), std::move(*d));
        if (parsed.size() != 24) state.SkipWithError("a carried definition failed");
        const ProviderPack pack = build_provider_pack([&](std::string_view id) {
            const auto at = parsed.find(id);
            return at == parsed.end() ? nullptr : &at->second;
        });
        benchmark::DoNotOptimize(pack);
    }
}
BENCHMARK(BM_startup_connector_step)->Unit(benchmark::kMillisecond);

void BM_pack_from_parsed_definitions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build_provider_pack());
}
BENCHMARK(BM_pack_from_parsed_definitions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
