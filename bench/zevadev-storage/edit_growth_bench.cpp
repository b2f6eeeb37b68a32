// What one cell edit costs on disk: tables of 1,000 and 100,000 records of about 230 bytes of
// cells each (one text cell of 200 characters and its key) in the encrypted store, each edit a cell write through update_cell (its commit and
// the kept version of the table from before it). Reported per edit: the growth of the database's
// used pages (page count less free pages, WAL checkpointed) and the sealed chunk bytes added;
// the time of an edit is the benchmark's own figure.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using bench::check;

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
}

std::int64_t integer(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
    check(sqlite3_step(st) == SQLITE_ROW, sql);
    const std::int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

std::int64_t used_bytes(sqlite3* db) {
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    return (integer(db, "PRAGMA page_count") - integer(db, "PRAGMA freelist_count")) *
           integer(db, "PRAGMA page_size");
}

void BM_CellEditGrowth(benchmark::State& state) {
    const auto rows = static_cast<std::int64_t>(state.range(0));
    fs::path dir = bench::fresh_bench_folder("zevadev-edit-growth-bench-" + std::to_string(rows));
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(bench::bench_workspace_file(dir), key.view());
    check(opened.has_value(), "open");
    storage::StoreHandle& store = *opened;
    auto table = storage::create_table(store, std::string("Bench"));
    check(table.has_value(), "create table");
    auto loaded = storage::load_table(store, *table);
    check(loaded.has_value() && loaded->has_value(), "load table");
    const std::string field = (*loaded)->fields.at(0).id;
    sqlite3* db = store.connection();
    // Imported as a user's import is, so the search index holds the rows an edit updates.
    storage::ImportRequest request{*table, {}, {}};
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string text = "name " + std::to_string(i) + " ";
        while (text.size() < 200) text += "and a typical cell " + std::to_string(i % 97) + " ";
        request.records.push_back(storage::NewRecord{
            "record_" + std::to_string(1000000 + i), *table, {{field, model::CellValue::text(text)}}});
    }
    storage::CommitScope scope;
    scope.table_ids = {*table};
    scope.job_id = "job_bench";
    storage::CommitSummary summary;
    summary.rows_added = request.records.size();
    auto commit = storage::prepare_desktop_commit(store, false, "Import",
                                                  storage::CommitKind::import_applied, scope,
                                                  summary, false);
    check(commit.has_value(), "import commit");
    auto imported =
        storage::import_rows(store, store.workspace_id(), request, *commit, std::nullopt, {}, true);
    if (!imported) std::fprintf(stderr, "%s\n", imported.error().debug().c_str());
    check(imported.has_value(), "import");
    while (storage::drain_search_backlog(store, storage::kSearchBacklogBatchRows).value_or(0) > 0) {
    }
    const std::int64_t cells_bytes =
        integer(db, "SELECT sum(length(CAST(fields AS BLOB))) FROM local_record_data");
    // The first edit keeps the whole table once; what follows is what each later edit adds.
    auto edit = [&](std::int64_t round) {
        auto done = storage::update_cell(
            store, "record_" + std::to_string(1000000 + (round * 7919) % rows), field,
            model::CellInput::text_value("edit " + std::to_string(round)));
        if (!done) std::fprintf(stderr, "%s\n", done.error().debug().c_str());
        check(done.has_value(), "update cell");
    };
    edit(0);
    const std::int64_t bytes_before = used_bytes(db);
    const std::int64_t chunks_before =
        integer(db, "SELECT coalesce(sum(length(ciphertext)), 0) FROM vc_snapshot_chunks");
    std::int64_t round = 0;
    for (auto _ : state) edit(++round);
    const std::int64_t grown = used_bytes(db) - bytes_before;
    const std::int64_t chunks =
        integer(db, "SELECT coalesce(sum(length(ciphertext)), 0) FROM vc_snapshot_chunks") -
        chunks_before;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["cells_KB"] = static_cast<double>(cells_bytes) / 1024.0;
    state.counters["grown_KB_per_edit"] =
        static_cast<double>(grown) / 1024.0 / static_cast<double>(round);
    state.counters["chunk_KB_per_edit"] =
        static_cast<double>(chunks) / 1024.0 / static_cast<double>(round);
    fs::remove_all(dir);
}
BENCHMARK(BM_CellEditGrowth)
    ->ArgNames({"rows"})
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
