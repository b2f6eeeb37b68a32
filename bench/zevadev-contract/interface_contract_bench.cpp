// The contract form of a full dashboard definition as agents receive it (every page's blocks
// written and converted to camelCase), and the schema documents the tool catalog asks for.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "../zevadev-query/interface_bench_fixture.hpp"
#include "zevadev/contract/interface.hpp"
#include "zevadev/contract/interface_schema.hpp"

namespace {

using namespace zevadev;
namespace json = platform::json;

// Times the conversion of a dashboard's pages to contract JSON and the building of two schema
// documents. The dashboard is built once at program start and only read afterwards, so the page
// benchmark and the size count in main work on the same pages. For each page, the blocks are
// written into an object first and its keys are converted in place second.
const query::Interface kInterface = bench::make_interface();

void BM_ContractPages(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& page : kInterface.pages) {
            // A new object for each page, because writing adds a member to it and the key
            // conversion then changes it in place.
            json::Value out = json::Value::object();
            auto ok = contract::write_blocks_member(out, page.blocks);
            benchmark::DoNotOptimize(ok);
            contract::camel_case_keys(out);
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(BM_ContractPages)->Unit(benchmark::kMicrosecond);

void BM_StoredInterfaceSchema(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(contract::interface_component_schema("StoredInterface"));
}
BENCHMARK(BM_StoredInterfaceSchema)->Unit(benchmark::kMicrosecond);

void BM_AddBlockSchema(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(contract::add_block_input_schema());
}
BENCHMARK(BM_AddBlockSchema)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::size_t bytes = 0;
    for (const auto& page : kInterface.pages) {
        json::Value out = json::Value::object();
        (void)contract::write_blocks_member(out, page.blocks);
        bytes += json::to_compact(out).size();
    }
    // The 8 and 24 are fixed text, not counted from the pages, so they must be kept in step with
    // bench::make_interface.
    std::printf("contract blocks of 8 pages x 24 blocks: %zu bytes of compact text\n", bytes);
    return 0;
}
