// Reading and writing speed of the JSON module on a 10 MB document of mixed records.

#include "zevadev/platform/json.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace json = zevadev::platform::json;

namespace {

// Records like the store's: ids, names with non-ASCII text and escapes, exact decimals, large
// integers, booleans, nulls, nested arrays and objects.
const std::string& document() {
    // The lambda runs on the first call and its result is kept for the whole process, so the
    // benchmarks and main share one text. Each caller fetches it before its timing starts, which
    // keeps the building out of the figures.
    static const std::string text = [] {
        std::string t = "[";
        // The size is tested before each record, so the text passes 10,485,760 bytes by at most
        // about one record.
        for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) {
            if (i) t += ",\n";
            const std::string n = std::to_string(i);
            t += "{\"id\":\"rec_" + n + "\",\"name\":\"Person " + n +
                 " Z\xC3\xBCrich \\\"q\\\"\",\"score\":" + n + ".50,\"big\":9007199254740" + n +
                 ",\"ratio\":1.5e-7,\"active\":" + (i % 2 ? "true" : "false") +
                 ",\"note\":null,\"tags\":[\"a\",\"b\",\"\\u00e9t\\u00e9\"],"
                 "\"address\":{\"city\":\"Gen\xC3\xA8ve\",\"zip\":" +
                 std::to_string(1200 + i % 100) + ",\"lines\":[\"1 rue\",\"\"]},\"text\":\"" +
                 "line one\\nline two\\ttabbed and some longer free text to copy\"}";
        }
        t += "]";
        return t;
    }();
    return text;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    // The rate counts input bytes, once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    // Parsing here stays outside the timed loop. The result is dereferenced without a test, so the
    // document has to remain valid JSON.
    const json::Value v = *json::parse(document());
    std::string out;
    for (auto _ : state) {
        // Clearing normally keeps the capacity, so later iterations measure writing more than
        // growing the buffer.
        out.clear();
        json::write_compact(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    // After the loop, out still holds the last text. Its size stands for every iteration because v
    // is const.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
    const json::Value v = *json::parse(document());
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::write_pretty(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate is over the pretty text's own size, so it is not on the same byte count as the
    // compact figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_ParseAndWrite(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = json::parse(text);
        std::string out = json::to_compact(*v);
        benchmark::DoNotOptimize(out.data());
    }
    // The input size is counted once, although each iteration both reads and writes the document.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The key figure: one read and one compact write of the whole document, best of five.
    const std::string& text = document();
    // A start value far above any real round, so the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto v = json::parse(text);
        std::string out = json::to_compact(*v);
        benchmark::DoNotOptimize(out.data());
        // The clock is read while v and out are still alive, so freeing them is not part of the
        // measured time.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    // These are decimal megabytes: 10,485,760 bytes print as 10.5 MB.
    std::printf("json parse+write of %.1f MB: %.0f MB/s\n", text.size() / 1e6,
                text.size() / 1e6 / best);
    return 0;
}
