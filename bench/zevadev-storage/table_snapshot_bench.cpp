// The kept version that an edit prepares: one encrypted, content-addressed snapshot of a table
// of 10,000 and 100,000 records with five text cells each, before the edit's transaction. Read
// whole (no earlier snapshot of the table in memory), and after one cell edit since the previous
// snapshot (the chunks of unchanged records are reused). The last line is the time of the
// snapshot after one edit of the 100,000-record table, and its ratio to a whole read.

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

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;

double g_whole_ms = 0;
double g_edit_ms = 0;

using bench::check;

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
}

void BM_PrepareSnapshot(benchmark::State& state) {
    const auto rows = static_cast<std::int64_t>(state.range(0));
    fs::path dir = bench::fresh_bench_folder("zevadev-snapshot-bench-" + std::to_string(rows));
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        bench::bench_workspace_file(dir), key.view());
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
    const bool after_edit = state.range(1) != 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (after_edit) {
            // One cell of a record in the middle, changed as a cell write does.
            check(storage::prepare_table_snapshot(store, *table, "desktop_bench", "snap_b")
                      .has_value(),
                  "snapshot before the edit");
            auto edit = storage::SearchWriteOwner::take(db);
            check(edit.has_value(), "search owner");
            exec(db, "UPDATE local_record_data SET fields = json_set(fields, '$.f0', 'edit " +
                         std::to_string(++round) + "') WHERE record_id = 'record_" +
                         std::to_string(rows / 2) + "'");
            check(edit->release().has_value(), "release");
        } else {
            storage::forget_reusable_snapshot_chunks();
        }
        state.ResumeTiming();
        auto snapshot = storage::prepare_table_snapshot(store, *table, "desktop_bench", "snap_b");
        check(snapshot.has_value() && snapshot->has_value(), "snapshot");
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["after_edit"] = after_edit ? 1 : 0;
    storage::forget_reusable_snapshot_chunks();
    fs::remove_all(dir);
}
BENCHMARK(BM_PrepareSnapshot)
    ->ArgNames({"rows", "after_edit"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

class LastLine : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.counters.at("rows").value != 100000) continue;
            (run.counters.at("after_edit").value != 0 ? g_edit_ms : g_whole_ms) =
                run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "snapshot of 100,000 records after one edit: %.1f ms (whole read %.0f ms, ratio "
        "%.3f)\n",
        g_edit_ms, g_whole_ms, g_whole_ms > 0 ? g_edit_ms / g_whole_ms : 0.0);
    return 0;
}
