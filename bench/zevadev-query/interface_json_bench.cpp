// Reading and writing a full dashboard definition (interface_bench_fixture.hpp). Prints the
// definition's size last.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "interface_bench_fixture.hpp"

namespace {

using namespace zevadev::bench;

const Interface kInterface = make_interface();
// Has to stay below kInterface: globals in one source file are initialised in the order they are
// defined. Both are ready before main, outside any timing.
const std::string kText = write_interface_text(kInterface).value();

void BM_ReadText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_interface_text(kText));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMicrosecond);

void BM_WriteText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_interface_text(kInterface));
}
BENCHMARK(BM_WriteText)->Unit(benchmark::kMicrosecond);

void BM_ValueRoundTrip(benchmark::State& state) {
    // The tree is made once, so the loop goes from value to Interface and back to a value without
    // touching JSON text.
    const json::Value tree = write_interface_value(kInterface).value();
    for (auto _ : state) {
        auto read = read_interface_value(tree);
        benchmark::DoNotOptimize(write_interface_value(*read));
    }
}
BENCHMARK(BM_ValueRoundTrip)->Unit(benchmark::kMicrosecond);

// One iteration is 200 reads of the same text, so the reported time covers 200 definitions, not
// one.
void BM_FullHub(benchmark::State& state) {
    for (auto _ : state)
        for (int n = 0; n < 200; ++n) benchmark::DoNotOptimize(read_interface_text(kText));
}
BENCHMARK(BM_FullHub)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("definition: 8 pages x 24 blocks, %zu bytes of compact text\n", kText.size());
    return 0;
}
