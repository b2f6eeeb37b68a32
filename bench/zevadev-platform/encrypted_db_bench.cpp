// The encrypted layer against plain SQLite on the same workload in the same run: 100,000 rows
// inserted in one transaction, a full scan, then 10,000 point reads. The last line is the ratio
// of encrypted to plain time.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zevadev/platform/sqlite_crypto.hpp"

namespace {

namespace fs = std::filesystem;
using zevadev::platform::ByteView;

constexpr int kRows = 100000;
constexpr int kPointReads = 10000;

// Time and count of all runs of one variant. They are kept outside the benchmark function because
// the library may call it several times, and main needs the average over all calls.
struct Totals {
    double seconds = 0;
    long runs = 0;
};
std::array<Totals, 2> g_totals;  // [0] plain, [1] encrypted

// Accepts the three codes that mean success, since a step returns SQLITE_ROW or SQLITE_DONE and
// not SQLITE_OK. Anything else ends the process, so no timing is printed for a workload that
// failed halfway.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// The same statements for both variants. It expects an empty cells table, because the inserted ids
// always start at 0.
void workload(sqlite3* db) {
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO cells(id, body, amount) VALUES(?1, ?2, ?3)", -1,
                             &insert, nullptr),
          db, "prepare insert");
    std::string body;
    for (int i = 0; i < kRows; ++i) {
        body = "cell text of record " + std::to_string(i) + " with a few more words";
        sqlite3_bind_int(insert, 1, i);
        // The text is bound without a copy, so body must stay unchanged until the step is done. It
        // is rewritten only in the next round, after the reset.
        sqlite3_bind_text(insert, 2, body.c_str(), int(body.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, i * 0.5);
        check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");

    sqlite3_stmt* scan = nullptr;
    // Summing the length of every body makes SQLite read all the texts and not just count rows.
    check(sqlite3_prepare_v2(db, "SELECT sum(length(body)), sum(amount) FROM cells", -1, &scan,
                             nullptr),
          db, "prepare scan");
    check(sqlite3_step(scan), db, "scan");
    benchmark::DoNotOptimize(sqlite3_column_int64(scan, 0));
    sqlite3_finalize(scan);

    sqlite3_stmt* point = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT body FROM cells WHERE id = ?1", -1, &point, nullptr), db,
          "prepare point");
    unsigned seed = 12345;
    for (int i = 0; i < kPointReads; ++i) {
        // A fixed seed and wrapping unsigned arithmetic give both variants the same sequence of
        // ids. The remainder stays between 0 and 99,999, so each id exists, though some may come
        // up twice.
        seed = seed * 1103515245u + 12345u;
        sqlite3_bind_int(point, 1, int(seed % kRows));
        check(sqlite3_step(point), db, "point read");
        benchmark::DoNotOptimize(sqlite3_column_text(point, 0));
        // The reset comes after the column is read, because it invalidates the text pointer.
        sqlite3_reset(point);
    }
    sqlite3_finalize(point);
}

void BM_Workload(benchmark::State& state) {
    const bool encrypted = state.range(0) == 1;
    // mkdtemp replaces the six X characters in place, so the path is held in a string that can be
    // modified.
    std::string pattern = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    std::array<std::uint8_t, 32> key{};
    // A fixed key with values reduced to one byte: i = 20 gives 261, stored as 5.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 13 + 1);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new file for each iteration, since the table is created and filled from scratch each
        // time.
        fs::path path = dir / ("db-" + std::to_string(n++) + ".sqlite3");
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(path.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              encrypted ? zevadev::platform::kEncryptedVfsName : "unix"),
              db, "open");
        if (encrypted && !zevadev::platform::key_database(db, "main", ByteView(key))) {
            std::fprintf(stderr, "keying failed\n");
            std::exit(1);
        }
        // The store's settings: WAL, full sync, a 64 MB cache, temporaries in memory.
        exec(db,
             "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
             "PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY;"
             "CREATE TABLE cells(id INTEGER PRIMARY KEY, body TEXT NOT NULL, amount REAL)");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        workload(db);
        // Close (and so checkpoint) inside the timing: the WAL's pages reach the database file.
        sqlite3_close(db);
        // The flag serves as the index, 0 for plain and 1 for encrypted. Opening, keying and table
        // creation lie before the start time and are not included.
        g_totals[encrypted].seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_totals[encrypted].runs += 1;
    }
    // Removes all databases of this call at once, after the last one is closed.
    fs::remove_all(dir);
    // Counts the inserted rows only. The scan and the point reads are in the time but not in the
    // item count.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Workload)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // The encrypted variant opens its database by VFS name, so the VFS must be registered before
    // the benchmarks run.
    if (!zevadev::platform::register_encrypted_vfs(false)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter on the command line can leave one variant without runs. The averages would then
    // divide by zero, so no ratio is printed.
    if (g_totals[0].runs == 0 || g_totals[1].runs == 0) return 0;
    double plain = g_totals[0].seconds / double(g_totals[0].runs);
    double encrypted = g_totals[1].seconds / double(g_totals[1].runs);
    std::printf("plain %.1f ms, encrypted %.1f ms per run\n", plain * 1e3, encrypted * 1e3);
    // Averages of 400 ms plain and 500 ms encrypted print as 1.25.
    std::printf("encrypted/plain time ratio: %.2f\n", encrypted / plain);
    return 0;
}
