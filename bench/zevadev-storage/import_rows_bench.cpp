// Row import against the floor of its schema, on the same generated rows (ten fields: text,
// number, date, boolean, JSON and single select cells; ids drawn at random and handed out in
// sorted order):
//   (a) `import_rows` into a fresh table of the encrypted store: records, cells, the side rows
//       of the insert triggers, the search queue entry and the commit in one transaction; then
//       the search index caught up batch by batch, and 100,000 more rows into the same table;
//   (b) plain SQLite through its C API, the same two record tables and indexes (foreign keys
//       on, no triggers), rows in one transaction with the ids in sorted order;
//   (c) as (b) with the ids in random order.
// Rows default to 1,000,000; ZEVADEV_BENCH_ROWS sets another count. The last line gives (a)'s
// rate and the ratio a/b.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/record_fields_json.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using model::CellValue;
using model::FieldType;
using storage::Field;
using Clock = std::chrono::steady_clock;

// Size of the second import into the filled table. ZEVADEV_BENCH_ROWS does not change it.
constexpr std::size_t kMoreRows = 100'000;

// Results the benchmarks leave for main to print once they have all run. A benchmark that a filter
// skips leaves its figures at 0, which is why main tests the divisors of its ratios.
struct Figures {
    double import_rate = 0;
    double plain_sorted_rate = 0;
    double plain_random_rate = 0;
    double import_seconds = 0;
    double search_seconds = 0;
    double more_rate = 0;
    double peak_rise_mib = 0;
    double peak_mib = 0;
} g;

// A value that does not parse to a positive number falls back to 1,000,000. The benchmarks and
// main each call this, so they agree on the count as long as the environment stays the same.
std::size_t bench_rows() {
    if (const char* text = std::getenv("ZEVADEV_BENCH_ROWS")) {
        const long long n = std::atoll(text);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return 1'000'000;
}

// Ends the process with status 1, so no figures are printed after a failed step. The reason is a
// string_view, which need not end in a zero byte, so its length is passed to printf.
[[noreturn]] void fail(const char* what, std::string_view why) {
    std::fprintf(stderr, "%s failed (%.*s)\n", what, int(why.size()), why.data());
    std::exit(1);
}
// Overload for storage errors, which reports the error's label as the reason.
void fail(const char* what, const model::StorageError& error) { fail(what, error.label()); }

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory in KiB from /proc/self/status ("VmRSS" now, "VmHWM" the peak since the last
// reset_peak_memory).
double status_kib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The extra 1 skips the character after the key: the tab if the key includes the colon,
        // the colon itself if not. atof then passes over blanks and stops at "kB".
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size() + 1);
    }
    return 0;
}
// Linux sets the peak (VmHWM) back to the current resident size when 5 is written here; without
// it, the peak would still include whatever ran earlier in the process.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// mkdtemp replaces the X's in place, so the pattern has to be a writable array. Each call makes a
// new folder, which the caller removes.
fs::path temp_dir() {
    char pattern[] = "/tmp/zevadev-import-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::exit(1);
    return pattern;
}

// Nine of the ten fields; the first comes with the new table definition. The ids f1 to f9 are
// fixed because make_request fills the cells by these names.
std::vector<Field> bench_fields() {
    model::SelectConfig choices;
    for (int i = 0; i < 5; ++i) {
        choices.choices.push_back({model::ChoiceColor::Blue, "choice_" + std::to_string(i),
                                   "Stage " + std::to_string(i)});
    }
    return {
        Field{"f1", "company", "Company", FieldType::text()},
        Field{"f2", "email", "Email", FieldType::text()},
        Field{"f3", "city", "City", FieldType::text()},
        Field{"f4", "employees", "Employees", FieldType::number()},
        Field{"f5", "revenue", "Revenue", FieldType::number()},
        Field{"f6", "founded", "Founded", FieldType::date()},
        Field{"f7", "active", "Active", FieldType::boolean()},
        Field{"f8", "payload", "Payload", FieldType::json()},
        Field{"f9", "stage", "Stage", FieldType::single_select(choices)},
    };
}

