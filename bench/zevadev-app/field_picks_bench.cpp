// The field picker's search per keystroke over 500 field labels: ordinary labels with a short
// and a 31-character query, and adversarial ones (12 like words each) with a 31-character query
// that almost chains over them, and one that chains over every label.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/table/controls/fields.hpp"

namespace {

using namespace zevadev::app;

FieldPicks picks_of(std::vector<std::string> labels) {
    std::vector<FieldPickValue> values(labels.size());
    FieldPickOptions options{std::make_shared<const std::vector<std::string>>(std::move(labels)),
                             std::make_shared<const std::vector<std::string>>(),
                             std::make_shared<const std::vector<FieldPickValue>>(values)};
    return make_field_picks(std::move(options), PickerKind::FilterField);
}

std::vector<std::string> ordinary_labels() {
    const char* words[] = {"Company", "Email",   "Phone", "Created", "Owner", "Revenue", "Stage",
                           "Domain",  "Country", "Last",  "Contact", "Score", "Status",  "Notes"};
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < 500; ++i)
        labels.push_back(std::string(words[i % 14]) + " " + words[(i / 14) % 14] + " " +
                         std::to_string(i));
    return labels;
}

std::vector<std::string> adversarial_labels() {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < 500; ++i) {
        std::string label;
        for (int w = 0; w < 12; ++w) label += (w ? " " : "") + std::string(3, 'a');
        labels.push_back(label + " " + std::to_string(i));
    }
    return labels;
}

void run(benchmark::State& state, std::vector<std::string> labels, const std::string& query) {
    auto picks = picks_of(std::move(labels));
    for (auto _ : state) {
        search_field_picks(picks, query);
        benchmark::DoNotOptimize(picks.matches.data());
    }
}

void BM_OrdinaryShortQuery(benchmark::State& state) { run(state, ordinary_labels(), "co"); }
void BM_OrdinaryLongQuery(benchmark::State& state) {
    run(state, ordinary_labels(), "company email created owner xyz");
}
void BM_AdversarialLongQuery(benchmark::State& state) {
    run(state, adversarial_labels(), std::string(30, 'a') + "b");
}

// 31 characters that the labels' letters hold in order: every label's chain table is filled.
void BM_AdversarialChainingQuery(benchmark::State& state) {
    run(state, adversarial_labels(), std::string(31, 'a'));
}

BENCHMARK(BM_OrdinaryShortQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrdinaryLongQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdversarialLongQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdversarialChainingQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
