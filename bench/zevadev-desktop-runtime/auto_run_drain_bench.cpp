// The store work of the auto-run drain over 10,000 queued grant events on two dependent
// enrichment columns (5,000 rows each, the second reading the first), an encrypted workspace
// store under /dev/shm (tmpfs). Each step holds the store lock while it forms the next batch of
// at most 100 rows and, once the batch's run is over, while it records the outcome; the run is
// taken as succeeded at once, as with an instant provider (the run's own store work is
// run_column_bench's). Reports the longest and the median hold of each, and the steps.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "instant_provider.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/enrichment/auto_run.hpp"
#include "zevadev/storage/enrichment/auto_run_batches.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace {

namespace storage = zevadev::storage;
namespace model = zevadev::model;
using Clock = std::chrono::steady_clock;

// Measures how long the store lock is held while a queue of auto-run events is drained batch by
// batch. Set-up fills a new store with one table, its rows, two enrichment columns, an active
// grant and one event per row and column. The drain then alternates two locked steps, getting a
// batch and recording it as accepted, until no batch is left. The two kinds of hold are timed
// apart, and their longest and median values become counters.
constexpr int kRows = 5'000;

bool exec(sqlite3* db, const std::string& sql) {
    // The error text is not fetched; callers learn only whether the whole SQL string ran.
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Gives the stored JSON of a lookup column whose email input is bound to the field named by reads.
// The text is placed between single quotes in the SQL below, so it must not contain one itself.
std::string enrichment_type(const std::string& reads) {
    model::EnrichmentConfig c;
    c.provider_id = "fakeprov";
    c.method_id = "lookup";
    c.input_map.emplace("email", model::InputBinding::field_id(reads));
    return storage::field_type_json_text(model::FieldType::enrichment(c));
}

bool fill(storage::GuardedStore& store, std::string& table_id) {
    sqlite3* db = store.writer.connection();
    auto table = storage::create_table(store.writer, std::string("Leads"));
    if (!table) return false;
    table_id = *table;
    const std::string t = table_id;
    // The second column takes f_a as its input, which is what makes it depend on the first.
    bool ok = exec(db, "INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
                       "created_at_utc_ms, updated_at_utc_ms) VALUES ('f_a', '" + t + "', 'f_a', 'A', '" +
                           enrichment_type("f_text") + "', 10, 1, 1), ('f_b', '" + t + "', 'f_b', 'B', '" +
                           enrichment_type("f_a") + "', 11, 1, 1)");
    // Search write ownership is taken before the bulk insert's transaction begins and released
    // only after it has committed.
    auto owner = storage::SearchWriteOwner::take(db);
    if (!ok || !owner) return false;
    // One transaction spares a commit per row. The recursion starts at 0 and stops at kRows - 1,
    // giving 5,000 rows named rec_0 to rec_4999, each with an empty field object. The data rows
    // are selected from the records just inserted, so that order matters.
    ok = exec(db, "BEGIN") &&
         exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kRows - 1) + ") INSERT INTO local_records (id, table_id, position, "
                      "created_at_utc_ms, updated_at_utc_ms) SELECT 'rec_' || i, '" + t + "', i, 1, 1 FROM n") &&
         exec(db, "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) SELECT id, '" + t +
                      "', '{}', 1 FROM local_records WHERE table_id = '" + t + "'") &&
         exec(db, "COMMIT");
    if (!ok || !owner->release()) return false;
    const std::string view =
        [&] {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, ("SELECT id FROM local_table_views WHERE table_id = '" + t + "'").c_str(), -1,
                               &st, nullptr);
            // The column text belongs to the statement, so it is copied into a string before
            // finalize frees it.
            std::string id = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                            : "";
            sqlite3_finalize(st);
            return id;
        }();
    // The grant names both columns and allows 100 rows per batch. Its daily limit of 1,000,000
    // rows is far above the 10,000 events, so one drain does not reach it. The second insert pairs
    // each record with each column: the record at position 42 gets two events, f_a and f_b, both
    // with time 1042.
    return exec(db, "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, view_id, "
                    "field_ids_json, max_rows_per_batch, max_credits_per_batch, max_rows_per_day, "
                    "max_credits_per_day, expires_at_utc_ms, state, view_filter_hash, field_config_hashes_json, "
                    "enabled_by, enabled_at_utc_ms) VALUES ('" + t + "', '" + store.writer.workspace_id() +
                        "', 'grant_1', 1, '" + view + "', '[\"f_a\",\"f_b\"]', 100, 1000, 1000000, 10000000, "
                        "9999999999999, 'active', '" + std::string(64, 'a') + "', '{}', 'user_1', 1)") &&
           exec(db, "INSERT INTO table_auto_run_events SELECT '" + t + "', f.value, r.id, 1, 'grant', NULL, "
                    "1000 + r.position FROM local_records r, json_each('[\"f_a\",\"f_b\"]') f WHERE r.table_id = '" +
                        t + "'");
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy because nth_element reorders the values. With an even count it gives the
// upper of the two middle values: 1, 2, 3 and 4 give 3. An empty list gives 0, as there is no
// element to read.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_AutoRunDrainHolds(benchmark::State& state) {
    zevadev::desktop_runtime::bench::TmpfsWorkspace workspace;
    if (!workspace.store) {
        state.SkipWithError("store did not open");
        return;
    }
    storage::GuardedStore& store = *workspace.store;
    std::string table_id;
    if (!fill(store, table_id)) {
        state.SkipWithError("setup failed");
        return;
    }
    std::vector<double> forms;
    std::vector<double> records;
    // Passed to each attempt to form a batch and raised by one each time, so the attempts carry
    // distinct, rising times without reading a clock.
    std::int64_t now = 20 * storage::kAutoRunDayMs;
    for (auto _ : state) {
        for (;;) {
            // The clock starts before the lock is taken and is read after it is released, so the
            // figure includes locking and unlocking.
            auto started = Clock::now();
            std::optional<storage::AutoRunBatch> batch;
            {
                std::lock_guard lock(store.mutex);
                auto open = storage::oldest_open_auto_run_batch(store.writer, table_id);
                // Three outcomes are told apart here: an error, success with no open batch, and an
                // open batch. Only the second leads to forming a new one, so a batch already open
                // is finished first.
                if (open && !*open) open = storage::form_auto_run_batch(store.writer, table_id, ++now);
                if (!open) {
                    state.SkipWithError(open.error().debug().c_str());
                    break;
                }
                if (*open) batch = std::move(**open);
            }
            forms.push_back(ms(Clock::now() - started));
            // No batch means the queue is drained. That last, empty hold is already in forms, so a
            // drain of 3 batches leaves 4 form times and 3 record times, and steps reports 3.
            if (!batch) break;
            started = Clock::now();
            {
                std::lock_guard lock(store.mutex);
                // Recording the outcome closes the step begun above; the next turn asks for an
                // open batch again.
                if (!storage::record_auto_run_batch_outcome(store.writer, {batch->batch_id, table_id},
                                                            storage::auto_run_outcome::Accepted{})) {
                    state.SkipWithError("outcome not recorded");
                    break;
                }
            }
            records.push_back(ms(Clock::now() - started));
        }
    }
    state.counters["steps"] = static_cast<double>(records.size());
    state.counters["form_max_ms"] = forms.empty() ? 0 : *std::max_element(forms.begin(), forms.end());
    state.counters["form_p50_ms"] = median(forms);
    state.counters["record_max_ms"] = records.empty() ? 0 : *std::max_element(records.begin(), records.end());
    state.counters["record_p50_ms"] = median(records);
}
// One iteration only, because the drain uses up the events that set-up queued and a second would
// find none.
BENCHMARK(BM_AutoRunDrainHolds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
