// Settling at store open: 10 runs an earlier process left (one running, nine planned), 10,000
// items each, every item dispatched with no stored answer, so each one goes through salvage's
// record read, input build and answer lookup before the run is closed with its summary commit.

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <string>

#include "bench_store.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/integration/run_settlement.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace {

using namespace zevadev;
using bench::check;

// One iteration settles kRuns * kItems = 100,000 items. kItems is also the number of records in
// the table, so that each queue item has a record to read.
constexpr int kRuns = 10;
constexpr int kItems = 10'000;

// Prints the first 80 characters of the statement with SQLite's message and ends the process, so
// no time is reported for a store that was only partly seeded.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.substr(0, 80).c_str(), message ? message : "error");
        std::exit(1);
    }
}

// The definition comes first because the commit's scope needs the table id before the table is
// written. The enrichment field takes its "name" input from f_text, which gives salvage an input
// to build for each item.
std::string make_table(storage::StoreHandle& store) {
    auto table = storage::new_table_definition(store, std::string("Runs"));
    check(table.has_value(), "table");
    model::EnrichmentConfig config;
    config.provider_id = "prov";
    config.method_id = "find";
    config.input_map = {{"name", model::InputBinding::field_id("f_text")}};
    table->fields.push_back(model::Field{"f_enr", "f_enr", "Enriched", model::FieldType::enrichment(config)});
    table->fields.push_back(model::Field{"f_text", "f_text", "Person name", model::FieldType::text()});
    storage::CommitScope scope;
    scope.table_ids = {table->id};
    auto commit = storage::prepare_desktop_commit(store, false, "Create table",
                                                  storage::CommitKind::table_created, scope, {}, false);
    check(commit.has_value(), "commit");
    auto created = storage::create_table(store, store.workspace_id(), *table, *commit);
    if (!created) std::fprintf(stderr, "%s\n", created.error().display().c_str());
    check(created.has_value(), "create");
    return table->id;
}

// Seeds one round of runs straight into the queue tables, as if another process had stopped
// halfway. The round is part of the id, so run_1_0 does not collide with run_0_0 from the
// iteration before.
void orphaned_runs(sqlite3* db, const std::string& ws, const std::string& table, int round) {
    exec(db, "BEGIN");
    for (int run = 0; run < kRuns; ++run) {
        const std::string id = "run_" + std::to_string(round) + "_" + std::to_string(run);
        const char* status = run == 0 ? "running" : "planned";
        // total_items has to equal the number of item rows inserted below. The creation times 1 to
        // 10 give the runs a definite order, with the running one oldest.
        exec(db, "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, request_fingerprint, "
                 "snapshot_fingerprint, run_mode, force, total_items, status, created_at_utc_ms, "
                 "updated_at_utc_ms) VALUES ('" + id + "', '" + ws + "', '" + table + "', 'f_enr', 'rq', 'sn', "
                 "'all', 0, " + std::to_string(kItems) + ", '" + status + "', " + std::to_string(run + 1) + ", 10)");
        // Items are numbered from 0 but records from 1: item 0 points at rec_1 and item 9,999 at
        // rec_10000, matching the ids that the benchmark gives its records.
        exec(db, "INSERT INTO run_job_queue_items SELECT '" + id + "', n - 1, 'rec_' || n, 'fp_in', 1, "
                 "'dispatched', 10, 10 FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                 "WHERE n < " + std::to_string(kItems) + ") SELECT n FROM c)");
    }
    exec(db, "COMMIT");
}

void BM_SettleOrphanedRuns(benchmark::State& state) {
    const auto dir = bench::fresh_bench_folder("zevadev_run_settlement_bench");
    platform::SecretBytes key(32);
    auto store = storage::open_workspace_database(bench::bench_workspace_file(dir), key.view());
    check(store.has_value(), "open");
    sqlite3* db = store->connection();
    const std::string table = make_table(*store);
    // The owner row is there while the cells are written and goes before the commit, in the same
    // transaction.
    exec(db, "BEGIN; INSERT INTO local_search_write_owner (id) VALUES (1)");
    exec(db, "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, updated_at_utc_ms) "
             "SELECT 'rec_' || n, '" + table + "', n, 1, 1 FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL "
             "SELECT n + 1 FROM c WHERE n < " + std::to_string(kItems) + ") SELECT n FROM c)");
    // Reads the ids back from local_records, so cells and records cannot drift apart. Position 7
    // gives rec_7 the text "name 7".
    exec(db, "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) SELECT id, table_id, "
             "json_object('f_text', 'name ' || position), 1 FROM local_records WHERE table_id = '" + table + "'");
    exec(db, "DELETE FROM local_search_write_owner; COMMIT");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Settling closes the runs it finds, so each iteration needs new ones. They are seeded
        // with the clock stopped, leaving settle_orphaned_runs as the timed work.
        orphaned_runs(db, store->workspace_id(), table, round++);
        state.ResumeTiming();
        check(storage::settle_orphaned_runs(*store).has_value(), "settle");
    }
    state.counters["items"] = kRuns * kItems;
}
// Three iterations seed 30 runs and 300,000 items in total.
BENCHMARK(BM_SettleOrphanedRuns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
