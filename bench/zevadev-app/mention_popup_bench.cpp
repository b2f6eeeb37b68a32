// A prompt input's mention work per frame: 200 fields, one of them JSON with a 5,000-node path
// tree (50 objects of 99 members), so 5,200 candidates. Measured: the candidate list alone; the
// popup for an empty query (the first 50 match at once) and for a query only the last path
// matches (every label is searched); the whole frame of a prompt row with the popup open
// (candidates and popup; the "Insert field" items are made only when that menu opens); and
// those items once, as opening the menu makes them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/method_form/mentions.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/ui/app.hpp"

namespace {

using namespace zevadev::app;
namespace ui = zevadev::ui;

struct Fixture {
    std::vector<FieldChoice> fields;
    std::map<std::string, std::vector<JsonPathNode>> paths;
    ui::Entity<ui::TextInput> area = ui::make_entity<ui::TextInput>(ui::TextInput::Options{});
    ui::Theme theme = ui::Theme::defaults(ui::Appearance::Light);
    FieldIcons icons;

    Fixture() {
        for (int i = 0; i < 200; ++i) {
            fields.push_back({"fld_" + std::to_string(i), "Field number " + std::to_string(i)});
            icons.emplace(fields.back().id, "text");
        }
        std::vector<JsonPathNode> tree;
        for (int k = 0; k < 50; ++k) {
            JsonPathNode object{"k" + std::to_string(k), "/k" + std::to_string(k), {}, {}};
            for (int c = 0; c < 99; ++c)
                object.children.push_back(
                    {"c" + std::to_string(c), object.path + "/c" + std::to_string(c), {}, {}});
            tree.push_back(std::move(object));
        }
        paths.emplace("fld_0", std::move(tree));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Candidates(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto c = mention_candidates(f.fields, f.paths);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["candidates"] =
        static_cast<double>(mention_candidates(f.fields, f.paths).size());
}

void popup(benchmark::State& state, const std::string& query) {
    Fixture& f = fixture();
    const auto candidates = mention_candidates(f.fields, f.paths);
    const MentionMenu menu{"input", query, 0};
    for (auto _ : state) {
        auto e = mention_popup(menu, candidates, f.area, &f.icons, {}, f.theme);
        benchmark::DoNotOptimize(&e);
    }
}

void BM_PopupEmptyQuery(benchmark::State& state) { popup(state, ""); }
void BM_PopupRareQuery(benchmark::State& state) { popup(state, "K49/C98"); }

void BM_PromptFrame(benchmark::State& state) {
    Fixture& f = fixture();
    const MentionMenu menu{"input", "K49/C98", 0};
    for (auto _ : state) {
        const auto candidates = mention_candidates(f.fields, f.paths);
        auto e = mention_popup(menu, candidates, f.area, &f.icons, {}, f.theme);
        benchmark::DoNotOptimize(&e);
    }
}

void BM_InsertMenuOpened(benchmark::State& state) {
    Fixture& f = fixture();
    const auto candidates = mention_candidates(f.fields, f.paths);
    for (auto _ : state) {
        auto items = insert_field_menu("input", candidates, f.area, &f.icons);
        benchmark::DoNotOptimize(items.data());
    }
}

BENCHMARK(BM_Candidates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PopupEmptyQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PopupRareQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PromptFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertMenuOpened)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
