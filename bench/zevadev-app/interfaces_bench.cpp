// The interfaces surface on an encrypted workspace: the hub's list read of 200 interfaces; an
// interface of 8 pages of 24 blocks (about 32 KB stored) from the start of the dashboard's load
// to the first frame that draws the first page's cards; and the frame time of that page of 24
// cards (16 bar and KPI charts computed, 8 text cards) once every chart has its value.
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_store.hpp"
#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/surface_loads.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/interface_json.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

namespace dr = zevadev::desktop_runtime;
using namespace zevadev;
using namespace zevadev::app;
using Clock = std::chrono::steady_clock;
using Content = query::InterfaceBlockContent;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sorts its own copy, so the caller's samples keep their order. An even count takes the upper of
// the two middle values: of 10 samples, index 5, the sixth smallest. No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct BenchWorkspace {
    std::unique_ptr<bench::BenchStore> store;
    std::string table_id;
    std::string big_interface;
};

// Builds block i of a page. On the first page i % 3 picks the kind: 0 a bar chart of summed
// amounts by stage, 1 a KPI that counts, 2 a text note. Over 24 blocks that makes 8 of each, hence
// the 16 charts that charts_done waits for.
query::InterfaceBlock chart_block(int i, const std::string& table_id, bool first_page) {
    query::InterfaceBlock b;
    auto id = query::new_interface_entity_id("block");
    if (!id) bench::fail("block id", id.error().display());
    b.id = *id;
    b.title = "Chart " + std::to_string(i);
    b.position = i;
    // Later pages hold notes only, so they add to the stored size but no chart to compute. The
    // early return leaves a note's layout as the block was made with.
    if (!first_page || i % 3 == 2) {
        b.title = "Note";
        b.content.v = Content::Text{"Notes"};
        return b;
    }
    // The first number cycles through 1, 4, 7 and 10, and the second goes up by one every four
    // blocks: block 7 gets 10 and 2.
    b.layout = query::BlockLayout{1 + (i % 4) * 3, 1 + i / 4, 3, 2, false};
    query::AggregateSpec spec;
    spec.source.table_id = table_id;
    spec.limit = 20;
    query::Metric m;
    m.label = i % 3 == 0 ? "Amount" : "Deals";
    m.operation = i % 3 == 0 ? query::MetricOperation::Sum : query::MetricOperation::Count;
    // Only the sum names a field to work on; the count is left without one.
    if (i % 3 == 0) m.field_id = "f_amount";
    spec.metrics.push_back(m);
    query::BlockDisplay display;
    display.title = b.title;
    // The series carries the same label as the metric pushed above, so a change to one label must
    // reach both.
    display.series.push_back({m.label, {}, std::nullopt, std::nullopt});
    if (i % 3 == 0) {
        spec.group_by = query::GroupBy{"f_stage", std::nullopt, false, std::nullopt};
        display.chart_kind = query::ChartKind::Bar;
    } else {
        display.chart_kind = query::ChartKind::Kpi;
    }
    b.content.v = Content::Chart{std::move(spec), std::move(display)};
    return b;
}

BenchWorkspace make_workspace() {
    BenchWorkspace w;
    w.store = bench::make_dashboard_bench_store("interfaces-bench", 1000);
    w.table_id = w.store->table_id;
    auto& workspace = w.store->workspace;
    auto& access = *w.store->access;

    for (int i = 0; i < 200; ++i) {
        auto made = dr::create_dashboard_command(workspace, access, std::nullopt);
        if (!made) bench::fail("create dashboard", made.error().display());
        // The id of the first interface is kept, as that one is enlarged below and then loaded by
        // the timed parts.
        if (i == 0) w.big_interface = *made;
    }
    // The first interface grows to 8 pages of 24 blocks.
    storage::LoadedInterface loaded;
    {
        // The lock lasts for this block only and is released before the save command gets the
        // workspace. The result is moved out to loaded because read ends with the block.
        std::lock_guard lock(workspace.writer->mutex);
        const auto& s = workspace.writer->writer;
        auto read = storage::load_interface_checked(s, s.workspace_id(), w.big_interface);
        if (!read) bench::fail("load", read.error().display());
        loaded = std::move(*read);
    }
    auto iface = loaded.interface;
    // Exactly one page stays, so the loop reuses it for p = 0 and adds new pages for p = 1 to 7,
    // which makes 8.
    iface.pages.resize(1);
    for (int p = 0; p < 8; ++p) {
        if (p > 0) {
            query::InterfacePage page;
            page.id = query::new_interface_entity_id("page").value();
            page.position = p;
            iface.pages.push_back(std::move(page));
        }
        // The last page is the one just added or, for p = 0, the one that was kept.
        auto& page = iface.pages.back();
        page.name = "Page " + std::to_string(p + 1);
        page.blocks.clear();
        for (int b = 0; b < 24; ++b) page.blocks.push_back(chart_block(b, w.table_id, p == 0));
    }
    // Counts the blocks' own JSON, without the page and interface fields around it. A block that
    // can't be written adds nothing.
    std::size_t bytes = 0;
    for (const auto& page : iface.pages)
        for (const auto& block : page.blocks)
            if (auto value = query::write_block_value(block))
                bytes += platform::json::to_compact(*value).size();
    std::printf("definition: 8 pages of 24 blocks, %zu bytes of block JSON\n", bytes);
    // The revision that came with the loaded definition is handed over with the changed one.
    auto saved = dr::save_dashboard_command(workspace, access, iface, loaded.revision);
    if (!saved) bench::fail("save", saved.error().display());
    return w;
}

