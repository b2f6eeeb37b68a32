/*
 * Times the BLAKE3 hash on buffers from 64 bytes to 1 MiB, then hashes 1 MiB buffers for half a
 * second and prints one throughput figure.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "zevadev/platform/blake3.hpp"

namespace {

using zevadev::platform::Bytes;

void BM_Blake3(benchmark::State& state) {
    Bytes input(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(zevadev::platform::blake3(input));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Key figure: throughput on 1 MiB inputs.
    Bytes input(1 << 20, 0x5a);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // The clock is read between hashes, so the last one always completes and is counted.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
        benchmark::DoNotOptimize(zevadev::platform::blake3(input));
        ++rounds;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // MB means 10^6 bytes here: 1,000 rounds in 0.5 s print as 2097 MB/s.
    std::printf("blake3 1 MiB throughput: %.0f MB/s\n", rounds * (1 << 20) / seconds / 1e6);
}
