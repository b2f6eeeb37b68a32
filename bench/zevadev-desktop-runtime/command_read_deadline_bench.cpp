// Cost of the read deadline's progress handler: one scan of two million generated rows on an
// in-memory store, unguarded and under the 8-second deadline. Prints the guarded/plain ratio.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <expected>

#include "zevadev/desktop_runtime/command/read_deadline.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace {

using zevadev::model::StorageError;
using zevadev::storage::StoreHandle;

// Compares one long SQLite query run plainly with the same query run under the read deadline. Both
// go through the same scan function and the same in-memory connection, so the deadline wrapper is
// the difference between them. The registered benchmarks report the usual times; main then
// measures both again in thread CPU time and prints the ratio.
constexpr const char* kScan =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
    "SELECT sum(i % 7) FROM n";

std::expected<std::int64_t, StorageError> scan(const StoreHandle& store) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(store.connection(), kScan, -1, &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(StorageError::storage_failed());
    }
    // A finished scan gives one row, with the sum 5,999,997. The value is read before finalize
    // frees the row, and is returned only if the step did give a row; an interrupted query ends in
    // the error instead.
    const int rc = sqlite3_step(stmt);
    const std::int64_t value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return std::unexpected(StorageError::storage_failed(rc));
    return value;
}

StoreHandle& store() {
    static StoreHandle handle = zevadev::storage::open_in_memory_store().value();
    return handle;
}

double g_plain_ns = 0;
double g_guarded_ns = 0;

void BM_ScanPlain(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scan(store()));
}

void BM_ScanUnderDeadline(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(zevadev::desktop_runtime::read_with_deadline(store(), scan));
    }
}

// Thread CPU time, so that other load on the machine does not move the ratio.
double thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Keeps the smallest of the rounds, as the one least disturbed: 12, 9 and 10 ms give 9 ms. The
// start value is larger than any real reading, so the first round replaces it. The work must stay
// on the calling thread, whose CPU time is the only one counted.
double time_of(void (*once)(), int rounds) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double start = thread_cpu_ns();
        once();
        const double ns = thread_cpu_ns() - start;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

BENCHMARK(BM_ScanPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanUnderDeadline)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_plain_ns = time_of([] { (void)scan(store()); }, 5);
    g_guarded_ns =
        time_of([] { (void)zevadev::desktop_runtime::read_with_deadline(store(), scan); }, 5);
    // A ratio of 1.020 means the deadline adds 2 percent of CPU time.
    std::printf("guarded/plain CPU time ratio (best of 5): %.3f\n", g_guarded_ns / g_plain_ns);
    benchmark::Shutdown();
    return 0;
}
