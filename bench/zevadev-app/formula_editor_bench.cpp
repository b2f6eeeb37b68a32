// The formula editor's own work: one keystroke in a 4,096-byte expression holding 64 field
// references among 500 sources (the reference spans, the chip check, the field query, the
// conversion to stored form and the parse; the preview is only scheduled), and the load of
// the editor's context on generated tables of 10,000 and 100,000 records with as many fields
// as the store allows (120), two of them Json, for a JSON lookup field (fields, view columns,
// a 50-record sample of the Json cells, the lookup's value kind).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "shell/shell.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "store/formulas.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zevadev;
using namespace zevadev::app;
using model::CellValue;
using model::FieldType;

constexpr int kFields = 500;

void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    std::exit(1);
}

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
    fs::path dir;
    WorkspaceStoreAccess access;
    std::string table_id;
    std::string lookup = "f_lookup";
};

BenchTable& table_of(std::size_t rows) {
    static std::map<std::size_t, std::unique_ptr<BenchTable>> made;
    auto& slot = made[rows];
    if (slot) return *slot;
    slot = std::make_unique<BenchTable>();
    char pattern[] = "/tmp/zevadev-formula-editor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::exit(1);
    slot->dir = pattern;
    fs::create_directories(slot->dir / "projects");
    platform::SecretBytes key(32);
    auto opened = storage::open_workspace_database(
        slot->dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
    if (!opened) fail("open", opened.error().display());
    storage::StoreHandle store = std::move(*opened);
    auto table = storage::new_table_definition(store, "Bench").value();
    for (int i = 1; i < static_cast<int>(storage::kMaxTableFields) - 3; ++i)
        table.fields.push_back({"f_" + std::to_string(i), "k_" + std::to_string(i),
                                field_label(i), FieldType::text()});
    table.fields.push_back({"f_json_a", "json_a", "Person", FieldType::json()});
    table.fields.push_back({"f_json_b", "json_b", "Company", FieldType::json()});
    model::FormulaDefinition lookup;
    lookup.expression = "JSON_LOOKUP({f_json_a}, \"/email\")";
    lookup.referenced_field_ids = {"f_json_a"};
    lookup.result_type = model::FormulaResultType::Text;
    table.fields.push_back({slot->lookup, "lookup", "Email", FieldType::formula(lookup)});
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
        record.cells.emplace("f_json_a", CellValue::json(R"({"email":"p)" + std::to_string(i) +
                                                         R"(@x.io","age":)" +
                                                         std::to_string(i % 90) + "}"));
        record.cells.emplace("f_json_b", CellValue::json(R"({"name":"Acme","size":12})"));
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
