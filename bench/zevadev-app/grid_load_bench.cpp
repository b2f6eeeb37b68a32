// Opening a table of 100,000 and of 1,000,000 records in the grid: the time from the start of
// the load to the first visible page held in the page cache, and the fetch time of one page at
// the first row, the middle and the last page (which must not grow with depth).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "../../zevadev-app/tests/shell/table/grid_test_store.hpp"
#include "shell/table/grid_page_fetch.hpp"
#include "shell/table/row_page_cache.hpp"
#include "shell/table/table_load.hpp"

namespace {

using namespace zevadev::app;

// One store per size, made on first use and kept for the run.
testing::GridTestStore& shared_store(std::size_t records) {
    static std::map<std::size_t, std::unique_ptr<testing::GridTestStore>> stores;
    // Indexing with a new size inserts a null pointer, which marks a store not built yet. The
    // reference lets the assignment below fill that same map entry.
    auto& store = stores[records];
    if (!store) {
        auto made = testing::make_grid_test_store(records);
        if (!made) {
            std::fprintf(stderr, "fixture: %s\n", made.error().c_str());
            std::exit(1);
        }
        store = std::move(*made);
    }
    return *store;
}

// Mean microseconds per fetch, written by BM_PageFetch and read by main once all the benchmarks
// have run.
std::map<std::pair<std::size_t, std::size_t>, double> g_fetch_us;  // (records, offset)

void BM_TimeToFirstPage(benchmark::State& state) {
    auto& s = shared_store(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto loaded = read_table_for_grid(s.workspace, *s.access, s.table.id);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        // A new cache in each iteration holds no pages, so the first window is requested and
        // fetched again every time, while the store itself is reused.
        RowPageCache cache;
        cache.reset_pages(loaded->grid.row_count);
        for (std::size_t start : cache.request_window(0, 40)) {
            GridPageRequest request{s.table.id, loaded->grid.fields, loaded->grid.filter,
                                    loaded->grid.sorts, start};
            // The writer's mutex is taken anew for each page and held through the fetch and the
            // hand-over to the cache.
            std::lock_guard lock(s.workspace.writer->mutex);
            auto rows = fetch_grid_page(s.store(), request);
            cache.apply_page_answer(cache.page_generation(), start, *rows);
        }
        benchmark::DoNotOptimize(cache.row_at(0));
    }
}
BENCHMARK(BM_TimeToFirstPage)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_PageFetch(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    auto& s = shared_store(records);
    const auto start = static_cast<std::size_t>(state.range(1));
    // The filter and sorts are left empty, so the offset is what differs between runs on the same
    // store.
    GridPageRequest request{s.table.id, s.table.fields, {}, {}, start};
    std::size_t rows = 0;
    // A clock of its own runs beside the library's timing, because main needs the mean as a plain
    // number for its ratio.
    const auto began = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    for (auto _ : state) {
        auto page = fetch_grid_page(s.store(), request);
        rows = page ? page->size() : 0;
        ++runs;
    }
    const auto spent =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the entry, so the last one stays.
    g_fetch_us[{records, start}] = spent / static_cast<double>(runs);
    state.counters["rows"] = static_cast<double>(rows);
}
// The deepest offsets must equal the record count minus 200, as main computes them: 100,000 gives
// 99,800. With another offset main would not find the entry.
BENCHMARK(BM_PageFetch)
    ->Args({100'000, 0})
    ->Args({100'000, 50'000})
    ->Args({100'000, 99'800})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 500'000})
    ->Args({1'000'000, 999'800})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (std::size_t records : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        const std::size_t middle = records / 2;
        const std::size_t last = records - 200;
        // A command-line filter can leave out either end of the ratio. contains() tests for that
        // without inserting a zero entry, which operator[] would do.
        if (!g_fetch_us.contains({records, 0}) || !g_fetch_us.contains({records, last})) continue;
        std::printf(
            "%zu records: page fetch deep/first ratio %.2f (offset 0: %.0f us, %zu: %.0f us, "
            "%zu: %.0f us)\n",
            records, g_fetch_us[{records, last}] / g_fetch_us[{records, 0}],
            g_fetch_us[{records, 0}], middle, g_fetch_us[{records, middle}], last,
            g_fetch_us[{records, last}]);
    }
    return 0;
}
