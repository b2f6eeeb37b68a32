// Going back to a kept version of a table of 100,000 records (`ZEVADEV_BENCH_ROWS` sets another
// count) with one text cell each, in the encrypted store: the restore to the version right after
// a cell edit, and the undo of that edit with a later edit to merge. Each is one whole call:
// the checks, both versions read from their snapshots, the live table and the write.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/restore.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/version_store.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;

using bench::check;

// An unset variable gives 100,000. A set one is taken as `atoll` reads it, so "5000" gives 5,000
// rows.
std::int64_t row_count() {
    const char* env = std::getenv("ZEVADEV_BENCH_ROWS");
    return env ? std::atoll(env) : 100000;
}

// The setup before the loop builds one store per run. The argument picks the call to measure: 0
// restores the table to the target version, 1 undoes the target's edit.
void BM_GoBack(benchmark::State& state) {
    const bool undo = state.range(0) != 0;
    const std::int64_t rows = row_count();
    // The flag is part of the folder name, so the two runs get folders ending in 0 and 1 and never
    // share a store.
    fs::path dir = bench::fresh_bench_folder("zevadev-restore-bench-" + std::to_string(undo));
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        bench::bench_workspace_file(dir), key.view());
    check(opened.has_value(), "open");
    storage::StoreHandle& store = *opened;
    auto table_id = storage::create_table(store, std::string("Bench"));
    check(table_id.has_value(), "create table");
    auto table = storage::load_table(store, *table_id);
    check(table.has_value() && table->has_value(), "load table");
    // The new table's first field has an id the store chose, so it is read back here; the import
    // and the edits both write this field.
    const std::string field = (*table)->fields.at(0).id;
    sqlite3* db = store.connection();
    storage::ImportRequest request;
    request.table_id = *table_id;
    // Record ids follow the index so that the edits can address a row by number. Record 3 holds
    // "value 21 of a typical cell".
    for (std::int64_t i = 0; i < rows; ++i) {
        storage::NewRecord record{"record_" + std::to_string(i), *table_id, {}};
        record.cells.emplace(field, model::CellValue::text("value " + std::to_string(i * 7) +
                                                           " of a typical cell"));
        request.records.push_back(std::move(record));
    }
    storage::CommitScope scope;
    scope.table_ids = {*table_id};
    scope.job_id = "job_bench";
    storage::CommitSummary summary;
    summary.rows_added = request.records.size();
    auto commit = storage::prepare_desktop_commit(
        store, false, "Import", storage::CommitKind::import_applied, scope, summary, false);
    check(commit.has_value(), "prepare import");
    check(storage::import_rows(store, store.workspace_id(), request, *commit, std::nullopt, {},
                               true)
              .has_value(),
          "import");
    // Returns the head commit read straight after the edit, so the result names the version in
    // which this edit is the newest change.
    auto edit = [&](const std::string& record, const std::string& text) {
        auto done = storage::update_cell(store, record, field, model::CellInput::text_value(text));
        if (!done) std::fprintf(stderr, "%s\n", done.error().debug().c_str());
        check(done.has_value(), "edit");
        return storage::read_head_commit(db, store.workspace_id()).value().value();
    };
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The round number makes the text differ in each pass, so every pass has a real change to
        // go back over. With 100,000 rows this is record_50000.
        const std::string target = edit("record_" + std::to_string(rows / 2), "edit " +
                                                                                std::to_string(++round));
        // Made after the target was taken and on another record (record_33333 with 100,000 rows),
        // so the target is no longer the newest version when the timed call starts.
        edit("record_" + std::to_string(rows / 3), "later " + std::to_string(round));
        state.ResumeTiming();
        if (undo) {
            auto done = storage::revert_table_change(store, *table_id, target, true);
            // Success of the call is not enough: the result is a variant, and only the applied
            // alternative means the table was written.
            check(done && std::holds_alternative<storage::RevertApplied>(*done), "undo");
        } else {
            auto done = storage::restore_table_to_version(store, *table_id, target);
            check(done && std::holds_alternative<storage::RestoreApplied>(*done), "restore");
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    fs::remove_all(dir);
}

}  // namespace

// The count is fixed because each pass needs two untimed edits first; otherwise the library would
// choose the number of passes itself.
BENCHMARK(BM_GoBack)->ArgName("undo")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
