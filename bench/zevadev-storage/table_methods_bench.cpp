// Table methods at table scale, in the encrypted store: a target table of 100,000 records whose
// Url field holds "https://www.c<i>.com/", and a source table of 10,000 records whose Text field
// holds "c<i * 7>.com" (so 10,000 lookups find one row each):
// - refresh_match_keys: the first build of the target field's match keys (100,000 records);
// - find_rows: run_table_method over the 10,000 source records, the index up to date (lookups,
//   10,000 result envelopes, commit, audit row in one transaction);
// - send_row: run_table_method writing the 10,000 source records as new rows of a third table.
// The last line gives the three times.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/match_keys.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/table_methods.hpp"

#include "bench_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = zevadev::platform::json;
using namespace zevadev;

// Must stay above 69,993, the number in the last source value (9,999 * 7), or some lookups would
// find nothing. The text main prints repeats both counts by hand.
constexpr int kTargets = 100000;
constexpr int kSources = 10000;

using bench::check;

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
}

// The three table methods, as the built-in catalog lists them.
class Catalog final : public storage::CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    // The answer does not depend on the names asked for: any method counts as a table method,
    // which is enough for a fixture whose enrichment fields use just find_rows and send_row.
    storage::CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return storage::CatalogGate::table_method;
    }
    std::optional<storage::CatalogMethodShape> method_shape(std::string_view,
                                                            std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view,
                                               std::string_view) const override {
        return std::nullopt;
    }
    // Builds the entry from the names it is given, so it never reports a method as unknown.
    // find_rows and send_row get the same three keys.
    std::optional<storage::CatalogMethodEntry> find_method(std::string_view provider,
                                                           std::string_view method) const override {
        return storage::CatalogMethodEntry{std::string(provider), std::string(method),
                                           std::string(method), {"found", "count", "status"}, {}};
    }
};

json::Value literal_text(const std::string& text) { return json::Value::string(text); }

// Holds the store, the catalog and the ids of the three tables for all the benchmarks here. The
// installed catalog view is a pointer to a member, so the object must stay in place while the
// store is used.
struct Fixture {
    fs::path dir = bench::fresh_bench_folder("zevadev-table-methods-bench");
    platform::SecretBytes key{32};
    std::optional<storage::StoreHandle> store;
    std::string target;
    std::string source;
    std::string sink;
    std::vector<std::string> source_ids;
    Catalog catalog;

    // Needs an open store, and is called inside the constructor's transaction.
    void add_field(const std::string& table, model::Field field, std::int64_t position) {
        check(storage::save_table_field(store->connection(), table, field, position, 1).has_value(),
              "field");
    }
    // Writes `count` records and their cells by direct SQL. `fields_sql` is an SQL expression
    // evaluated once per row and may use i, the row number from 0 to count - 1. The caller holds
    // the transaction.
    void fill(const std::string& table, const std::string& prefix, int count,
              const std::string& fields_sql) {
        sqlite3* db = store->connection();
        const std::string range = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                  "WHERE i < " + std::to_string(count - 1) + ") ";
        // The prefix becomes part of the printf pattern: "source" gives source_000000 to
        // source_009999. The constructor rebuilds these ids for source_ids, so the pattern must be
        // the same in both places.
        exec(db, range + "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                         "updated_at_utc_ms) SELECT printf('" + prefix + "_%06d', i), '" + table +
                         "', i, 1, 1 FROM n");
        exec(db, "INSERT INTO local_search_write_owner VALUES (1)");
        exec(db, range + "INSERT INTO local_record_data SELECT printf('" + prefix + "_%06d', i), '" +
                     table + "', " + fields_sql + ", 1 FROM n");
        exec(db, "DELETE FROM local_search_write_owner");
        // The record inserts above leave these figures to be set by hand. Positions run from 0 to
        // count - 1, so the next free one is `count`.
        exec(db, "UPDATE local_table_stats SET record_count = " + std::to_string(count) +
                     ", next_position = " + std::to_string(count) + " WHERE table_id = '" + table +
                     "'");
    }

    Fixture() {
        auto opened = storage::open_workspace_database(bench::bench_workspace_file(dir), key.view());
        check(opened.has_value(), "open");
        store.emplace(std::move(*opened));
        // Has to precede the first run_table_method call, which depends on the catalog to
        // recognise the methods.
        storage::install_catalog_view(&catalog);
        // The tables are created before any field is added, because the enrichment settings below
        // contain the ids of target and sink as literal values.
        for (auto* id : {&target, &source, &sink}) {
            auto created = storage::create_table(*store, std::string("Bench"));
            check(created.has_value(), "create table");
            *id = *created;
        }
        sqlite3* db = store->connection();
        exec(db, "BEGIN IMMEDIATE");
        add_field(target, {"field_site", "site", "Site", model::FieldType::url()}, 10);
        add_field(source, {"field_value", "value", "Value", model::FieldType::text()}, 10);
        add_field(sink, {"field_copy", "copy", "Copy", model::FieldType::text()}, 10);
        // "value" is bound to a field and so differs by record, while the target table and field
        // are constants shared by the 10,000 lookups.
        model::EnrichmentConfig find;
        find.provider_id = "zevadev";
        find.method_id = "find_rows";
        find.input_map = {{"value", model::InputBinding::field_id("field_value")},
                          {"target_table", model::InputBinding::value(literal_text(target))},
                          {"target_field", model::InputBinding::value(literal_text("field_site"))}};
        add_field(source, {"field_find", "find", "Find", model::FieldType::enrichment(find)}, 11);
        // The mapping copies field_value of a source record into field_copy, so a sent row has one
        // text cell.
        model::EnrichmentConfig send;
        send.provider_id = "zevadev";
        send.method_id = "send_row";
        send.input_map = {
            {"target_table", model::InputBinding::value(literal_text(sink))},
            {"mapping", model::InputBinding::value(
                            json::parse(R"([{"from":"field_value","to_field_id":"field_copy"}])")
                                .value())}};
        add_field(source, {"field_send", "send", "Send", model::FieldType::enrichment(send)}, 12);
        fill(target, "target", kTargets,
             "json_object('field_site', 'https://www.c' || i || '.com/')");
        fill(source, "source", kSources, "json_object('field_value', 'c' || (i * 7) || '.com')");
        exec(db, "COMMIT");
        // run_table_method takes the record ids as a list, built once here so that the timed loops
        // do not pay for it.
        for (int i = 0; i < kSources; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "source_%06d", i);
            source_ids.emplace_back(id);
        }
    }
    ~Fixture() {
        // The view is withdrawn first, since it points at a member about to be destroyed. The
        // store is closed next, so that its files are no longer open when the folder goes.
        storage::install_catalog_view(nullptr);
        store.reset();
        fs::remove_all(dir);
    }
};

