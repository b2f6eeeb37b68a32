// Reading and writing a full dashboard definition: 8 pages of 24 blocks of every kind (charts
// with calculated metrics, series and orders; table sources with filters and sorts; filter
// controls with nested groups; sections; texts; unsupported blocks). Prints the definition's
// size and the four figures last.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "zevadev/query/interface_json.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::query;
namespace json = platform::json;

FilterSpec nested_filter(int k) {
    FilterSpec f;
    f.root.conditions.push_back({"f" + std::to_string(k), FilterOperator::Gt,
                                 {FilterValue::Number{1.5 * k}}, std::nullopt});
    FilterGroup inner;
    inner.combinator = FilterCombinator::Or;
    inner.conditions.push_back({"s", FilterOperator::IsAnyOf, {FilterValue::TextList{{"a", "b"}}}, {}});
    FilterGroup innermost;
    innermost.conditions.push_back({"d", FilterOperator::After, {FilterValue::Date{"2026-01-01"}}, {}});
    inner.groups.push_back(innermost);
    f.root.groups.push_back(inner);
    return f;
}

InterfaceBlock make_block(int page, int k) {
    InterfaceBlock b;
    b.id = "b" + std::to_string(page) + "_" + std::to_string(k);
    b.title = "B" + std::to_string(k);
    b.position = k;
    b.layout = BlockLayout{1 + (k % 2) * 6, 1 + k / 2, 6, 2, false};
    switch (k % 6) {
    case 0: {
        InterfaceBlockContent::Chart c;
        c.query.source.table_id = "t1";
        c.query.limit = 10;
        c.query.metrics.push_back({"R", MetricOperation::Count, {}, {}, {}});
        Metric calc{"C", MetricOperation::Calculated, {}, {}, {}};
        calc.expression = AggregateExpression::binary(
            AggregateBinaryOperator::Divide, AggregateExpression::aggregate(MetricOperation::Sum, "f"),
            AggregateExpression::number(2));
        c.query.metrics.push_back(calc);
        c.query.group_by = GroupBy{"g", {}, false, TimeBucket::Month};
        c.query.order = AggregateOrder{AggregateOrder::By::Metric, 0, SortDirection::Descending};
        c.query.filter = nested_filter(k);
        BlockDisplay d;
        d.series.push_back({"R", {}, 0, {}});
        d.series.push_back({"C", {ValueFormat::Style::Percent, 1, ""}, {}, {}});
        c.display = d;
        b.content.v = c;
        break;
    }
    case 1: {
        TableBlockSource s;
        s.table_id = "t1";
        s.field_ids = {"a", "b"};
        s.filter = nested_filter(k);
        s.sort = SortSpec{{{"a", std::nullopt, SortDirection::Descending}}};
        b.content.v = InterfaceBlockContent::Table{s};
        break;
    }
    case 2: b.content.v = InterfaceBlockContent::Text{"Notes"}; break;
    case 3:
        b.content.v = FilterControlContent{{{"b0", "t1"}}, nested_filter(k)};
        break;
    case 4: b.content.v = InterfaceBlockContent::Section{"S", std::nullopt}; break;
    default:
        b.content.v = InterfaceBlockContent::Unsupported{
            *json::parse(R"({"kind":"map","id":"x","title":"M","position":0,"zoom":3})")};
    }
    return b;
}

Interface make_interface() {
    Interface i{"iface_1", "ws_1", std::nullopt, std::nullopt, "Bench", {}};
    for (int p = 0; p < 8; ++p) {
        InterfacePage page;
        page.id = "p" + std::to_string(p);
        page.name = "P";
        page.position = p;
        for (int k = 0; k < 24; ++k) page.blocks.push_back(make_block(p, k));
        i.pages.push_back(page);
    }
    return i;
}

const Interface kInterface = make_interface();
const std::string kText = write_interface_text(kInterface).value();

void BM_ReadText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_interface_text(kText));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMicrosecond);

void BM_WriteText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(write_interface_text(kInterface));
}
BENCHMARK(BM_WriteText)->Unit(benchmark::kMicrosecond);

void BM_ValueRoundTrip(benchmark::State& state) {
    const json::Value tree = write_interface_value(kInterface).value();
    for (auto _ : state) {
        auto read = read_interface_value(tree);
        benchmark::DoNotOptimize(write_interface_value(*read));
    }
}
BENCHMARK(BM_ValueRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_FullHub(benchmark::State& state) {
    for (auto _ : state)
        for (int n = 0; n < 200; ++n) benchmark::DoNotOptimize(read_interface_text(kText));
}
BENCHMARK(BM_FullHub)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("definition: 8 pages x 24 blocks, %zu bytes of compact text\n", kText.size());
    return 0;
}
