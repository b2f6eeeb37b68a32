// The kept version that a significant edit prepares: one encrypted, content-addressed snapshot
// of a table of 10,000 and 100,000 records with five text cells each, read, chunked, hashed and
// sealed before the edit's transaction. The last line is the time per snapshot of the
// 100,000-record table.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/version_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;

double g_last_ms = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
}

void BM_PrepareSnapshot(benchmark::State& state) {
    const auto rows = static_cast<std::int64_t>(state.range(0));
    fs::path dir = fs::temp_directory_path() / ("zevadev-snapshot-bench-" + std::to_string(rows));
    fs::remove_all(dir);
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
    check(opened.has_value(), "open");
    storage::StoreHandle& store = *opened;
    auto table = storage::create_table(store, std::string("Bench"));
    check(table.has_value(), "create table");
    sqlite3* db = store.connection();
    exec(db, "BEGIN IMMEDIATE");
    // Cells are written without their search rows: the snapshot does not read them.
    auto owner = storage::SearchWriteOwner::take(db);
    check(owner.has_value(), "search owner");
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string id = "record_" + std::to_string(i);
        check(storage::insert_record(db, id, *table, i, 1, true).has_value(), "insert");
        std::string cells = "{";
        for (int f = 0; f < 5; ++f) {
            if (f) cells += ",";
            cells += "\"f" + std::to_string(f) + "\":\"value " + std::to_string(i * 7 + f) +
                     " of a typical cell\"";
        }
        cells += "}";
        exec(db, "UPDATE local_record_data SET fields = json('" + cells + "') WHERE record_id = '" +
                     id + "'");
    }
    check(owner->release().has_value(), "release");
    exec(db, "COMMIT");
    for (auto _ : state) {
        auto snapshot = storage::prepare_table_snapshot(store, *table, "desktop_bench", "snap_b");
        check(snapshot.has_value() && snapshot->has_value(), "snapshot");
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["rows"] = static_cast<double>(rows);
    fs::remove_all(dir);
}
BENCHMARK(BM_PrepareSnapshot)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

class LastLine : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.counters.at("rows").value == 100000) g_last_ms = run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("snapshot of 100,000 records: %.0f ms\n", g_last_ms);
    return 0;
}
