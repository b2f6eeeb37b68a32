// Scripted scrolling of the grid over tables of 100,000 and 1,000,000 records on the headless
// harness: steady
// scrolling, a jump to the end and random jumps. For each scroll it times the way from the scroll
// to filled rows on screen, counts the frames built per second, and checks through SQLite's
// statement trace that no store statement ran on the UI thread. Then the edit latency: from a
// click on a boolean box to the written value shown.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../../zevadev-app/tests/shell/table/grid_test_store.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::app;
using Clock = std::chrono::steady_clock;

struct StatementThreads {
    std::mutex mutex;
    std::thread::id ui_thread = std::this_thread::get_id();
    std::size_t on_ui = 0;
    std::size_t total = 0;
    static int on_statement(unsigned, void* self, void*, void*) {
        auto* me = static_cast<StatementThreads*>(self);
        std::lock_guard lock(me->mutex);
        ++me->total;
        if (std::this_thread::get_id() == me->ui_thread) ++me->on_ui;
        return 0;
    }
};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Run {
    const char* name;
    std::vector<double> fill_ms;
    std::size_t frames = 0;
    double spent_ms = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One scripted session over a fresh table of `kRecords` records; false when a store statement
// ran on the UI thread or the edit never showed.
bool scroll_session(const std::size_t kRecords) {
    auto made = testing::make_grid_test_store(
        kRecords, {model::Field{"fld_done", "done", "Done", model::FieldType::boolean()}});
    if (!made) {
        std::fprintf(stderr, "fixture: %s\n", made.error().c_str());
        return false;
    }
    auto& store = **made;
    StatementThreads statements;
    sqlite3_trace_v2(store.db(), SQLITE_TRACE_STMT, &StatementThreads::on_statement, &statements);

    ui::TestHarness h;
    const auto opened = Clock::now();
    auto view = make_grid_view(h.app().executors(), store.workspace, store.access, store.table.id);
    h.open_window(view);
    auto table = [&] { return view.read([](const GridView& v) { return v.table(); }); };
    auto filled = [&](std::size_t row) {
        auto t = table();
        if (!t) return false;
        return t.update([&](ui::Table& tb, ui::EntityContext&) {
            return tb.delegate_as<GridDelegate>().row_at(row) != nullptr;
        });
    };
    std::size_t frames = 0;
    auto settle_until = [&](std::size_t row) {
        for (int i = 0; i < 1000 && !filled(row); ++i) {
            h.run_until_idle();
            h.draw();
            ++frames;
        }
        h.draw();
        ++frames;
    };
    settle_until(0);
    const double first_page_ms = ms_since(opened);

    auto scroll_run = [&](const char* name, const std::vector<std::size_t>& targets) {
        Run run{name, {}, 0, 0};
        const std::size_t frames_before = frames;
        const auto began = Clock::now();
        for (std::size_t row : targets) {
            const auto t0 = Clock::now();
            table().update([&](ui::Table& t, ui::EntityContext& cx) {
                t.scroll_to_row(row);
                cx.notify();
            });
            settle_until(row);
            run.fill_ms.push_back(ms_since(t0));
        }
        run.spent_ms = ms_since(began);
        run.frames = frames - frames_before;
        return run;
    };
    std::vector<std::size_t> steady;
    for (std::size_t row = 40; row < 40 * 200; row += 40) steady.push_back(row);
    std::vector<std::size_t> random_rows;
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, kRecords - 1);
    for (int i = 0; i < 100; ++i) random_rows.push_back(pick(rng));
    std::vector<Run> runs = {scroll_run("steady", steady),
                             scroll_run("jump to the end", {kRecords - 1}),
                             scroll_run("random jumps", random_rows)};

    // Edit latency: a click on the first visible row's box until the written value shows.
    table().update([](ui::Table& t, ui::EntityContext& cx) {
        t.scroll_to_row(0);
        cx.notify();
    });
    settle_until(0);
    const auto edit_began = Clock::now();
    h.click("bool-0-1");
    bool shown = false;
    for (int i = 0; i < 1000 && !shown; ++i) {
        h.run_until_idle();
        h.draw();
        auto box = h.find("bool-0-1");
        shown = box && box->checked;
    }
    const double edit_ms = ms_since(edit_began);

    std::printf("%zu records: first visible page after opening: %.1f ms\n", kRecords,
                first_page_ms);
    for (const auto& run : runs) {
        const double fps = run.spent_ms > 0 ? run.frames * 1000.0 / run.spent_ms : 0;
        std::printf(
            "%-16s %3zu scrolls: scroll to filled rows median %.2f ms, max %.2f ms; "
            "%.0f frames/s\n",
            run.name, run.fill_ms.size(), median(run.fill_ms),
            *std::max_element(run.fill_ms.begin(), run.fill_ms.end()), fps);
    }
    std::printf("edit latency (click to the written value shown): %.1f ms%s\n", edit_ms,
                shown ? "" : " (never shown)");
    std::printf("store statements: %zu, on the UI thread: %zu\n", statements.total,
                statements.on_ui);
    sqlite3_trace_v2(store.db(), 0, nullptr, nullptr);
    std::printf(
        "%zu records: random jump to filled rows median %.2f ms; UI-thread store statements %zu\n",
        kRecords, median(runs[2].fill_ms), statements.on_ui);
    return statements.on_ui == 0 && shown;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    bool ok = true;
    for (std::size_t records : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        ok = scroll_session(records) && ok;
    }
    return ok ? 0 : 1;
}