// The first page's cards are drawn; the drawn elements are walked only once the definition is
// in (walking them on every turn would take the UI thread from the work it waits for).
bool cards_drawn(ui::TestHarness& h, const ui::Entity<Dashboard>& d, std::size_t cards) {
    if (!d.read([](const Dashboard& x) { return x.edit.loaded.has_value(); })) return false;
    return h.find_prefix("block-cell-").size() >= cards;
}

// The size check comes first because none_of is true for an empty set, which would end the wait
// before a chart had started. Any state other than Loading counts as done.
bool charts_done(const ui::Entity<Dashboard>& d) {
    return d.read([](const Dashboard& x) {
        if (x.edit.block_results.size() < 16) return false;
        return std::ranges::none_of(x.edit.block_results, [](const auto& entry) {
            return std::holds_alternative<ChartBlockState::Loading>(entry.second.v);
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this variable when the application object is constructed, so it has to be set
    // before the next line. The offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    auto w = make_workspace();

    std::vector<double> list_ms;
    std::size_t listed = 0;
    for (int i = 0; i < 50; ++i) {
        // The clock starts before the lock, so taking the mutex is part of the sample; checking
        // the result comes after the sample is stored.
        const auto t0 = Clock::now();
        std::lock_guard lock(w.store->workspace.writer->mutex);
        auto rows = storage::list_interface_summaries(w.store->workspace.writer->writer);
        list_ms.push_back(ms_since(t0));
        if (!rows) bench::fail("list", rows.error().display());
        listed = rows->size();
    }

    // The store's part of the load alone: the checked read of the stored definition.
    std::vector<double> read_ms;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        std::lock_guard lock(w.store->workspace.writer->mutex);
        const auto& s = w.store->workspace.writer->writer;
        auto read = storage::load_interface_checked(s, s.workspace_id(), w.big_interface);
        read_ms.push_back(ms_since(t0));
        if (!read) bench::fail("load", read.error().display());
    }

    SurfaceWorkspace surface;
    surface.store = w.store->workspace;
    surface.access = w.store->access;
    std::vector<double> first_grid_ms, frame_ms;
    double slowest_frame = 0;
    // Each run makes a new harness and dashboard, so the definition is loaded from the store again
    // and not found in an earlier dashboard.
    for (int run = 0; run < 10; ++run) {
        ui::TestHarness h;
        auto dashboard = ui::make_entity<Dashboard>(
            w.big_interface, surface,
            std::vector<std::pair<std::string, std::string>>{{w.table_id, "Deals"}},
            ui::WeakEntity<Shell>{});
        // The window is opened before the clock starts, which keeps its set-up out of the load
        // time.
        h.open_window(dashboard, {1440, 2400});
        const auto t0 = Clock::now();
        dashboard.update([&](Dashboard& d, ui::EntityContext&) {
            // The executors belong to this run's harness. They and the store handle are set before
            // load_dashboard is called on the same object.
            d.executors = &h.app().executors();
            d.handle = local_store_access(w.store->workspace, w.store->access);
            load_dashboard(d, dashboard.downgrade());
        });
        // Each turn lets pending work finish and then draws, since the cards can be found only
        // after a frame has built them. The limit of 5,000 turns keeps the wait finite.
        for (int i = 0; i < 5000 && !cards_drawn(h, dashboard, 24); ++i) {
            h.run_until_idle();
            h.draw();
        }
        first_grid_ms.push_back(ms_since(t0));
        // This wait falls outside the first-grid time, already stored above. It comes before the
        // frame samples so that they measure cards with values and not charts still loading.
        for (int i = 0; i < 5000 && !charts_done(dashboard); ++i) {
            h.run_until_idle();
            h.draw();
        }
        // Frames are sampled in the first run alone; the other nine add only a load time each.
        if (run > 0) continue;
        for (int f = 0; f < 100; ++f) {
            // Marks the dashboard as changed so that the draw has something to build. The
            // notification itself stays outside the frame's time.
            dashboard.update([](Dashboard&, ui::EntityContext& cx) { cx.notify(); });
            const auto f0 = Clock::now();
            h.draw();
            const double spent = ms_since(f0);
            frame_ms.push_back(spent);
            slowest_frame = std::max(slowest_frame, spent);
        }
    }
    std::printf("%zu interfaces listed: median %.2f ms\n", listed, median(list_ms));
    std::printf("8x24-block definition: checked store read median %.1f ms\n", median(read_ms));
    std::printf("8x24-block definition loaded to the first grid: median %.1f ms (%zu runs)\n",
                median(first_grid_ms), first_grid_ms.size());
    std::printf("24-card frame: median %.2f ms, slowest %.2f ms (%zu frames)\n", median(frame_ms),
                slowest_frame, frame_ms.size());
    return 0;
}
