// A whole enrichment run through the executor: the intent resolved into its approved request
// (rows selected and planned, the run job recorded, the preview token minted), then the run with
// its claims, checkpoints and finish, against the in-process fake integration with a sender that
// answers at once and a method declaring 60,000 calls a minute, 8 workers, an encrypted workspace
// store under /dev/shm (tmpfs) with its reader, on which the run's start reads. Reports rows
// per second of wall time and commits per row. The second form adds a 20 KB JSON cell the column
// does not read to every record and a cell edit every 100 ms beside the run (`update_cell` of a
// note the column does not read, the writer lock taken as a user's edit takes it; an input edit
// would rightly refuse the run's start), and reports the edits' p99 and longest time, the same of
// their wait for the writer lock alone, and the run's peak resident memory growth (the process's
// peak, so only a first form's figure is the run's own). The third form runs without the reader,
// every read under the writer lock.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../zevadev-desktop-runtime/tests/enrichment/fake_integration.hpp"
#include "instant_provider.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace {

namespace dr = zevadev::desktop_runtime;
namespace en = zevadev::desktop_runtime::enrichment;
namespace kit = zevadev::connector_kit;
namespace model = zevadev::model;
namespace storage = zevadev::storage;
namespace json = zevadev::platform::json;

using zevadev::desktop_runtime::bench::count_commits;
using zevadev::desktop_runtime::bench::InstantSender;

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// The table "Leads" with an email column and the enrichment column "f_enr" over `n` records.
std::optional<std::string> make_table(storage::StoreHandle& store, std::size_t n, bool blob) {
    auto table = storage::create_table(store, std::string("Leads"));
    if (!table) return std::nullopt;
    model::EnrichmentConfig config;
    config.provider_id = "fakeprov";
    config.method_id = "lookup";
    config.input_map.emplace("email", model::InputBinding::field_id("f_email"));
    config.scope.first_n = {1'000'000, 1'000'000};
    sqlite3* db = store.connection();
    const auto field = [&](const std::string& id, const model::FieldType& type, int position) {
        return exec(db, "INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
                        "created_at_utc_ms, updated_at_utc_ms) VALUES ('" + id + "', '" + *table + "', '" + id +
                            "', '" + id + "', '" + storage::field_type_json_text(type) + "', " +
                            std::to_string(position) + ", 1, 1)");
    };
    if (!field("f_email", model::FieldType::text(), 10) || !field("f_enr", model::FieldType::enrichment(config), 11))
        return std::nullopt;
    if (blob && (!field("f_blob", model::FieldType::json(), 12) || !field("f_note", model::FieldType::text(), 13)))
        return std::nullopt;
    auto owner = storage::SearchWriteOwner::take(db);
    if (!owner) return std::nullopt;
    const std::string count = std::to_string(n);
    auto first_rowid = storage::last_record_data_rowid(db);
    if (!first_rowid) return std::nullopt;
    const bool ok =
        exec(db, "BEGIN") &&
        exec(db, "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < " + count +
                     ") INSERT INTO local_records (id, table_id, position, created_at_utc_ms, updated_at_utc_ms) "
                     "SELECT printf('rec_%07d', x), '" + *table + "', x, 1, 1 FROM i") &&
        exec(db, "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) SELECT id, table_id, "
                 "json_object('f_email', 'u' || position || '@b.co'" +
                 std::string(blob ? ", 'f_blob', json_object('text', printf('%.20000c', 'x'))" : "") +
                 "), 1 FROM local_records WHERE table_id = '" +
                     *table + "'") &&
        exec(db, "UPDATE local_table_stats SET record_count = " + count + ", next_position = " + count +
                     " WHERE table_id = '" + *table + "'");
    // The search index holds the rows, as after an import, so an edit can update their entries.
    std::vector<std::pair<std::string, std::string>> slots = {{*table, "f_email"}};
    if (blob) slots.insert(slots.end(), {{*table, "f_blob"}, {*table, "f_note"}});
    auto last_rowid = storage::last_record_data_rowid(db);
    if (!ok || !last_rowid || !storage::ensure_search_field_slots(db, slots) ||
        !storage::queue_search_backlog(db, *first_rowid + 1, *last_rowid) ||
        !exec(db, "COMMIT") || !owner->release())
        return std::nullopt;
    for (;;) {
        auto left = storage::drain_search_backlog(store, storage::kSearchBacklogBatchRows);
        if (!left) return std::nullopt;
        if (*left == 0) break;
    }
    return *table;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_EnrichmentRun(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const bool contended = state.range(1) != 0;
    const bool with_reader = state.range(2) != 0;
    kit::ProviderCatalog catalog;
    (void)catalog.install_built_in_pack(dr::testing::fake_pack());
    zevadev::desktop_runtime::bench::TmpfsWorkspace workspace;
    if (!workspace.store) {
        state.SkipWithError("store did not open");
        return;
    }
    auto store = workspace.store;
    auto table = make_table(store->writer, n, contended);
    if (!table) {
        state.SkipWithError("table not written");
        return;
    }
    // The table's load goes into the database file first, so the first edit does not pay for it.
    if (!storage::checkpoint_truncate(store->writer)) {
        state.SkipWithError("log not checkpointed");
        return;
    }
    std::atomic<std::uint64_t> commits{0};
    sqlite3_commit_hook(store->writer.connection(), count_commits, &commits);
    // The run's start reads on the workspace's reader, as the program's runs do; without it
    // every read takes the writer lock.
    auto reader = storage::open_read_only(store->writer);
    if (!reader) {
        state.SkipWithError("reader did not open");
        return;
    }
    const en::RunStores stores{store, with_reader ? std::make_shared<dr::GuardedReader>(std::move(*reader))
                                                  : nullptr};

    dr::testing::FakeIntegration integration;
    auto sender = std::make_shared<InstantSender>();
    en::EnrichmentEngine engine;
    engine.connectors.catalog = &catalog;
    engine.connectors.integration = [&](const model::EnrichmentConfig&) {
        return std::shared_ptr<const kit::Integration>(std::shared_ptr<void>(), &integration);
    };
    engine.connectors.sender = [&](const model::EnrichmentConfig&)
        -> std::expected<std::shared_ptr<dr::ProviderSender>, model::StorageError> { return sender; };
    engine.connectors.load_secret = [](const storage::StoreHandle&, std::string_view, const std::optional<std::string>&)
        -> std::expected<zevadev::platform::SecretBytes, model::StorageError> {
        return zevadev::platform::SecretBytes(zevadev::platform::ByteView(reinterpret_cast<const std::uint8_t*>("k"), 1));
    };
    engine.connectors.log = [](const std::string&) {};
    // The method declares 60,000 calls a minute, so the 1 ms pacing never binds an instant sender.
    engine.connectors.pacing = [](std::string_view, std::string_view) {
        return en::ProviderPacing{60'000, false};
    };

    double seconds = 0;
    std::uint64_t rows = 0;
    std::atomic<bool> editing{contended};
    std::vector<double> edit_ms;
    std::vector<double> wait_ms;  // of each edit, the part spent waiting for the writer lock
    bool edited = true;  // every edit went through
    std::thread editor;
    // The table's first edit keeps a snapshot of the whole table (over a second at this size): the
    // edit's own work, not a wait for the run, so it happens before the run.
    if (contended) {
        auto first = storage::update_cell(store->writer, "rec_0000001", "f_note",
                                          model::CellInput::text_value("first note"));
        if (!first) {
            state.SkipWithError(("first edit: " + first.error().debug()).c_str());
            return;
        }
    }
    const long rss_before = peak_rss_kib();
    if (contended)
        editor = std::thread([&] {
            for (std::uint64_t i = 0; editing.load(); ++i) {
                const auto asked = std::chrono::steady_clock::now();
                {
                    std::lock_guard lock(store->mutex);
                    wait_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                                          .count());
                    edited = storage::update_cell(store->writer, "rec_0000001", "f_note",
                                                  model::CellInput::text_value("note " + std::to_string(i)))
                                 .has_value() &&
                             edited;
                }
                edit_ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
                std::this_thread::sleep_until(asked + std::chrono::milliseconds(100));
            }
        });
    for (auto _ : state) {
        commits = 0;
        const auto started = std::chrono::steady_clock::now();
        auto id = en::register_run_intent(engine, *table, "f_enr");
        if (!id) {
            state.SkipWithError(id.error().debug().c_str());
            break;
        }
        model::EnrichmentRunOptions options;
        options.mode = {model::run_mode::All{}};
        options.force = true;  // every row a new paid call, run after run
        auto request = en::resolve_run_intent(engine, stores, {*table, "f_enr", options}, *id, {});
        if (!request) {
            state.SkipWithError(request.error().debug().c_str());
            break;
        }
        request->max_workers = 8;
        auto result = en::run_enrichment_request(engine, stores, *request);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!result) {
            state.SkipWithError(result.error().debug().c_str());
            break;
        }
        rows += result->calls;
    }
    editing = false;
    if (editor.joinable()) editor.join();
    if (!edited) state.SkipWithError("an edit failed");
    if (!edit_ms.empty()) {
        std::sort(edit_ms.begin(), edit_ms.end());
        state.counters["edits"] = static_cast<double>(edit_ms.size());
        state.counters["edit_p99_ms"] = edit_ms[std::min(edit_ms.size() - 1, edit_ms.size() * 99 / 100)];
        state.counters["edit_max_ms"] = edit_ms.back();
        std::sort(wait_ms.begin(), wait_ms.end());
        state.counters["wait_p99_ms"] = wait_ms[std::min(wait_ms.size() - 1, wait_ms.size() * 99 / 100)];
        state.counters["wait_max_ms"] = wait_ms.back();
    }
    state.counters["peak_rss_growth_mib"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
    state.counters["rows_per_s"] = seconds > 0 ? static_cast<double>(rows) / seconds : 0;
    state.counters["commits_per_row"] = static_cast<double>(commits.load()) / static_cast<double>(n);
    store.reset();
}
BENCHMARK(BM_EnrichmentRun)
    ->ArgNames({"rows", "contended", "reader"})
    ->Args({2'000, 0, 1})
    ->Args({10'000, 1, 1})
    ->Args({10'000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
