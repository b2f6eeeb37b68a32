// One frame of the drill picker's list showing a level of 1,000 items (labels, details, icons,
// some with children): the list built and laid out in a 280 × 320 px popup, and the same with a
// search that keeps a tenth of the items.
#include <QApplication>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/ui/drill.hpp"
#include "zevadev/ui/searchable_list.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::app;

DrillLevel thousand_items() {
    auto child = std::make_shared<const std::vector<DrillItem>>(
        std::vector<DrillItem>{DrillItem{"leaf", "Leaf", std::nullopt, "", nullptr, nullptr}});
    std::vector<DrillItem> items;
    for (int i = 0; i < 1000; ++i) {
        DrillItem item;
        item.id = "drill-item-" + std::to_string(i);
        item.label = "Field " + std::to_string(i) + (i % 10 == 0 ? " company" : " contact");
        item.detail = i % 3 == 0 ? std::optional<std::string>("Text") : std::nullopt;
        item.icon = "type";
        if (i % 7 == 0) item.children = child;
        items.push_back(std::move(item));
    }
    return std::make_shared<const std::vector<DrillItem>>(std::move(items));
}

void run(benchmark::State& state, const std::string& query) {
    ui::TestHarness h;
    ui::SearchableList<DrillPicks>::Options options;
    options.row_height = 32;  // as the drill picker draws its rows
    auto list = ui::make_entity<ui::SearchableList<DrillPicks>>(
        DrillPicks("drill", thousand_items()), options);
    if (!query.empty()) {
        list.update([&](ui::SearchableList<DrillPicks>& l, ui::EntityContext&) {
            l.set_search_text(query);
        });
    }
    ui::Window& w = h.open_window(list, {280, 360});
    h.run_until_idle();
    for (auto _ : state) {
        w.request_redraw();
        w.draw();
        benchmark::DoNotOptimize(w.frame().nodes.size());
    }
    state.counters["nodes"] = static_cast<double>(w.frame().nodes.size());
}

void BM_DrillLevelFrame(benchmark::State& state) { run(state, ""); }
void BM_DrillLevelFrameSearched(benchmark::State& state) { run(state, "company"); }

BENCHMARK(BM_DrillLevelFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DrillLevelFrameSearched)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
