// A 100,000-row run of an enrichment column followed onto the grid of a 100,000-record table on
// the headless harness, through the run watch's grid side: run events applied per second on the
// UI thread; frame time (events applied, then the frame built) at 2,000 events a second, one
// frame every 1/60 s; and the resynchronisation that marks 100,000 pending rows again, after a
// scroll and after the table was reopened under the watch.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../../zevadev-app/tests/shell/table/grid_test_store.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/run/grid_run_events.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::app;
using Clock = std::chrono::steady_clock;
namespace ev = desktop_runtime::enrichment::run_event;

constexpr std::size_t kRows = 100'000;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    model::EnrichmentConfig config;
    config.provider_id = "hunter";
    config.method_id = "find_email";
    auto made = testing::make_grid_test_store(
        kRows, {model::Field{"fld_email", "email", "Email", model::FieldType::enrichment(config)}});
    if (!made) {
        std::fprintf(stderr, "fixture: %s\n", made.error().c_str());
        return 1;
    }
    auto& store = **made;
    ui::TestHarness h;
    auto view = make_grid_view(h.app().executors(), store.workspace, store.access, store.table.id);
    h.open_window(view);
    auto table = [&] { return view.read([](const GridView& v) { return v.table(); }); };
    auto on_grid = [&](auto f) {
        return table().update([&](ui::Table& t, ui::EntityContext& cx) {
            cx.notify();
            return f(t.delegate_as<GridDelegate>());
        });
    };
    auto filled = [&](std::size_t row) {
        if (!table()) return false;
        return on_grid([&](GridDelegate& g) { return g.row_at(row) != nullptr; });
    };
    auto settle_until = [&](std::size_t row) {
        for (int i = 0; i < 1000 && !filled(row); ++i) {
            h.run_until_idle();
            h.draw();
        }
        h.draw();
    };
    settle_until(0);

    std::vector<std::string> ids(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "rec_%07zu", i);
        ids[i] = id;
    }
    const std::string& table_id = store.table.id;
    auto started = [&](const std::string& run_id) {
        return RunEvent{ev::Started{run_id, "ws", table_id, "fld_email", ids}};
    };
    auto settled = [&](const std::string& run_id, std::size_t i) {
        return RunEvent{ev::RowSettled{"ws", table_id, "fld_email", run_id, ids[i],
                                       model::CellValue::text("found " + ids[i])}};
    };

    // 1. Every event of a whole run, applied back to back on the UI thread.
    RunWatchBook book;
    book.table_id = table_id;
    const auto t0 = Clock::now();
    on_grid([&](GridDelegate& g) {
        apply_run_event_to_grid(started("run_1"), g, book, 0);
        for (std::size_t i = 0; i < kRows; ++i) apply_run_event_to_grid(settled("run_1", i), g, book, 0);
        return 0;
    });
    const double all_ms = ms_since(t0);
    std::printf("%zu events applied in %.1f ms: %.0f events/s\n", kRows + 1, all_ms,
                (kRows + 1) * 1000.0 / all_ms);

    // 2. 2,000 events a second at 60 frames a second: 33 or 34 events, then the frame.
    RunWatchBook paced;
    paced.table_id = table_id;
    on_grid([&](GridDelegate& g) {
        apply_run_event_to_grid(started("run_2"), g, paced, 0);
        return 0;
    });
    h.draw();
    std::vector<double> frames;
    std::size_t next = 0;
    for (int frame = 0; frame < 600; ++frame) {
        const std::size_t until = (frame + 1) * 2000 / 60;
        const auto f0 = Clock::now();
        on_grid([&](GridDelegate& g) {
            for (; next < until; ++next) apply_run_event_to_grid(settled("run_2", next), g, paced, 0);
            return 0;
        });
        h.draw();
        frames.push_back(ms_since(f0));
    }
    std::printf("frames at 2,000 events/s (%zu frames, %zu events): median %.2f ms, p95 %.2f ms, "
                "max %.2f ms\n",
                frames.size(), next, percentile(frames, 0.5), percentile(frames, 0.95),
                percentile(frames, 1.0));

    // 3. Resynchronisation with 100,000 pending rows.
    RunWatchBook pending;
    pending.table_id = table_id;
    on_grid([&](GridDelegate& g) {
        apply_run_event_to_grid(started("run_3"), g, pending, 0);
        return 0;
    });
    table().update([](ui::Table& t, ui::EntityContext& cx) {
        t.scroll_to_row(kRows / 2);
        cx.notify();
    });
    settle_until(kRows / 2);
    const auto s0 = Clock::now();
    on_grid([&](GridDelegate& g) {
        apply_run_event_to_grid(settled("run_3", kRows / 2), g, pending, 0);
        return 0;
    });
    const double after_scroll_ms = ms_since(s0);
    // A reopened table's pages come under a new generation, whose cache holds no marks yet.
    on_grid([&](GridDelegate& g) {
        g.pages.run_marks().clear();
        return 0;
    });
    const auto r0 = Clock::now();
    on_grid([&](GridDelegate& g) {
        apply_run_event_to_grid(settled("run_3", kRows / 2 + 1), g, pending, 1);
        return 0;
    });
    const double reopened_ms = ms_since(r0);
    std::printf("first event after a scroll, %zu rows pending: %.3f ms; after the table was "
                "reopened (every pending row marked again): %.2f ms\n",
                pending.runs["run_3"].pending->size() + 2, after_scroll_ms, reopened_ms);
    return 0;
}
