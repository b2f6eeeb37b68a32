// The view tools' store operations on one generated table in the encrypted store (name, e-mail,
// company of 5,000 values, city of two; rows imported, then the search index caught up):
//   - search_cells: the first and the last page (cursor near the end) of a text that most rows
//     hold (capped counts, plain view), of a rare text (the trigram index), and the first page
//     of a view sorted by company;
//   - find and replace over the e-mail column: the preview, then the apply (every row changes);
//   - one bounded batch of the dedupe key index after deduplication is turned on;
//   - preview_dedupe with one and with three tiers, then dedupe_rows with three tiers.
// Rows default to 100,000; ZEVADEV_BENCH_ROWS sets another count; ZEVADEV_BENCH_SEARCH_ONLY=1
// stops after the searches. Each figure is one run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_search.hpp"
#include "zevadev/storage/tables/dedupe_commands.hpp"
#include "zevadev/storage/tables/find_replace.hpp"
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

// Only a positive number is accepted; anything else, including text that `atoll` reads as 0, gives
// the default.
std::size_t bench_rows() {
    if (const char* text = std::getenv("ZEVADEV_BENCH_ROWS")) {
        const long long n = std::atoll(text);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return 100'000;
}

// Marked as not returning, so the compiler knows that code after a failed check runs only with a
// usable result.
[[noreturn]] void fail(const char* what, const model::StorageError& error) {
    std::fprintf(stderr, "%s failed (%.*s)\n", what, int(error.label().size()),
                 error.label().data());
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `f` once and stores its time in `ms` before looking at the outcome. `f` has to return
// something that tests as true on success and has an `error()`. The result comes back whole, and
// callers can use it without another check because a failure has already ended the process.
template <class F>
auto timed(const char* what, double& ms, F f) {
    const auto start = Clock::now();
    auto result = f();
    ms = ms_since(start);
    if (!result) fail(what, result.error());
    return result;
}

// One iteration is the whole scenario on its own store, and the steps build on each other:
// searches on the imported rows, then the replacement, then the dedupe steps, with the deletion
// last. The figures are the counters and printed lines, not the iteration's time.
void BM_ViewTools(benchmark::State& state) {
    const std::size_t rows = bench_rows();
    for (auto _ : state) {
        std::random_device rd;
        // The random suffix keeps a run from meeting a folder left by another one.
        const fs::path dir = fs::temp_directory_path() / ("zv_view_tools_" + std::to_string(rd()));
        fs::create_directories(dir / "projects");
        platform::SecretBytes key(32);
        auto opened = storage::open_workspace_database(
            bench::bench_workspace_file(dir), key.view());
        if (!opened) fail("open", opened.error());
        storage::StoreHandle store = std::move(*opened);
        auto table = storage::new_table_definition(store, "Bench").value();
        table.fields.push_back(Field{"f_email", "email", "Email", FieldType::text()});
        table.fields.push_back(Field{"f_company", "company", "Company", FieldType::text()});
        table.fields.push_back(Field{"f_city", "city", "City", FieldType::text()});
        // The first field comes with the table definition and has a generated id; the three added
        // above have fixed ones.
        const std::string name = table.fields[0].id;
        storage::CommitScope scope;
        scope.table_ids = {table.id};
        auto created = storage::prepare_desktop_commit(
            store, false, "Create table", storage::CommitKind::table_created, scope, {}, false);
        if (!created) fail("prepare", created.error());
        if (auto ok = storage::create_table(store, store.workspace_id(), table, *created); !ok)
            fail("create", ok.error());

        storage::ImportRequest request{table.id, {}, {}};
        // Made in one call and in sorted order, so row i gets the i-th id. The loop moves each id
        // out, which leaves the vector used up.
        auto ids = model::new_sorted_prefixed_ids("record", rows);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            storage::NewRecord r{std::move(ids[i]), table.id, {}};
            r.cells.emplace(name, CellValue::text("Person " + n));
            // Unique in every row, which makes this column the source of the rare search text and
            // of a dedupe key without duplicates.
            r.cells.emplace("f_email", CellValue::text("person" + n + "@example.com"));
            // Rows 0, 5000, 10000 and so on share "Company 0"; at 100,000 rows each company has 20
            // rows.
            r.cells.emplace("f_company", CellValue::text("Company " + std::to_string(i % 5000)));
            r.cells.emplace("f_city", CellValue::text(i % 2 ? "Lisbon" : "Oslo"));
            request.records.push_back(std::move(r));
        }
        // The scope from the table's creation is used again, now with a job id for the import's
        // commit.
        scope.job_id = "job_bench";
        storage::CommitSummary summary;
        summary.rows_added = rows;
        auto commit = storage::prepare_desktop_commit(
            store, false, "Import", storage::CommitKind::import_applied, scope, summary, false);
        if (!commit) fail("prepare", commit.error());
        if (auto ok = storage::import_rows(store, store.workspace_id(), request, *commit,
                                           std::nullopt, {}, true);
            !ok)
            fail("import", ok.error());
        // Drops the request's copy of all rows, so that it does not take up memory during the
        // measurements.
        request = {};
        // Each call works through one batch and returns what is left. The searches below must not
        // start before this reaches 0, or part of the rows would still be waiting for the index.
        for (;;) {
            auto left = storage::drain_search_backlog(store, storage::kSearchBacklogBatchRows);
            if (!left) fail("search backlog", left.error());
            if (*left == 0) break;
        }

        const std::vector<std::string> fields{name, "f_email", "f_company", "f_city"};
        // 99,940 with 100,000 rows. The count has to be above 60 for the cursor to lie inside the
        // table.
        const std::int64_t last_cursor = std::int64_t(rows) - 60;
        std::vector<query::SortKey> by_company{
            {"f_company", std::nullopt, query::SortDirection::Ascending}};
        double ms = 0;
        // The two empty arguments stand where the later calls pass a filter and a sort, so this is
        // the plain view. `page` is assigned again by each search below, so its hits have to be
        // printed before the next one.
        auto page = timed("search", ms, [&] {
            return storage::search_cells(store, table.id, {}, {}, fields, "person", 100,
                                         std::nullopt);
        });
        state.counters["search_first_ms"] = ms;
        std::printf("search 'person' first page %.1f ms (%zu hits, %llu cells%s)\n", ms,
                    page->hits.size(), (unsigned long long)page->cell_hits,
                    page->counts_capped ? ", capped" : "");
        page = timed("search", ms, [&] {
            return storage::search_cells(store, table.id, {}, {}, fields, "person", 100,
                                         last_cursor);
        });
        state.counters["search_last_ms"] = ms;
        std::printf("search 'person' last page %.1f ms (%zu hits)\n", ms, page->hits.size());
        // With 100,000 rows this is "person99993@", which occurs in the e-mail of a single row.
        const std::string rare = "person" + std::to_string(rows - 7) + "@";
        page = timed("search", ms, [&] {
            return storage::search_cells(store, table.id, {}, {}, fields, rare, 100, std::nullopt);
        });
        state.counters["search_rare_ms"] = ms;
        std::printf("search rare text first page %.1f ms (%zu hits)\n", ms, page->hits.size());
        // The same rare text as before, so the difference between the two times comes from the
        // view's sort.
        page = timed("search", ms, [&] {
            return storage::search_cells(store, table.id, {}, by_company, fields, rare, 100,
                                         std::nullopt);
        });
        std::printf("search rare text, view sorted by company, %.1f ms (%zu hits)\n", ms,
                    page->hits.size());
        page = timed("search", ms, [&] {
            return storage::search_cells(store, table.id, {}, by_company, fields, "person", 100,
                                         std::nullopt);
        });
        std::printf("search 'person', view sorted by company, first page %.1f ms\n", ms);

        // Only the first character is compared. This path leaves the loop body early, so it has to
        // set the iteration time and remove the folder itself.
        if (const char* only = std::getenv("ZEVADEV_BENCH_SEARCH_ONLY"); only && *only == '1') {
            state.SetIterationTime(1);
            fs::remove_all(dir);
            continue;
        }
        storage::FindReplaceRequest fr{"f_email", {}};
        // Every e-mail ends in this text, so each row gets a change. After the apply no cell holds
        // it any more, which is why the preview has to run first.
        fr.options.find = "@example.com";
        fr.options.replacement = "@example.org";
        auto preview = timed("find/replace preview", ms,
                             [&] { return storage::preview_find_replace(store, table.id, fr); });
        state.counters["find_replace_preview_ms"] = ms;
        std::printf("find/replace preview %.0f ms (%llu changes)\n", ms,
                    (unsigned long long)preview->changed);
        // Takes the same request as the preview, so the two printed change counts can be compared.
        auto applied = timed("find/replace apply", ms, [&] {
            return storage::find_replace_cells(store, table.id, fr, false);
        });
        state.counters["find_replace_apply_ms"] = ms;
        std::printf("find/replace apply %.0f ms (%llu changes)\n", ms,
                    (unsigned long long)applied->changed);

        // One tier on the e-mail column. The replacement changed only the domain, so the values
        // are still unique and the index gets a different key for each row.
        const model::TableDedupe on_email{true, {{"f_email"}}, false};
        auto set = timed("dedupe on", ms, [&] {
            return storage::set_table_dedupe(store, table.id, on_email, false);
        });
        std::printf("deduplication turned on %.0f ms\n", ms);
        double longest = 0, all = 0;
        // Each pass indexes one batch until nothing is left. `ms` is overwritten every time, so
        // the longest and the sum are gathered here; the longest goes into the counter, as it
        // shows how long a single batch can take.
        for (;;) {
            auto left = timed("dedupe batch", ms,
                              [&] { return storage::refresh_table_dedupe_index(store, table.id); });
            longest = std::max(longest, ms);
            all += ms;
            if (*left == 0) break;
        }
        state.counters["dedupe_batch_max_ms"] = longest;
        std::printf("dedupe index batches of 5,000: longest %.0f ms, all %.0f ms\n", longest, all);

        // The single tier uses the column with many duplicates, 20 rows to a company at 100,000
        // rows. The other setting tries e-mail, company and name as separate tiers.
        const model::TableDedupe one_tier{true, {{"f_company"}}, false};
        const model::TableDedupe three_tiers{true, {{"f_email"}, {"f_company"}, {name}}, false};
        auto p1 = timed("dedupe preview", ms,
                        [&] { return storage::preview_dedupe(store, table.id, one_tier); });
        state.counters["dedupe_preview_1_ms"] = ms;
        std::printf("preview_dedupe 1 tier %.0f ms (%llu rows to delete)\n", ms,
                    (unsigned long long)p1->rows_to_delete);
        auto p3 = timed("dedupe preview", ms,
                        [&] { return storage::preview_dedupe(store, table.id, three_tiers); });
        state.counters["dedupe_preview_3_ms"] = ms;
        std::printf("preview_dedupe 3 tiers %.0f ms (%llu rows to delete)\n", ms,
                    (unsigned long long)p3->rows_to_delete);
        // Comes after both previews because it deletes rows, and they have to see the full table.
        // It uses the three tiers of the second preview, so its deleted rows can be held against
        // that preview's count.
        auto removed = timed("dedupe rows", ms, [&] {
            return storage::dedupe_rows(store, table.id, three_tiers, false);
        });
        state.counters["dedupe_rows_3_ms"] = ms;
        std::printf("dedupe_rows 3 tiers %.0f ms (%llu rows deleted)\n", ms,
                    (unsigned long long)removed->rows_deleted);
        (void)set;
        // With manual timing the library takes the iteration's time from this call. The fixed
        // second is no measurement, so the time column of the report says nothing about the store.
        state.SetIterationTime(1);
        fs::remove_all(dir);
    }
}

// One iteration, because every pass imports and indexes a whole table again. `UseManualTime` goes
// together with the `SetIterationTime` calls on both ways out of the loop body.
BENCHMARK(BM_ViewTools)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each figure as soon as its step is done, even when the output goes to a
    // file or a pipe. It has to be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
