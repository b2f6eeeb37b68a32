// Reads of a 100,000-record table (ZEVADEV_BENCH_RECORDS sets another count, e.g. 1,000,000) in
// the encrypted store: the first page in stored order and
// through the windowed query (filtered, sorted by text), pages 1 %, 50 % and 99 % deep walked
// with a cursor against the same pages read At their position, a cold filtered count against a
// cached one, and aggregates (grouped by text, by week in a named zone, a median). Every record
// carries a 20 KB JSON cell (ZEVADEV_BENCH_DOC_BYTES sets another pad). The table's view is saved
// with that filter and sort, as the grid saves it ("view saved"), and the sorted field's values are
// then written in the upkeep's batches ("sorted build batch" is the longest, "sorted build total"
// all of them; "sorted build whole" writes them again in one transaction, as the save did before),
// so the pages walk them in order. The last line is the first windowed page's time and the ratio of
// the cursor page 99 % deep to it.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/reads/aggregate_run.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/reads/view_counts.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/sorted_value_build.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/views.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using model::FieldType;
using storage::Field;

// Only a positive number overrides the fallback. Text that is not a number reads as 0, so it falls
// back just as an unset, zero or negative value does.
long long env_or(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    const long long n = text ? std::atoll(text) : 0;
    return n > 0 ? n : fallback;
}
// Set before `main` runs. `kMatching` further down is computed from it, so it has to stay defined
// above that line.
const int kRecords = static_cast<int>(env_or("ZEVADEV_BENCH_RECORDS", 100'000));
// Each record's JSON cell holds about 20 KB, like an enrichment result: a scan that reads the
// cells reads about 2 GB at 100,000 records.
const std::size_t kDocPadBytes =
    static_cast<std::size_t>(env_or("ZEVADEV_BENCH_DOC_BYTES", 20'000));
// Filled by `timed` and by the fixture's `save_view`, printed by `main`. The names are also lookup
// keys: `main` reads "first windowed" and "cursor 99" back for its ratio.
std::map<std::string, double> g_ms;  // benchmark name to ms per iteration

// The label is printed with an explicit length, so it need not end in a null byte. Ending the
// process keeps later benchmarks from reporting times on a half-built store.
void fail(const char* what, const model::StorageError& error) {
    std::fprintf(stderr, "%s failed (%.*s)\n", what, int(error.label().size()),
                 error.label().data());
    std::exit(1);
}

// `sqlite3_exec` runs all statements in the text, one after the other, and stops at the first that
// fails. The message is not freed because the process ends right after printing it.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s in %s\n", message ? message : "error", sql.c_str());
        std::exit(1);
    }
}

// The saved view, the windowed pages and both counts take their filter from here. The bound of 100
// is also built into `kMatching`, so the two must change together.
query::FilterSpec score_filter() {
    query::FilterSpec f;
    f.root.conditions.push_back(query::FilterCondition{
        "f_score", query::FilterOperator::Gte, {query::FilterValue::Number{100}}, std::nullopt});
    return f;
}

// The same field is named by hand in `save_view`, where the values are queued for the second
// build. Another sort field has to be changed there as well.
const std::vector<query::SortKey> kSort{{"f_city", std::nullopt, query::SortDirection::Ascending}};

// One store shared by all benchmarks. The constructor does every write, and the benchmarks then
// only read through `reads`, so their order does not change the data they see.
struct Fixture {
    fs::path dir;
    std::unique_ptr<storage::StoreHandle> store;
    std::unique_ptr<storage::QueryStore> reads;
    std::string table_id;
    std::vector<Field> fields;

    Fixture() {
        // `mkdtemp` replaces the X's in place, so the template has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/view-reads-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        platform::SecretBytes key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i);
        auto opened = storage::open_workspace_database(
            bench::bench_workspace_file(dir), key.view());
        if (!opened) fail("open", opened.error());
        store = std::make_unique<storage::StoreHandle>(std::move(*opened));
        model::RegionalOverrides regional;
        // The aggregate specs carry no zone of their own; this setting is where the zone for the
        // weekly grouping is named.
        regional.time_zone = "America/New_York";
        if (auto ok = storage::write_regional_settings(*store, regional); !ok)
            fail("settings", ok.error());
        auto table = storage::new_table_definition(*store, std::string("Bench")).value();
        // The choice ids stage_0 to stage_4 have to match the ids that `fill` writes into the
        // cells, which bypass the store's own cell handling.
        model::SelectConfig stages;
        for (int i = 0; i < 5; ++i)
            stages.choices.push_back({model::ChoiceColor::Blue, "stage_" + std::to_string(i),
                                      "Stage " + std::to_string(i)});
        model::DateOptions with_time;
        with_time.include_time = true;
        // The field ids are fixed by hand, since the cells' JSON, the filter, the sort and the
        // aggregates all name them literally.
        table.fields.push_back(Field{"f_city", "city", "City", FieldType::text()});
        table.fields.push_back(Field{"f_score", "score", "Score", FieldType::number()});
        table.fields.push_back(Field{"f_at", "at", "At", FieldType::date(with_time)});
        table.fields.push_back(
            Field{"f_stage", "stage", "Stage", FieldType::single_select(stages)});
        table.fields.push_back(Field{"f_doc", "doc", "Doc", FieldType::json()});
        storage::CommitScope scope;
        scope.table_ids = {table.id};
        auto commit = storage::prepare_desktop_commit(*store, false, "Create table",
                                                      storage::CommitKind::table_created, scope,
                                                      storage::CommitSummary{}, true);
        if (!commit) fail("commit", commit.error());
        if (auto ok = storage::create_table(*store, store->workspace_id(), table, *commit); !ok)
            fail("create table", ok.error());
        table_id = table.id;
        // Kept because the page and count calls take the field list as an argument.
        fields = table.fields;
        fill();
        // The fill's pages are written back now, not by the checkpoint after the view save.
        exec(store->connection(), "PRAGMA wal_checkpoint(TRUNCATE)");
        // Runs after the fill so that the sorted values are built over the full table.
        save_view();
        reads = std::make_unique<storage::QueryStore>(*store);
    }
    ~Fixture() {
        // The reader was made from the store, so it goes first; the folder is removed only once
        // both are closed.
        reads.reset();
        store.reset();
        fs::remove_all(dir);
    }

    // Inserts the rows with plain SQL in one transaction instead of an import, so what the store
    // would otherwise maintain is set here by hand. A change to the columns of these tables has to
    // be followed here.
    void fill() {
        sqlite3* db = store->connection();
        // IMMEDIATE takes the write lock at once instead of at the first insert. The owner row is
        // deleted again before the COMMIT, so it exists only inside this transaction.
        exec(db, "BEGIN IMMEDIATE; INSERT INTO local_search_write_owner (id) VALUES (1)");
        sqlite3_stmt* rec = nullptr;
        sqlite3_stmt* data = nullptr;
        // ?4 appears twice, so one bound time fills both of the last two columns.
        sqlite3_prepare_v2(db, "INSERT INTO local_records VALUES (?1, ?2, ?3, ?4, ?4)", -1, &rec,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO local_record_data VALUES (?1, ?2, ?3, 0)", -1, &data,
                           nullptr);
        const std::string pad(kDocPadBytes, 'x');
        // 7 and 8 share no factor, so eight records in a row get eight different cities: record 0
        // is "Oslo0", record 1 is "Hanoi1". As 8 divides 1,000, the whole text repeats every 1,000
        // records. That makes 1,000 distinct values, each held by 100 rows at 100,000 records, so
        // the sort has many ties.
        const char* cities[] = {"Oslo", "Lima", "Rome", "Kyiv", "Pune", "Quito", "Accra", "Hanoi"};
        for (int i = 0; i < kRecords; ++i) {
            const std::string id = "rec_" + std::to_string(i);
            // Widened before the multiplication: 100,000 × 600,000 is 60,000,000,000, which does
            // not fit in 32 bits.
            const std::int64_t at = 1'700'000'000'000 + std::int64_t{i} * 600'000;
            // The JSON is joined by hand with no escaping step, which works because the cities,
            // the digits and the pad hold no character that needs it. The f_doc cell is itself
            // JSON text inside a string, hence its backslashed quotes. 37 shares no factor with
            // 1,000, so any 1,000 records in a row take each score from 0 to 999 once, and 900 of
            // them pass the filter.
            const std::string cells =
                R"({"f_city":")" + std::string(cities[(i * 7) % 8]) + std::to_string(i % 1000) +
                R"(","f_score":)" + std::to_string((i * 37) % 1000) + R"(,"f_at":)" +
                std::to_string(at) + R"(,"f_stage":"stage_)" + std::to_string(i % 5) +
                R"(","f_doc":"{\"n\":)" + std::to_string(i) + R"(,\"pad\":\")" + pad + R"(\"}"})";
            // TRANSIENT makes SQLite copy the text during the call, so the binding does not depend
            // on how long the string lives.
            sqlite3_bind_text(rec, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(rec, 2, table_id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(rec, 3, i);
            sqlite3_bind_int64(rec, 4, at);
            sqlite3_step(rec);
            // A statement has to be reset before it can be bound and stepped again for the next
            // record.
            sqlite3_reset(rec);
            sqlite3_bind_text(data, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(data, 2, table_id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(data, 3, cells.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(data);
            sqlite3_reset(data);
        }
        sqlite3_finalize(rec);
        sqlite3_finalize(data);
        // The record count is written in the same transaction as the rows, so no reader can see
        // one without the other.
        exec(db,
             "DELETE FROM local_search_write_owner; UPDATE local_table_stats SET record_count = " +
                 std::to_string(kRecords) + " WHERE table_id = '" + table_id + "'; COMMIT");
    }

    // The view's filter and sort, saved through the store as the grid saves them.
    void save_view() {
        // The specs go through their JSON text and back because `update_view_query` takes parsed
        // JSON values, not the query types.
        auto filter = platform::json::parse(query::filter_spec_to_json(score_filter()));
        auto sort = platform::json::parse(query::sort_spec_to_json(query::SortSpec{kSort}));
        if (!filter || !sort) {
            std::fprintf(stderr, "view json\n");
            std::exit(1);
        }
        const auto start = std::chrono::steady_clock::now();
        if (auto ok = storage::update_view_query(*store, store->workspace_id(), table_id,
                                                 std::nullopt, *filter, *sort);
            !ok)
            fail("view", ok.error());
        g_ms["view saved"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // The sorted field's values, written afterwards in batches as the upkeep writes them;
        // the longest batch is the longest the writer is held.
        double longest = 0;
        double total = 0;
        // Each call writes one batch and returns what is left, with 0 ending the loop. The last
        // call is timed too, as the check comes after the sums.
        for (;;) {
            const auto batch_start = std::chrono::steady_clock::now();
            auto left =
                storage::drain_sorted_value_builds(*store, storage::kSortedValueBatchRecords);
            if (!left) fail("sorted values", left.error());
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - batch_start)
                                  .count();
            longest = std::max(longest, ms);
            total += ms;
            if (*left == 0) break;
        }
        // Batches of 40, 60 and 50 ms would give 60 here and 150 as the total.
        g_ms["sorted build batch"] = longest;
        g_ms["sorted build total"] = total;
        // The same values written in one transaction, as the view save itself wrote them before
        // the build moved to the upkeep: that long the writer was held.
        exec(store->connection(),
             "DELETE FROM local_sorted_values; INSERT INTO local_sorted_value_builds (table_id, "
             "field_id) VALUES ('" +
                 table_id + "', 'f_city')");
        // Started after the values were deleted and the build queued again, so only the writing is
        // measured.
        const auto whole_start = std::chrono::steady_clock::now();
        // A limit one above the record count (100,001 for 100,000) lets a single call cover the
        // whole table.
        if (auto left = storage::drain_sorted_value_builds(*store, kRecords + 1); !left)
            fail("sorted values", left.error());
        g_ms["sorted build whole"] = std::chrono::duration<double, std::milli>(
                                         std::chrono::steady_clock::now() - whole_start)
                                         .count();
    }
};

// Built on the first call and destroyed at exit, which removes the folder.
// `BM_FirstPageStoredOrder` is registered first and calls this ahead of its timed loop, so in a
// full run the long setup is in no figure.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// 100,000 records give 90,000. The share is exact when the count is a multiple of 1,000, because
// each such block holds every score once. The benchmarks take their depths from this number
// without counting.
const std::int64_t kMatching = std::int64_t{kRecords} * 9 / 10;  // scores 100..999

// Keeps its own mean beside the library's, so that `main` can print and compare figures. The
// library may call a benchmark several times with growing iteration counts; each call overwrites
// the entry, so the last one stands. With no iteration the entry is 0 rather than a division by
// zero.
template <class F>
void timed(benchmark::State& state, const std::string& name, F&& body) {
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
        ++n;
    }
    g_ms[name] = n ? total / static_cast<double>(n) : 0;
}

// Reads 50 rows with the same filter and sort as the saved view. The cursor and position
// benchmarks both come through here, so they differ only in how the page's start is given.
storage::RecordPage window(const storage::PageStart& start) {
    auto& f = fixture();
    auto page = storage::query_window(*f.reads, f.table_id, score_filter(), kSort, 50, start,
                                      std::nullopt, f.fields);
    if (!page) fail("window", page.error());
    return std::move(*page);
}

// The baseline without filter or sort: the page is read by stored position.
void BM_FirstPageStoredOrder(benchmark::State& state) {
    auto& f = fixture();
    timed(state, "first stored", [&] {
        auto page =
            storage::page_records_by_position(*f.reads, f.table_id, 50, storage::PageStart::top(),
                                              std::nullopt, std::span<const Field>(f.fields));
        if (!page) fail("page", page.error());
        benchmark::DoNotOptimize(page->rows.size());
    });
}
BENCHMARK(BM_FirstPageStoredOrder)->Unit(benchmark::kMillisecond);

// `main` uses this figure as the divisor of its ratio, so the name must stay the same in both
// places.
void BM_FirstPageWindowed(benchmark::State& state) {
    timed(state, "first windowed",
          [&] { benchmark::DoNotOptimize(window(storage::PageStart::top()).rows.size()); });
}
BENCHMARK(BM_FirstPageWindowed)->Unit(benchmark::kMillisecond);

void BM_CursorPage(benchmark::State& state) {
    // The argument is a percentage: 99 gives 90,000 × 99 / 100 = 89,100. At least 100 matching
    // records are needed for 1 % to reach depth 1, since the next line reads the row before it.
    const std::int64_t depth = kMatching * state.range(0) / 100;
    // Starting one row early makes the page after the cursor begin exactly at `depth`, the same
    // rows that `BM_AtPage` reads. This positional read is setup and stays outside the timing.
    const auto before = window(storage::PageStart::at(depth - 1));
    const std::string cursor = *before.previous_cursor;  // names the row at depth - 1
    timed(state, "cursor " + std::to_string(state.range(0)),
          [&] { benchmark::DoNotOptimize(window(storage::PageStart::after(cursor)).rows.size()); });
}
BENCHMARK(BM_CursorPage)->Arg(1)->Arg(50)->Arg(99)->Unit(benchmark::kMillisecond);

// The same depths as `BM_CursorPage`, but each start is given as a position, so the pair shows
// what finding the position costs.
void BM_AtPage(benchmark::State& state) {
    const std::int64_t depth = kMatching * state.range(0) / 100;
    timed(state, "at " + std::to_string(state.range(0)),
          [&] { benchmark::DoNotOptimize(window(storage::PageStart::at(depth)).rows.size()); });
}
BENCHMARK(BM_AtPage)->Arg(1)->Arg(50)->Arg(99)->Unit(benchmark::kMillisecond);

// Calls the counting function directly instead of `cached_view_count`, with the same filter, so
// the two count benchmarks answer the same question.
void BM_CountCold(benchmark::State& state) {
    auto& f = fixture();
    timed(state, "count cold", [&] {
        auto n = storage::count_filtered_records(*f.reads, f.table_id, score_filter(),
                                                 std::span<const Field>(f.fields));
        if (!n) fail("count", n.error());
        benchmark::DoNotOptimize(*n);
    });
}
BENCHMARK(BM_CountCold)->Unit(benchmark::kMillisecond);

void BM_CountCached(benchmark::State& state) {
    auto& f = fixture();
    // The first call counts and stores; the timed calls are hits.
    if (auto n = storage::cached_view_count(*f.reads, f.table_id, score_filter(),
                                            std::span<const Field>(f.fields));
        !n)
        fail("count", n.error());
    timed(state, "count cached", [&] {
        auto n = storage::cached_view_count(*f.reads, f.table_id, score_filter(),
                                            std::span<const Field>(f.fields));
        if (!n) fail("count", n.error());
        benchmark::DoNotOptimize(*n);
    });
}
// The unit applies to the library's own report; the table that `main` prints shows this figure in
// milliseconds like the rest.
BENCHMARK(BM_CountCached)->Unit(benchmark::kMicrosecond);

// Kind 0 counts by city, 1 counts by week, 2 takes the median score by stage. Only the median
// needs a field to work on. The limit of 20 lies far below the 1,000 distinct city texts and above
// the five stages.
query::AggregateSpec aggregate(int kind) {
    query::AggregateSpec spec;
    spec.limit = 20;
    query::Metric m;
    m.label = "m";
    m.operation = kind == 2 ? query::MetricOperation::Median : query::MetricOperation::Count;
    if (kind == 2) m.field_id = "f_score";
    spec.metrics = {m};
    if (kind == 0) spec.group_by = query::GroupBy{"f_city", std::nullopt, false, std::nullopt};
    if (kind == 1)
        spec.group_by = query::GroupBy{"f_at", std::nullopt, false, query::TimeBucket::Week};
    if (kind == 2) spec.group_by = query::GroupBy{"f_stage", std::nullopt, false, std::nullopt};
    return spec;
}

void BM_Aggregate(benchmark::State& state) {
    auto& f = fixture();
    // Indexed by the same argument that `aggregate` takes as its kind, so the order here must
    // follow its branches. A new kind needs a branch, a name and an `Arg`.
    const char* names[] = {"aggregate by text", "aggregate by week", "median by stage"};
    const auto spec = aggregate(static_cast<int>(state.range(0)));
    timed(state, names[state.range(0)], [&] {
        auto r = storage::execute_aggregate(*f.reads, f.table_id, spec);
        if (!r) fail("aggregate", r.error());
        benchmark::DoNotOptimize(r->rows.size());
    });
}
BENCHMARK(BM_Aggregate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using the library's macro because the summary has to come after all
// benchmarks have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("%d records, JSON cell pad %zu bytes\n", kRecords, kDocPadBytes);
    // The map is ordered by name, so the lines come out alphabetically and not in the order of the
    // runs.
    for (const auto& [name, ms] : g_ms) std::printf("%-20s %10.3f ms\n", name.c_str(), ms);
    // Looking up a missing name adds it with 0, so this comes after the loop to keep such entries
    // out of the table. If a filter skipped the first windowed page, the ratio prints as 0.00
    // instead of dividing by zero.
    const double first = g_ms["first windowed"];
    std::printf("first windowed page %.3f ms; cursor page 99%% deep / first windowed page: %.2f\n",
                first, first > 0 ? g_ms["cursor 99"] / first : 0.0);
    return 0;
}
