// The formula editor's own work: one keystroke in a 4,096-byte expression holding 64 field
// references among 500 sources (the reference spans, the chip check, the field query, the
// conversion to stored form and the parse; the preview is only scheduled), and the load of
// the editor's context on generated tables of 10,000 and 100,000 records with as many fields
// as the store allows (120), two of them Json, for a JSON lookup field (fields, view columns,
// a 50-record sample of the Json cells, the lookup's value kind).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <memory>

#include "bench_store.hpp"
#include "shell/shell.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "store/formulas.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::app;
using model::CellValue;
using model::FieldType;

constexpr int kFields = 500;

std::string field_label(int i) { return "Field " + std::to_string(i); }

// One CONCAT of 64 references and text literals between them, padded to 4,096 bytes.
std::string long_expression() {
    std::string text = "CONCAT(";
    for (int i = 0; i < 64; ++i) {
        if (i) text += ", \"" + std::string(40, 'x') + "\", ";
        text += "{" + field_label(i * 7) + "}";
    }
    text += ", \"" + std::string(4096 - text.size() - 5, 'y') + "\")";
    return text;
}

void BM_ExpressionKeystroke(benchmark::State& state) {
    ui::TestHarness h;
    auto shell = ui::make_entity<Shell>(std::make_shared<StartupContext>(), UiPrefs{},
                                        std::nullopt);
    const std::string text = long_expression();
    shell.update([&](Shell& s, ui::EntityContext&) {
        FormulaEditor editor;
        FormulaContextData data;
        for (int i = 0; i < kFields; ++i)
            data.sources.push_back({"fld_" + std::to_string(i), field_label(i), {}, {}});
        editor.context = std::move(data);
        auto input = [] { return ui::make_entity<ui::TextInput>(ui::TextInput::Options{}); };
        editor.name_input = input();
        editor.fallback_input = input();
        editor.expression_input = input();
        set_expression_text(editor, text);
        s.formula_editor = std::move(editor);
    });
    for (auto _ : state) {
        shell.update([&](Shell& s, ui::EntityContext&) { on_expression_changed(s, h.app()); });
    }
    shell.read([&](const Shell& s) {
        if (s.formula_editor->expression_error)
            state.SkipWithError(s.formula_editor->expression_error->c_str());
        state.counters["bytes"] = static_cast<double>(text.size());
    });
}
BENCHMARK(BM_ExpressionKeystroke)->Unit(benchmark::kMicrosecond);

struct BenchTable {
    std::unique_ptr<bench::BenchStore> store;
    WorkspaceStoreAccess access;
    std::string table_id;
    std::string lookup = "f_lookup";
};

BenchTable& table_of(std::size_t rows) {
    static std::map<std::size_t, std::unique_ptr<BenchTable>> made;
    auto& slot = made[rows];
    if (slot) return *slot;
    slot = std::make_unique<BenchTable>();
    slot->store = bench::make_bench_store(
        "formula-editor-bench", "Bench", "Person", rows,
        [&](std::vector<storage::Field>& fields) {
            for (int i = 1; i < static_cast<int>(storage::kMaxTableFields) - 3; ++i)
                fields.push_back({"f_" + std::to_string(i), "k_" + std::to_string(i),
                                  field_label(i), FieldType::text()});
            fields.push_back({"f_json_a", "json_a", "Person", FieldType::json()});
            fields.push_back({"f_json_b", "json_b", "Company", FieldType::json()});
            model::FormulaDefinition lookup;
            lookup.expression = "JSON_LOOKUP({f_json_a}, \"/email\")";
            lookup.referenced_field_ids = {"f_json_a"};
            lookup.result_type = model::FormulaResultType::Text;
            fields.push_back({slot->lookup, "lookup", "Email", FieldType::formula(lookup)});
        },
        [](std::size_t i, storage::NewRecord& record) {
            record.cells.emplace("f_json_a", CellValue::json(R"({"email":"p)" + std::to_string(i) +
                                                             R"(@x.io","age":)" +
                                                             std::to_string(i % 90) + "}"));
            record.cells.emplace("f_json_b", CellValue::json(R"({"name":"Acme","size":12})"));
        });
    slot->access = slot->store->store_access();
    slot->table_id = slot->store->table_id;
    return *slot;
}

void BM_LoadFormulaContext(benchmark::State& state) {
    auto& t = table_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto context = load_formula_context(t.access, t.table_id, t.lookup);
        if (!context) {
            state.SkipWithError(context.error().c_str());
            break;
        }
        if (!context->json_lookup || context->json_lookup->value_kind != "text") {
            state.SkipWithError("the lookup's kind was not read from the sample");
            break;
        }
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_LoadFormulaContext)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
