// The column menu's field changes on generated tables of 10,000 and 100,000 records in the
// encrypted store, through the field change path (command frame, store lock, one transaction
// each): the preview of a Text to Number change (every value read and converted, nothing
// written), the change itself (Text to Number and back, every value converted and written),
// and an options edit of a single select that removes one of its five choices.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <memory>

#include "bench_store.hpp"
#include "shell/table/columns/field_change.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::app;
using model::CellValue;
using model::FieldType;

struct BenchTable {
    std::unique_ptr<bench::BenchStore> store;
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
    slot->store = bench::make_bench_store(
        "field-change-bench", "Bench", "Person", rows,
        [&](std::vector<storage::Field>& fields) {
            fields.push_back({slot->score, "score", "Score", FieldType::text()});
            fields.push_back({slot->stage, "stage", "Stage", FieldType::single_select(stages(5))});
        },
        [&](std::size_t i, storage::NewRecord& record) {
            record.cells.emplace(slot->score, CellValue::text(i % 10 ? std::to_string(i) : "n/a"));
            record.cells.emplace(slot->stage, CellValue::text("choice_" + std::to_string(i % 5)));
        });
    slot->access = slot->store->store_access();
    slot->table_id = slot->store->table_id;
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
