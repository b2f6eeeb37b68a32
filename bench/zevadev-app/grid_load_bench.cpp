// Opening a table of 100,000 records in the grid: the time from the start of the load to the
// first visible page held in the page cache, and the fetch time of one page at offsets 0,
// 50,000 and 99,800 (which must not grow with depth).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "../../zevadev-app/tests/shell/table/grid_test_store.hpp"
#include "shell/table/grid_page_fetch.hpp"
#include "shell/table/row_page_cache.hpp"
#include "shell/table/table_load.hpp"

namespace {

using namespace zevadev::app;

constexpr std::size_t kRecords = 100'000;

testing::GridTestStore& shared_store() {
    static auto store = [] {
        auto made = testing::make_grid_test_store(kRecords);
        if (!made) {
            std::fprintf(stderr, "fixture: %s\n", made.error().c_str());
            std::exit(1);
        }
        return std::move(*made);
    }();
    return *store;
}

std::map<std::size_t, double> g_fetch_us;

void BM_TimeToFirstPage(benchmark::State& state) {
    auto& s = shared_store();
    for (auto _ : state) {
        auto loaded = read_table_for_grid(s.workspace, *s.access, s.table.id);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        RowPageCache cache;
        cache.reset_pages(loaded->grid.row_count);
        for (std::size_t start : cache.request_window(0, 40)) {
            GridPageRequest request{s.table.id, loaded->grid.fields, loaded->grid.filter,
                                    loaded->grid.sorts, start};
            std::lock_guard lock(s.workspace.writer->mutex);
            auto rows = fetch_grid_page(s.store(), request);
            cache.apply_page_answer(cache.page_generation(), start, *rows);
        }
        benchmark::DoNotOptimize(cache.row_at(0));
    }
}
BENCHMARK(BM_TimeToFirstPage)->Unit(benchmark::kMillisecond);

void BM_PageFetch(benchmark::State& state) {
    auto& s = shared_store();
    const auto start = static_cast<std::size_t>(state.range(0));
    GridPageRequest request{s.table.id, s.table.fields, {}, {}, start};
    std::size_t rows = 0;
    const auto began = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    for (auto _ : state) {
        auto page = fetch_grid_page(s.store(), request);
        rows = page ? page->size() : 0;
        ++runs;
    }
    const auto spent =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
    g_fetch_us[start] = spent / static_cast<double>(runs);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PageFetch)->Arg(0)->Arg(50'000)->Arg(99'800)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_fetch_us.contains(0) && g_fetch_us.contains(99'800)) {
        std::printf(
            "page fetch deep/first ratio %.2f (offset 0: %.0f us, 50,000: %.0f us, "
            "99,800: %.0f us)\n",
            g_fetch_us[99'800] / g_fetch_us[0], g_fetch_us[0], g_fetch_us[50'000],
            g_fetch_us[99'800]);
    }
    return 0;
}