// Generates rows numbered from offset on. Ids are indexed by k and cell values by i = k + offset,
// so a second call with offset 1,000,000 continues at "Person 1000000" and does not repeat the
// first rows' names. Cell values depend on the row number alone, so the store and plain SQLite get
// the same ones.
storage::ImportRequest make_request(const std::string& table_id, const std::string& name_id,
                                    std::size_t rows, std::size_t offset) {
    storage::ImportRequest request{table_id, {}, {}};
    request.records.reserve(rows);
    auto ids = model::new_sorted_prefixed_ids("record", rows);
    for (std::size_t k = 0; k < rows; ++k) {
        const std::size_t i = k + offset;
        const std::string n = std::to_string(i);
        storage::NewRecord record{std::move(ids[k]), table_id, {}};
        record.cells.emplace(name_id, CellValue::text("Person " + n));
        record.cells.emplace("f1", CellValue::text("Company " + std::to_string(i % 5000)));
        record.cells.emplace("f2", CellValue::text("person" + n + "@example.com"));
        record.cells.emplace("f3", CellValue::text(i % 2 ? "Lisbon" : "Oslo"));
        record.cells.emplace("f4", CellValue::number(double(i % 10000)));
        record.cells.emplace("f5", CellValue::number(double(i) * 1.25));
        // The dates step by one day in milliseconds and repeat after 20,000 days. The cast comes
        // before the multiplication so that it is done in signed 64 bits.
        record.cells.emplace("f6", CellValue::date(std::int64_t(i % 20000) * 86'400'000));
        record.cells.emplace("f7", CellValue::boolean(i % 3 == 0));
        record.cells.emplace("f8", CellValue::json("{\"rank\":" + n + "}"));
        // The cell holds the id of a choice, so the range of 5 has to match the choices made in
        // bench_fields.
        record.cells.emplace("f9", CellValue::text("choice_" + std::to_string(i % 5)));
        request.records.push_back(std::move(record));
    }
    return request;
}

// An open store with one empty table. name_id is the id of the table's first field, which is
// generated with the table and so has to be carried along to make_request.
struct Store {
    fs::path dir;
    storage::StoreHandle handle;
    std::string table_id;
    std::string name_id;
};

// Makes a new folder, opens an encrypted database in it and creates the ten-field table under its
// own commit. Each call gives a store that shares nothing with earlier ones, so an import measured
// in it starts from an empty table.
Store open_store_with_table() {
    const fs::path dir = temp_dir();
    fs::create_directories(dir / "projects");
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        bench::bench_workspace_file(dir), key.view());
    if (!opened) fail("open", opened.error());
    storage::StoreHandle store = std::move(*opened);
    auto table = storage::new_table_definition(store, "Bench").value();
    for (auto& field : bench_fields()) table.fields.push_back(std::move(field));
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    auto created = storage::prepare_desktop_commit(
        store, false, "Create table", storage::CommitKind::table_created, scope, {}, false);
    if (!created) fail("prepare", created.error());
    if (auto ok = storage::create_table(store, store.workspace_id(), table, *created); !ok) {
        fail("create table", ok.error());
    }
    return Store{dir, std::move(store), table.id, table.fields[0].id};
}

// Imports the request under a new commit and returns the seconds taken by import_rows alone; the
// commit is prepared before the clock starts. It serves both the first import and the additional
// one, so the two rates are measured alike.
double run_import(Store& s, const storage::ImportRequest& request) {
    storage::CommitScope scope;
    scope.table_ids = {s.table_id};
    scope.job_id = "job_bench";
    storage::CommitSummary summary;
    summary.rows_added = request.records.size();
    auto commit = storage::prepare_desktop_commit(
        s.handle, false, "Import", storage::CommitKind::import_applied, scope, summary, false);
    if (!commit) fail("prepare", commit.error());
    const auto start = Clock::now();
    auto outcome = storage::import_rows(s.handle, s.handle.workspace_id(), request, *commit,
                                        std::nullopt, {}, true);
    const double took = seconds_since(start);
    if (!outcome) fail("import", outcome.error());
    return took;
}

