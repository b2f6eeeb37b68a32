// A table's export as CSV and as JSON: 100,000 rows of ten fields (text, number, date, boolean,
// JSON and single select cells) imported into a fresh encrypted store, then streamed through a
// sink that writes a file, as the export command does. Reports time and the rise of peak
// memory per format; ZEVADEV_BENCH_ROWS sets another row count.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/export/export_rows.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/row_import.hpp"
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

// Takes the row count from ZEVADEV_BENCH_ROWS when it parses to a positive number. atoll gives 0
// for text without leading digits, so an unset, non-numeric, zero or negative value falls back to
// 100,000.
std::size_t bench_rows() {
    if (const char* text = std::getenv("ZEVADEV_BENCH_ROWS")) {
        const long long n = std::atoll(text);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return 100'000;
}

// Returns the number on the first status line that starts with key, or 0 if there is none. For
// "VmRSS:\t 2048 kB" and the key "VmRSS:" it skips the key and the tab, and atof then passes over
// blanks and stops at the unit, giving 2048.
double status_kib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size() + 1);
    }
    return 0;
}
// Writing 5 to clear_refs makes Linux reset the process's peak resident size (VmHWM) to its
// current size. The temporary stream is flushed and closed at the end of the statement, so the
// reset is done before the caller goes on.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Store {
    fs::path dir;
    storage::StoreHandle handle;
    std::string table_id;
};

// Builds the store in two commits: one that creates the table, then one that imports all rows. The
// import names the table by its id, so the table has to be there first. The caller gets the open
// handle and the folder, which it has to remove.
Store make_store(std::size_t rows) {
    const fs::path dir = bench::fresh_bench_folder("zevadev-export-bench");
    fs::create_directories(dir / "projects");
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(bench::bench_workspace_file(dir), key.view());
    bench::check(opened.has_value(), "open");
    storage::StoreHandle store = std::move(*opened);
    // The stage cells below hold a choice's id ("choice_3"), not its label ("Stage 3"), so these
    // five ids must match the ones the row loop makes with i % 5.
    model::SelectConfig choices;
    for (int i = 0; i < 5; ++i)
        choices.choices.push_back({model::ChoiceColor::Blue, "choice_" + std::to_string(i),
                                   "Stage " + std::to_string(i)});
    // The new definition already holds a first field, which the row loop fills through
    // table.fields[0]; the nine appended here bring the table to ten.
    auto table = storage::new_table_definition(store, "Bench").value();
    for (auto field : std::vector<Field>{
             {"f1", "company", "Company", FieldType::text()},
             {"f2", "email", "Email", FieldType::text()},
             {"f3", "city", "City", FieldType::text()},
             {"f4", "employees", "Employees", FieldType::number()},
             {"f5", "revenue", "Revenue", FieldType::number()},
             {"f6", "founded", "Founded", FieldType::date()},
             {"f7", "active", "Active", FieldType::boolean()},
             {"f8", "payload", "Payload", FieldType::json()},
             {"f9", "stage", "Stage", FieldType::single_select(choices)}})
        table.fields.push_back(std::move(field));
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    auto created = storage::prepare_desktop_commit(
        store, false, "Create table", storage::CommitKind::table_created, scope, {}, false);
    bench::check(created.has_value(), "prepare");
    bench::check(storage::create_table(store, store.workspace_id(), table, *created).has_value(),
                 "create table");
    storage::ImportRequest request{table.id, {}, {}};
    // The ids come in sorted order and row i takes ids[i], so the rows are imported in id order.
    auto ids = model::new_sorted_prefixed_ids("record", rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        storage::NewRecord record{std::move(ids[i]), table.id, {}};
        record.cells.emplace(table.fields[0].id, CellValue::text("Person " + n));
        // The leading equals sign makes the text look like a spreadsheet formula, a case a CSV
        // export has to consider.
        record.cells.emplace("f1", CellValue::text("=Company " + std::to_string(i % 5000)));
        record.cells.emplace("f2", CellValue::text("person" + n + "@example.com"));
        // Odd rows carry a comma and double quotes, so CSV has to quote the cell and JSON has to
        // escape the quotes; even rows are plain text.
        record.cells.emplace("f3", CellValue::text(i % 2 ? "Lisbon, \"old\" town" : "Oslo"));
        record.cells.emplace("f4", CellValue::number(double(i % 10000)));
        record.cells.emplace("f5", CellValue::number(double(i) * 1.25));
        // One day is 86,400,000 ms, so the dates run over 20,000 days and then repeat. Row 19,999
        // gives 1,727,913,600,000, beyond 32 bits, hence the cast before the multiplication.
        record.cells.emplace("f6", CellValue::date(std::int64_t(i % 20000) * 86'400'000));
        record.cells.emplace("f7", CellValue::boolean(i % 3 == 0));
        record.cells.emplace("f8", CellValue::json("{\"rank\":" + n + "}"));
        record.cells.emplace("f9", CellValue::text("choice_" + std::to_string(i % 5)));
        request.records.push_back(std::move(record));
    }
    storage::CommitScope import_scope;
    import_scope.table_ids = {table.id};
    import_scope.job_id = "job_bench";
    storage::CommitSummary summary;
    summary.rows_added = rows;
    auto commit = storage::prepare_desktop_commit(store, false, "Import",
                                                  storage::CommitKind::import_applied,
                                                  import_scope, summary, false);
    bench::check(commit.has_value(), "prepare import");
    bench::check(storage::import_rows(store, store.workspace_id(), request, *commit, std::nullopt,
                                      {}, true)
                     .has_value(),
                 "import");
    return Store{dir, std::move(store), table.id};
}

