// Reading values out of JSON documents at table scale, in the encrypted store, over one table of
// 100,200 records whose Json field holds {"name": ..., "email": ..., "n": ...} and whose Email
// field holds the same address:
// - promote fill: one text field filled from "/name" in every record (insert_promoted_fields:
//   the field, its fill through the search index owner, commit and audit row in one
//   transaction);
// - extract_json_path_values: the page of 50 rows at offset 100,000;
// - match_dedupe_rows: 10,000 incoming rows (half of them duplicates) against the 100,000
//   stored ones, the key index up to date.
// The last line gives the three times.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/dedupe_match.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/json_paths.hpp"
#include "zevadev/storage/tables/promote.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;

// Must stay at 100,050 or more, because the extract benchmark asks for 50 rows at offset 100,000
// and checks that the page is full. The text main prints repeats the number by hand, so change
// both together.
constexpr int kRecords = 100200;

using bench::check;

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
}

// One store serves the three benchmarks, so what one leaves behind, such as the fields added by
// the promote fill, is still in the table when the next one runs.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / "zevadev-promote-paths-bench";
    platform::SecretBytes key{32};
    std::optional<storage::StoreHandle> store;
    std::string table;

    Fixture() {
        // A run that was cut short leaves its folder behind; without this the old database would
        // be opened and filled a second time.
        fs::remove_all(dir);
        auto opened = storage::open_workspace_database(
            bench::bench_workspace_file(dir), key.view());
        check(opened.has_value(), "open");
        store.emplace(std::move(*opened));
        auto created = storage::create_table(*store, std::string("Bench"));
        check(created.has_value(), "create table");
        table = *created;
        sqlite3* db = store->connection();
        // Fields, records and cells go in under one transaction, which spares SQLite a commit for
        // each bulk statement.
        exec(db, "BEGIN IMMEDIATE");
        check(storage::save_table_field(
                  db, table, model::Field{"field_src", "src", "Src", model::FieldType::json()},
                  10, 1)
                  .has_value(),
              "source field");
        check(storage::save_table_field(
                  db, table,
                  model::Field{"field_email", "email", "Email", model::FieldType::email()}, 11, 1)
                  .has_value(),
              "email field");
        // The recursion adds a row while i is below 100,199, so n runs from 0 to 100,199 and gives
        // exactly kRecords rows.
        const std::string range = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                  "WHERE i < " + std::to_string(kRecords - 1) + ") ";
        // Position equals i, and the id is the same number padded to six digits: i = 42 gives
        // record_000042 at position 42. The cell insert below builds its ids with the same
        // pattern, and the two must agree.
        exec(db, range + "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                         "updated_at_utc_ms) SELECT printf('record_%06d', i), '" + table +
                         "', i, 1, 1 FROM n");
        // The owner row stands just for the cell insert and is deleted before COMMIT, so it is
        // never committed.
        exec(db, "INSERT INTO local_search_write_owner VALUES (1)");
        // Appending '' to the inner json_object turns its result into plain text. Without it
        // SQLite would nest the object in the outer one, and field_src would hold an object
        // instead of a string of JSON.
        exec(db, range + "INSERT INTO local_record_data SELECT printf('record_%06d', i), '" +
                     table + "', json_object('field_src', json_object('name', 'Person ' || i, "
                     "'email', 'p' || i || '@example.com', 'n', i) || '', 'field_email', 'p' || "
                     "i || '@example.com'), 1 FROM n");
        exec(db, "DELETE FROM local_search_write_owner");
        exec(db, "COMMIT");
    }
    ~Fixture() {
        // Closes the database before its folder is deleted. Members are destroyed after this body,
        // so without the reset the files would still be open during remove_all.
        store.reset();
        fs::remove_all(dir);
    }
};

// Built on the first call, which the benchmarks make ahead of their timing loops, so the cost of
// filling the table is in none of the times.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Set by LastLine and read by main after the run. A benchmark left out by a filter keeps its 0.
double g_fill_ms = 0, g_extract_ms = 0, g_dedupe_ms = 0;