// Runs three steps on one store, in an order that matters: the main import, the search index
// catching up, then 100,000 more rows. The first step alone is the benchmark's reported time; the
// others go into counters and g.
void BM_ImportRows(benchmark::State& state) {
    const std::size_t rows = bench_rows();
    for (auto _ : state) {
        Store s = open_store_with_table();
        auto request = make_request(s.table_id, s.name_id, rows, 0);
        // Read after the rows are generated, so the rise leaves out the memory they already hold.
        // The peak is reset next, and both peak figures are taken right after the import, before
        // the search work can raise them.
        const double rss_before = status_kib("VmRSS:");
        reset_peak_memory();
        const double took = run_import(s, request);
        g.peak_rise_mib = (status_kib("VmHWM:") - rss_before) / 1024;
        g.peak_mib = status_kib("VmHWM:") / 1024;
        g.import_seconds = took;
        g.import_rate = double(rows) / took;
        state.SetIterationTime(took);
        // Drops the generated rows, which are no longer needed, before the search index is brought
        // up to date.
        request = {};

        const auto start = Clock::now();
        // Each call works off one batch and returns a count; the loop ends when that count is 0.
        // An error stops the program, so a failing batch cannot keep the loop running.
        for (;;) {
            auto left = storage::drain_search_backlog(s.handle, storage::kSearchBacklogBatchRows);
            if (!left) fail("search backlog", left.error());
            if (*left == 0) break;
        }
        g.search_seconds = seconds_since(start);

        // Starts once the search queue is empty, so the additional import does not begin with a
        // backlog from the first. Its row numbers continue where the first import ended.
        auto more = make_request(s.table_id, s.name_id, kMoreRows, rows);
        g.more_rate = double(kMoreRows) / run_import(s, more);
        state.counters["rows_per_s"] = g.import_rate;
        state.counters["search_s"] = g.search_seconds;
        state.counters["more_rows_per_s"] = g.more_rate;
        state.counters["peak_rise_MiB"] = g.peak_rise_mib;
        fs::remove_all(s.dir);
    }
}

// The two record tables as the store declares them, read from a fresh store's schema.
std::vector<std::string> record_table_schema() {
    // A throwaway store is created just to read its schema, so the plain database follows the
    // store's table definitions without a copy of them here.
    Store s = open_store_with_table();
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // "table" sorts after "index", so the descending order gives the tables first; an index cannot
    // be created before its table. The indexes SQLite makes itself for keys have no SQL text and
    // are left out, since creating the table makes them again. The type filter leaves out the
    // triggers.
    sqlite3_prepare_v2(s.handle.connection(),
                       "SELECT sql FROM sqlite_master WHERE tbl_name IN ('local_records', "
                       "'local_record_data') AND type IN ('table', 'index') AND sql IS NOT NULL "
                       "ORDER BY type DESC, rowid",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The text pointer is valid only until the next step or finalize, so the string is copied
        // here.
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    fs::remove_all(s.dir);
    return out;
}

// Runs one or more statements and ends the program on the first error. SQLite may leave the
// message null, hence the fallback text.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        fail("plain SQLite", message ? message : "?");
    }
}

