// One chart block's frame at the largest result an aggregate may return (10 groups × 1,000
// series × 8 metrics): the chart model, the axis chart's paint commands and its buckets' hover
// texts. The toolkit's replay of the commands is not included.
#include <benchmark/benchmark.h>

#include "shell/surfaces/interfaces/block.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

std::vector<query::AggregateRow> largest_result() {
    std::vector<query::AggregateRow> rows;
    for (int g = 0; g < 10; ++g)
        for (int s = 0; s < 1000; ++s) {
            query::AggregateRow r;
            for (int m = 0; m < 8; ++m) r.values.push_back(g * 100.0 + s * 0.5 + m);
            r.group = "Group " + std::to_string(g);
            r.series = "Series " + std::to_string(s);
            r.slot = static_cast<std::uint8_t>(s % 10);
            rows.push_back(std::move(r));
        }
    return rows;
}

query::BlockDisplay eight_metrics(query::ChartKind kind) {
    query::BlockDisplay d;
    d.chart_kind = kind;
    for (int m = 0; m < 8; ++m)
        d.series.push_back({"Metric " + std::to_string(m), {}, std::nullopt, std::nullopt});
    return d;
}

void BM_ChartModelLargest(benchmark::State& state) {
    const auto rows = largest_result();
    const auto display = eight_metrics(query::ChartKind::Bar);
    for (auto _ : state) benchmark::DoNotOptimize(build_chart_model(rows, display, std::nullopt));
}
BENCHMARK(BM_ChartModelLargest)->Unit(benchmark::kMillisecond);

void BM_AxisChartPaintLargest(benchmark::State& state) {
    const auto rows = largest_result();
    const auto kind = static_cast<query::ChartKind>(state.range(0));
    const auto model = build_chart_model(rows, eight_metrics(kind), std::nullopt);
    const ui::Theme theme = ui::Theme::defaults(ui::Appearance::Light);
    std::vector<ui::Rgba> colors;
    for (const auto& s : model.series)
        colors.push_back(ui::to_rgba(chart_palette_color(s.palette_index, {}, false)));
    for (auto _ : state) {
        ui::Canvas canvas({600, 160});
        paint_axis_chart(canvas, kind, model.series, model.points, colors, theme);
        benchmark::DoNotOptimize(canvas.commands().size());
    }
}
BENCHMARK(BM_AxisChartPaintLargest)
    ->Arg(static_cast<int>(query::ChartKind::Bar))
    ->Arg(static_cast<int>(query::ChartKind::Line))
    ->Unit(benchmark::kMillisecond);

// The hover texts the chart block gives its buckets on every frame: one line per series.
void BM_AxisHoverTextsLargest(benchmark::State& state) {
    const auto model = build_chart_model(largest_result(), eight_metrics(query::ChartKind::Bar),
                                         std::nullopt);
    for (auto _ : state)
        for (std::size_t i = 0; i < model.points.size(); ++i)
            benchmark::DoNotOptimize(axis_hover_text(model.series, model.points, i));
}
BENCHMARK(BM_AxisHoverTextsLargest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zevadev::app

BENCHMARK_MAIN();
