// Building, laying out and painting one frame of a 40-row × 20-column table of text cells; the
// painting half and the build and layout half alone.
#include "paint.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace zevadev::ui;

// The grid size is shared by the delegate, the column list and the window size, so a change here
// keeps all three in step. The printed label in main spells out 40x20 and has to be edited by
// hand.
constexpr int rows = 40;
constexpr int columns = 20;

struct TextCells : TableDelegate {
    std::size_t row_count() const override { return rows; }
    // The text is deliberately longer than a 120-wide column can show, so truncation is part of
    // the measured work.
    Element render_cell(std::size_t r, std::size_t c, Window&, EntityContext&) override {
        return Element::div()
            .size_full()
            .items_center()
            .px_(rems(0.75))
            .border_r(1, rgb(212, 213, 210))
            .truncate()
            .child(Element::text("Row " + std::to_string(r) + " · column " + std::to_string(c) +
                                 " with some longer text"));
    }
    Element render_header_cell(std::size_t c, Window&, EntityContext&) override {
        return Element::div()
            .size_full()
            .items_center()
            .px_(rems(0.75))
            .font_weight(600)
            .child(Element::icon("type").mr(px(6)))
            .child(Element::text("Field " + std::to_string(c)));
    }
};

// Filled by BM_TableFrame alone and read by main after the benchmarks finish. The library may call
// a benchmark several times while it settles on an iteration count, and the samples of those trial
// runs land here as well.
std::vector<double> samples_ms;

// The table in a window of its own size; the first column pinned when asked.
Window& open_table(TestHarness& h, bool pinned) {
    // The window is 20 × 120 = 2400 wide and 32 × 41 = 1312 high, leaving 32 for each of the 40
    // rows and for the header. Callers keep the harness in scope for as long as they use the
    // returned window.
    std::vector<TableColumn> cols(columns);
    for (auto& c : cols) c.width = 120;
    cols[0].pinned = pinned;
    auto table =
        make_entity<Table>(Table::Options{}, std::move(cols), std::make_unique<TextCells>());
    return h.open_window(table, {columns * 120.0, 32.0 * (rows + 1)});
}

void BM_TableFrame(benchmark::State& state) {
    TestHarness h;
    Window& w = open_table(h, true);
    // Allocated once before the loop, so the timings cover filling and painting the image but not
    // creating it.
    QImage image(static_cast<int>(w.size().width), static_cast<int>(w.size().height),
                 QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        w.request_redraw();
        w.draw();
        image.fill(Qt::white);
        {
            // The inner scope destroys the painter, which ends painting on the image before the
            // clock is read and the pixels are touched.
            QPainter p(&image);
            paint_frame(w.frame(), p);
        }
        auto end = std::chrono::steady_clock::now();
        // The library reports mean times, so each frame is also timed by hand to let main work out
        // a median.
        samples_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TableFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The painting half alone: the same laid-out frame painted again and again.
void BM_TablePaint(benchmark::State& state) {
    TestHarness h;
    Window& w = open_table(h, true);
    // One frame is built and laid out before timing starts; the loop then paints that same
    // recorded frame.
    w.request_redraw();
    w.draw();
    QImage image(static_cast<int>(w.size().width), static_cast<int>(w.size().height),
                 QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        paint_frame(w.frame(), p);
        // Ends painting explicitly, because the painter is still in scope when the pixels are read
        // below.
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TablePaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The build and layout half alone (render, lay out, record), without painting.
void BM_TableBuildAndLayout(benchmark::State& state) {
    TestHarness h;
    Window& w = open_table(h, false);
    for (auto _ : state) {
        w.request_redraw();
        w.draw();
        // Reading the node count gives the optimiser a visible use of the recorded frame, as
        // nothing is painted here.
        benchmark::DoNotOptimize(w.frame().nodes.size());
    }
}
BENCHMARK(BM_TableBuildAndLayout)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the Qt application must exist before any benchmark
// runs, and the median is printed after them.
int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter that leaves out BM_TableFrame ends here with exit code 1, which also
    // keeps the median from indexing an empty vector.
    if (samples_ms.empty()) return 1;
    // Sorting puts the median in the middle; with an even count the upper of the two middle
    // samples is taken, so four samples give the third smallest.
    std::sort(samples_ms.begin(), samples_ms.end());
    std::printf("median frame time (40x20 table, build+layout+paint): %.2f ms\n",
                samples_ms[samples_ms.size() / 2]);
    return 0;
}