// (b) and (c): the same rows with their cells text written beforehand, one transaction, the
// store's pragmas and the import's page cache.
double plain_insert(const std::vector<std::string>& schema, const std::vector<std::string>& ids,
                    const std::vector<std::string>& fields) {
    // The database gets its own folder, so nothing is left in it from another run.
    const fs::path dir = temp_dir();
    sqlite3* db = nullptr;
    // The store makes its encrypted VFS the default; the floor runs on the plain one.
    if (sqlite3_open_v2((dir / "plain.sqlite3").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix") != SQLITE_OK) {
        fail("open", "plain");
    }
    // The inserts below name 'table_bench' as their table, so a minimal local_tables with that row
    // is made first, while foreign keys are on. A negative cache_size is in KiB: 262,144 KiB is
    // 256 MiB.
    exec(db,
         "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
         "PRAGMA cache_size = -262144; CREATE TABLE local_tables (id TEXT PRIMARY KEY); "
         "INSERT INTO local_tables VALUES ('table_bench');");
    for (const auto& sql : schema) exec(db, sql);
    // Both statements are prepared once and reused for all rows, so the loop pays for binding and
    // stepping but not for parsing SQL.
    sqlite3_stmt* rec = nullptr;
    sqlite3_stmt* data = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                       "updated_at_utc_ms) VALUES (?1, 'table_bench', ?2, 1, 1)",
                       -1, &rec, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO local_record_data (record_id, table_id, fields, "
                       "updated_at_utc_ms) VALUES (?1, 'table_bench', ?2, 1)",
                       -1, &data, nullptr);
    // The clock runs from BEGIN to the end of COMMIT. Creating the schema and preparing the
    // statements stay outside it, while the commit's write to disk counts.
    const auto start = Clock::now();
    exec(db, "BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // SQLITE_STATIC tells SQLite not to copy the text, so ids and fields must stay unchanged
        // until the step has run. They belong to the caller and are const here.
        sqlite3_bind_text(rec, 1, ids[i].data(), int(ids[i].size()), SQLITE_STATIC);
        // The position follows the insert order, not the id, so it rises by one per row even when
        // the ids are shuffled.
        sqlite3_bind_int64(rec, 2, std::int64_t(i));
        if (sqlite3_step(rec) != SQLITE_DONE) fail("plain insert", sqlite3_errmsg(db));
        // A statement that has been stepped has to be reset before new values can be bound to it
        // for the next row.
        sqlite3_reset(rec);
        sqlite3_bind_text(data, 1, ids[i].data(), int(ids[i].size()), SQLITE_STATIC);
        sqlite3_bind_text(data, 2, fields[i].data(), int(fields[i].size()), SQLITE_STATIC);
        if (sqlite3_step(data) != SQLITE_DONE) fail("plain insert", sqlite3_errmsg(db));
        sqlite3_reset(data);
    }
    exec(db, "COMMIT");
    const double took = seconds_since(start);
    // Both statements are finalized before the close, because sqlite3_close refuses to close a
    // connection that still has open statements.
    sqlite3_finalize(rec);
    sqlite3_finalize(data);
    sqlite3_close(db);
    fs::remove_all(dir);
    return took;
}

// Shared body of the two plain SQLite runs, which differ just in the order of the ids. The schema
// is read once before the loop, and the generating of rows falls outside the reported time.
void plain_bench(benchmark::State& state, bool random_order) {
    const std::size_t rows = bench_rows();
    const auto schema = record_table_schema();
    for (auto _ : state) {
        // The table id has to be the one plain_insert writes into its rows. "f0" takes the place
        // of the first field's generated id, since no table definition exists here.
        auto request = make_request("table_bench", "f0", rows, 0);
        std::vector<std::string> ids;
        std::vector<std::string> fields;
        ids.reserve(rows);
        fields.reserve(rows);
        for (auto& record : request.records) {
            ids.push_back(std::move(record.id));
            // The cells are turned into JSON text before the clock starts, so the plain figure
            // covers SQLite's work alone, whereas the time of import_rows covers whatever that
            // call does itself.
            fields.push_back(storage::cell_map_to_fields_json(record.cells).value());
        }
        request = {};
        // The ids alone are shuffled; cells and positions keep their order. The rows are therefore
        // the same size and just the keys arrive out of order, which shows what random key order
        // costs. The seed is fixed, so the permutation is the same for a given row count.
        if (random_order) std::shuffle(ids.begin(), ids.end(), std::mt19937_64(7));
        const double took = plain_insert(schema, ids, fields);
        (random_order ? g.plain_random_rate : g.plain_sorted_rate) = double(rows) / took;
        // Reports the seconds plain_insert measured, as UseManualTime expects; otherwise building
        // the rows would count too.
        state.SetIterationTime(took);
        state.counters["rows_per_s"] = double(rows) / took;
    }
}
void BM_PlainSortedIds(benchmark::State& state) { plain_bench(state, false); }
void BM_PlainRandomIds(benchmark::State& state) { plain_bench(state, true); }

// A single iteration each, because one already builds a database and inserts the full row count.
BENCHMARK(BM_ImportRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortedIds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRandomIds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Runs the benchmarks first and prints the summary afterwards from g, which holds their figures by
// then.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::size_t rows = bench_rows();
    std::printf(
        "rows %zu x 10 fields; (a) import_rows %.0f rows/s (%.1f s), peak memory %.0f MiB "
        "(%.0f MiB above the generated rows)\n",
        rows, g.import_rate, g.import_seconds, g.peak_mib, g.peak_rise_mib);
    // The factor compares the search catch-up with the import: 30 s after an import of 20 s prints
    // 1.50. It prints 0 if the import did not run.
    std::printf(
        "search index complete %.1f s after the import (%.2f x its time); %zu more rows "
        "into the table %.0f rows/s\n",
        g.search_seconds, g.import_seconds > 0 ? g.search_seconds / g.import_seconds : 0, kMoreRows,
        g.more_rate);
    std::printf("(b) plain SQLite, sorted ids %.0f rows/s; (c) random ids %.0f rows/s\n",
                g.plain_sorted_rate, g.plain_random_rate);
    // A ratio of 0.50 means the import writes half as many rows per second as plain SQLite with
    // sorted ids. It is printed as 0 when that benchmark was filtered out.
    std::printf("import_rows %.0f rows/s, a/b %.2f\n", g.import_rate,
                g.plain_sorted_rate > 0 ? g.import_rate / g.plain_sorted_rate : 0);
    return 0;
}