// The first benchmark to call this pays for the setup, before its timing loop starts.
Fixture& fixture() {
    static Fixture f;
    return f;
}

double g_keys_ms = 0, g_find_ms = 0, g_send_ms = 0;

void BM_MatchKeyBuild(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Forgets which fields have match keys, so the refresh builds them anew. Without this,
        // iterations after the first would find the keys up to date and not measure a first build.
        exec(f.store->connection(), "DELETE FROM local_match_fields");
        state.ResumeTiming();
        auto built =
            storage::refresh_match_keys(*f.store, f.target, "field_site", model::FieldType::url());
        check(built.has_value() && *built == kTargets, "match keys");
    }
}
// Keep this registered ahead of BM_FindRows. Benchmarks run in order of registration, and the last
// iteration here leaves the keys that the lookups rely on.
BENCHMARK(BM_MatchKeyBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindRows(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto outcome = storage::run_table_method(*f.store, f.source, "field_find", f.source_ids);
        // A commit id shows that the call wrote its results, so the time includes the write and
        // not just the lookups.
        check(outcome.has_value() && outcome->commit_id.has_value(), "find rows");
    }
}
BENCHMARK(BM_FindRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SendRow(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Empties the sink and sets its counters back, so each iteration writes its 10,000 rows
        // into an empty table from position 0. On the first pass there is nothing to delete.
        exec(f.store->connection(), "DELETE FROM local_records WHERE table_id = '" + f.sink + "'");
        exec(f.store->connection(), "UPDATE local_table_stats SET record_count = 0, next_position "
                                    "= 0 WHERE table_id = '" + f.sink + "'");
        state.ResumeTiming();
        auto outcome = storage::run_table_method(*f.store, f.source, "field_send", f.source_ids);
        // One target table with kSources created rows: a source record that was skipped would fail
        // the check.
        check(outcome.has_value() && outcome->targets.size() == 1 &&
                  outcome->targets[0].created == kSources,
              "send rows");
    }
}
BENCHMARK(BM_SendRow)->Unit(benchmark::kMillisecond)->Iterations(3);

class LastLine : public benchmark::ConsoleReporter {
public:
    // Called as results come in, before main prints its summary. The three name parts do not
    // overlap, so a run sets one time at most.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("MatchKeyBuild") != std::string::npos) g_keys_ms = ms;
            if (run.benchmark_name().find("FindRows") != std::string::npos) g_find_ms = ms;
            if (run.benchmark_name().find("SendRow") != std::string::npos) g_send_ms = ms;
        }
    }
};

}  // namespace

// A main of its own is needed to pass in the reporter and to print after the benchmarks end.
// Initialize comes first because it reads the benchmark flags.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    LastLine reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("match keys of 100,000 %.0f ms, find_rows of 10,000 %.0f ms, send_row of 10,000 "
                "%.0f ms\n",
                g_keys_ms, g_find_ms, g_send_ms);
    return 0;
}
