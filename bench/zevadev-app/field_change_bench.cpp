// The column menu's field changes on generated tables of 10,000 and 100,000 records in the
// encrypted store, through the field change path (command frame, store lock, one transaction
// each): the preview of a Text to Number change (every value read and converted, nothing
// written), the change itself (Text to Number and back, every value converted and written),
// and an options edit of a single select that removes one of its five choices.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "shell/table/columns/field_change.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using namespace zevadev::app;
using model::CellValue;
using model::FieldType;

void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    std::exit(1);
}

struct BenchTable {
    fs::path dir;
    WorkspaceStoreAccess access;
    std::string table_id;
    std::string score = "f_score", stage = "f_stage";
};

model::SelectConfig stages(int n) {
    model::SelectConfig c;
    for (int i = 0; i < n; ++i)
        c.choices.push_back({model::ChoiceColor::Blue, "choice_" + std::to_string(i),
                             "Stage " + std::to_string(i)});
    return c;
}

BenchTable& table_of(std::size_t rows) {
    static std::map<std::size_t, std::unique_ptr<BenchTable>> made;
    auto& slot = made[rows];
    if (slot) return *slot;
    slot = std::make_unique<BenchTable>();
    char pattern[] = "/tmp/zevadev-field-change-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::exit(1);
    slot->dir = pattern;
    fs::create_directories(slot->dir / "projects");
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        slot->dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
    if (!opened) fail("open", opened.error().display());
    storage::StoreHandle store = std::move(*opened);
    auto table = storage::new_table_definition(store, "Bench").value();
    table.fields.push_back({slot->score, "score", "Score", FieldType::text()});
    table.fields.push_back({slot->stage, "stage", "Stage", FieldType::single_select(stages(5))});
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    auto created = storage::prepare_desktop_commit(
        store, false, "Create table", storage::CommitKind::table_created, scope, {}, false);
    if (!created) fail("prepare", created.error().display());
    if (auto ok = storage::create_table(store, store.workspace_id(), table, *created); !ok)
        fail("create table", ok.error().display());
    storage::ImportRequest request;
    request.table_id = table.id;
    for (std::size_t i = 0; i < rows; ++i) {
        storage::NewRecord record{"record_" + std::to_string(i), table.id, {}};
        record.cells.emplace(table.fields[0].id, CellValue::text("Person " + std::to_string(i)));
        record.cells.emplace(slot->score, CellValue::text(i % 10 ? std::to_string(i) : "n/a"));
        record.cells.emplace(slot->stage, CellValue::text("choice_" + std::to_string(i % 5)));
        request.records.push_back(std::move(record));
    }
    scope.job_id = "job_bench";
    storage::CommitSummary summary;
    summary.rows_added = rows;
    auto commit = storage::prepare_desktop_commit(
        store, false, "Import", storage::CommitKind::import_applied, scope, summary, false);
    if (!commit) fail("prepare", commit.error().display());
    if (auto ok = storage::import_rows(store, store.workspace_id(), request, *commit, std::nullopt,
                                       {}, true);
        !ok)
        fail("import", ok.error().display());
    desktop_runtime::OpenWorkspace workspace;
    workspace.writer = std::make_shared<storage::GuardedStore>(std::move(store));
    auto access = std::make_shared<desktop_runtime::AccessState>();
    access->fields.subject = "user_bench";
    slot->access = local_store_access(workspace, access);
    slot->table_id = table.id;
    return *slot;
}

void BM_TypeChangePreview(benchmark::State& state) {
    auto& t = table_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto preview = run_field_change(t.access, FieldChangeKind::Preview,
                                        [&](const storage::StoreHandle& store) {
                                            return storage::preview_field_type_change(
                                                store, t.table_id, t.score, FieldType::number());
                                        });
        if (!preview) state.SkipWithError(preview.error().c_str());
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BM_TypeChangePreview)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ChangeFieldType(benchmark::State& state) {
    auto& t = table_of(static_cast<std::size_t>(state.range(0)));
    bool to_number = true;
    for (auto _ : state) {
        const auto target = to_number ? FieldType::number() : FieldType::text();
        auto changed = run_field_change(
            t.access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
                return storage::change_field_type(store, t.table_id, t.score, target, false,
                                                  "Change field type");
            });
        if (!changed) state.SkipWithError(changed.error().c_str());
        to_number = !to_number;
    }
}
BENCHMARK(BM_ChangeFieldType)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_EditSelectOptions(benchmark::State& state) {
    auto& t = table_of(static_cast<std::size_t>(state.range(0)));
    bool drop = true;
    for (auto _ : state) {
        // Drop the last choice, then bring back a fifth one (under a new id).
        std::vector<model::ChoiceEdit> edits;
        for (int i = 0; i < 4; ++i)
            edits.push_back({"Stage " + std::to_string(i), "choice_" + std::to_string(i),
                             model::ChoiceColor::Blue});
        if (!drop) edits.push_back({"Stage 4", std::nullopt, model::ChoiceColor::Red});
        auto edited = run_field_change(
            t.access, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
                return storage::edit_select_options(store, t.table_id, t.stage, edits);
            });
        if (!edited) state.SkipWithError(edited.error().c_str());
        drop = !drop;
    }
}
BENCHMARK(BM_EditSelectOptions)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