// The store is filled once, before the loop, and the time is reported by hand, so the import is
// not part of the figure. Argument 0 exports CSV and 1 exports JSON.
void BM_Export(benchmark::State& state) {
    const std::size_t rows = bench_rows();
    Store s = make_store(rows);
    const auto format = state.range(0) == 0 ? storage::ExportFormat::csv : storage::ExportFormat::json;
    for (auto _ : state) {
        std::ofstream out(s.dir / "export.out", std::ios::binary);
        // The first callback writes a piece of output and returns false once the stream has
        // failed; the second always answers false and the third ignores the number it is given.
        storage::ExportSink sink{[&](std::string_view bytes) {
                                     out.write(bytes.data(), std::streamsize(bytes.size()));
                                     return out.good();
                                 },
                                 [] { return false; }, [](std::uint64_t) {}};
        storage::ExportRequest request;
        request.table_id = s.table_id;
        request.format = format;
        storage::QueryStore reads(s.handle);
        // Resident memory is read just before the peak is reset, so the later peak less this value
        // is what the export itself added.
        const double rss_before = status_kib("VmRSS:");
        reset_peak_memory();
        const auto start = Clock::now();
        auto written = storage::write_export(reads, request, sink);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        // Two things can differ from a finished export: an error, or a result of another type than
        // the receipt. Both are checked here because the std::get below throws on the wrong type.
        bench::check(written.has_value() &&
                         std::holds_alternative<storage::ExportReceipt>(*written),
                     "export");
        const auto& receipt = std::get<storage::ExportReceipt>(*written);
        // UseManualTime takes the iteration's time from this call, so opening the file and reading
        // the memory figures stay out of it.
        state.SetIterationTime(took);
        state.counters["rows_per_s"] = double(receipt.rows_written) / took;
        state.counters["MB"] = double(receipt.bytes_written) / 1e6;
        // Both figures are in KiB, so dividing by 1024 gives MiB, while the MB counter above
        // counts millions of bytes.
        state.counters["peak_rise_MiB"] = (status_kib("VmHWM:") - rss_before) / 1024;
    }
    fs::remove_all(s.dir);
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->ArgName("json")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
