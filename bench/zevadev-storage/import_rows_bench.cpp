// One import of generated records with ten fields (text, number, date, boolean, JSON and single
// select cells) into a fresh table of the encrypted store, in one transaction with its cells,
// search rows and commit. The last line is the rate of the 1,000,000-row import in rows per
// second.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using model::CellValue;
using model::FieldType;
using storage::Field;

double g_last_rate = 0;

void fail(const char* what, const model::StorageError& error) {
    std::fprintf(stderr, "%s failed (%.*s)\n", what, int(error.label().size()),
                 error.label().data());
    std::exit(1);
}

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

storage::ImportRequest make_request(const std::string& table_id, const std::string& name_id,
                                    std::size_t rows) {
    storage::ImportRequest request{table_id, {}, {}};
    request.records.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        storage::NewRecord record{"record_" + n, table_id, {}};
        record.cells.emplace(name_id, CellValue::text("Person " + n));
        record.cells.emplace("f1", CellValue::text("Company " + std::to_string(i % 5000)));
        record.cells.emplace("f2", CellValue::text("person" + n + "@example.com"));
        record.cells.emplace("f3", CellValue::text(i % 2 ? "Lisbon" : "Oslo"));
        record.cells.emplace("f4", CellValue::number(double(i % 10000)));
        record.cells.emplace("f5", CellValue::number(i * 1.25));
        record.cells.emplace("f6", CellValue::date(std::int64_t(i % 20000) * 86'400'000));
        record.cells.emplace("f7", CellValue::boolean(i % 3 == 0));
        record.cells.emplace("f8", CellValue::json("{\"rank\":" + n + "}"));
        record.cells.emplace("f9", CellValue::text("choice_" + std::to_string(i % 5)));
        request.records.push_back(std::move(record));
    }
    return request;
}

void BM_ImportRows(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        char pattern[] = "/tmp/zevadev-import-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::exit(1);
        const fs::path dir = pattern;
        fs::create_directories(dir / "projects");
        platform::SecretBytes key(32);
        auto opened = storage::open_workspace_database(
            dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
        if (!opened) fail("open", opened.error());
        storage::StoreHandle store = std::move(*opened);
        auto table = storage::new_table_definition(store, "Bench").value();
        for (auto& field : bench_fields()) table.fields.push_back(std::move(field));
        storage::CommitScope scope;
        scope.table_ids = {table.id};
        auto created_commit = storage::prepare_desktop_commit(
            store, false, "Create table", storage::CommitKind::table_created, scope, {}, false);
        if (!created_commit) fail("prepare", created_commit.error());
        if (auto ok = storage::create_table(store, store.workspace_id(), table, *created_commit);
            !ok) {
            fail("create table", ok.error());
        }
        auto request = make_request(table.id, table.fields[0].id, rows);
        scope.job_id = "job_bench";
        storage::CommitSummary summary;
        summary.rows_added = rows;
        auto commit = storage::prepare_desktop_commit(
            store, false, "Import", storage::CommitKind::import_applied, scope, summary, false);
        if (!commit) fail("prepare", commit.error());
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        auto outcome = storage::import_rows(store, store.workspace_id(), request, *commit,
                                            std::nullopt, {}, true);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!outcome) fail("import", outcome.error());

        state.PauseTiming();
        g_last_rate = double(rows) / took.count();
        state.counters["rows_per_s"] = g_last_rate;
        request = {};
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportRows)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("import_rows 1,000,000 rows x 10 fields: %.0f rows/s\n", g_last_rate);
    return 0;
}