void BM_PromoteTextFill(benchmark::State& state) {
    Fixture& f = fixture();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new id for each iteration, field_fill0 to field_fill2, since the fields of earlier
        // iterations stay in the table.
        const std::string id = "field_fill" + std::to_string(n++);
        std::vector<storage::PlannedField> planned{
            {model::Field{id, id, "Fill " + id, model::FieldType::text()},
             model::parse_json_path("/name").value()}};
        storage::CommitScope scope;
        scope.table_ids = {f.table};
        scope.field_ids = {id};
        storage::CommitSummary summary;
        summary.fields_added = 1;
        // Commit and audit event are prepared while the clock is stopped, so the time covers
        // insert_promoted_fields alone. Both have to name the field that `planned` adds, hence the
        // shared id.
        auto commit = storage::prepare_desktop_commit(*f.store, false, "Add column",
                                                      storage::CommitKind::field_added, scope,
                                                      summary, false);
        check(commit.has_value(), "commit");
        auto audit = storage::promote_audit_event(f.store->workspace_id(), {id}, "record_000000", {"/name"});
        check(audit.has_value(), "audit");
        state.ResumeTiming();
        auto written = storage::insert_promoted_fields(*f.store, f.store->workspace_id(), f.table,
                                                       "field_src", planned, 0, *commit, *audit);
        if (!written) std::fprintf(stderr, "%s\n", written.error().debug().c_str());
        // The fixture gives every record a "/name", so a count below kRecords means that records
        // were skipped.
        check(written.has_value() && *written == kRecords, "fill");
    }
    state.counters["records"] = kRecords;
}
// A fixed count keeps the table at three extra fields; a time-based one would add more of them on
// a faster machine.
BENCHMARK(BM_PromoteTextFill)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExtractJsonPathValues(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto page =
            storage::extract_json_path_values(*f.store, f.table, "field_src", "/email", {}, 50,
                                              100000);
        check(page.has_value() && page->values.size() == 50, "extract");
    }
}
BENCHMARK(BM_ExtractJsonPathValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MatchDedupeRows(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = f.store->connection();
    check(storage::save_table_dedupe(db, f.table, model::TableDedupe{true, {{"field_email"}}, false})
              .has_value(),
          "dedupe settings");
    // Sized once and never grown, because `pointers` holds addresses of its elements and a
    // reallocation would leave them dangling.
    std::vector<storage::CellMap> rows(10000);
    std::vector<const storage::CellMap*> pointers;
    for (int i = 0; i < 10000; ++i) {
        // Even rows repeat a stored address, odd ones are new.
        const std::string email = i % 2 == 0 ? "p" + std::to_string(i * 7) + "@example.com"
                                             : "new" + std::to_string(i) + "@example.com";
        rows[static_cast<std::size_t>(i)]["field_email"] = model::CellValue::text(email);
        pointers.push_back(&rows[static_cast<std::size_t>(i)]);
    }
    // This untimed first call brings the key index up to date and commits it; otherwise the first
    // timed call would include the build.
    exec(db, "BEGIN IMMEDIATE");
    check(storage::match_dedupe_rows(db, f.table, pointers).has_value(), "index build");
    exec(db, "COMMIT");
    for (auto _ : state) {
        auto outcome = storage::match_dedupe_rows(db, f.table, pointers);
        check(outcome.has_value() && outcome->dropped.size() == 5000, "match");
    }
}
BENCHMARK(BM_MatchDedupeRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class LastLine : public benchmark::ConsoleReporter {
public:
    // The base call keeps the usual console table. Names are searched for a part, not compared
    // whole, because the library appends settings to them, as in BM_PromoteTextFill/iterations:3.
    // The times are in milliseconds because each benchmark sets that unit.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("PromoteTextFill") != std::string::npos) g_fill_ms = ms;
            if (run.benchmark_name().find("ExtractJsonPath") != std::string::npos) {
                g_extract_ms = ms;
            }
            if (run.benchmark_name().find("MatchDedupeRows") != std::string::npos) g_dedupe_ms = ms;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("fill of 100,200 records %.0f ms, page at 100,000 %.1f ms, dedupe 10,000 vs "
                "100,200 %.0f ms\n",
                g_fill_ms, g_extract_ms, g_dedupe_ms);
    return 0;
}
