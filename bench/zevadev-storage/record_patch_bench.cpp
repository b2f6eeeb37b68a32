// apply_record_patches in the encrypted store at 1,000 and 10,000 cells (records of 4 text
// fields), each call in its own transaction: every cell given a new text ("changed": its old
// full-text entry withdrawn and the new one added), or every cell patched with the text it
// holds ("unchanged": no full-text row and no record row written; the unit tests check that).
// The last line is the time of a 10,000-cell changed patch.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;

constexpr int kFields = 4;
double g_last_ms = 0;

using bench::check;

void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
}

// [record id, merge patch] pairs that give every field of every record the text of `round`.
std::string patches(int records, int round) {
    std::string out = "[";
    for (int i = 0; i < records; ++i) {
        if (i) out += ",";
        out += "[\"record_" + std::to_string(i) + "\",\"{";
        for (int f = 0; f < kFields; ++f) {
            if (f) out += ",";
            out += "\\\"f" + std::to_string(f) + "\\\":\\\"round " + std::to_string(round) +
                   " cell " + std::to_string(i * kFields + f) + " pasted text\\\"";
        }
        out += "}\"]";
    }
    return out + "]";
}

void BM_PatchRecords(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    const bool changed = state.range(1) != 0;
    const int records = cells / kFields;
    fs::path dir = bench::fresh_bench_folder("zevadev-record-patch-bench");
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        bench::bench_workspace_file(dir), key.view());
    check(opened.has_value(), "open");
    storage::StoreHandle& store = *opened;
    auto table = storage::create_table(store, std::string("Bench"));
    check(table.has_value(), "create table");
    sqlite3* db = store.connection();
    std::vector<std::string> fields;
    for (int f = 0; f < kFields; ++f) fields.push_back("f" + std::to_string(f));

    exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < records; ++i) {
        check(storage::insert_record(db, "record_" + std::to_string(i), *table, i, 1, true)
                  .has_value(),
              "insert");
    }
    check(storage::apply_record_patches(db, *table, fields, 1, patches(records, 0)).has_value(),
          "fill");
    exec(db, "COMMIT");

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = patches(records, changed ? ++round : round);
        state.ResumeTiming();
        exec(db, "BEGIN IMMEDIATE");
        check(storage::apply_record_patches(db, *table, fields, 2 + round, text).has_value(),
              "patch");
        exec(db, "COMMIT");
    }
    state.counters["cells"] = cells;
    fs::remove_all(dir);
}
BENCHMARK(BM_PatchRecords)
    ->ArgNames({"cells", "changed"})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

class LastLine : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) g_last_ms = run.GetAdjustedRealTime();
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("changed patch of 10,000 cells: %.0f ms\n", g_last_ms);
    return 0;
}
