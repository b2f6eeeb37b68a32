// A dashboard page over 100,000 records of the encrypted store: 16 charts (grouped sums and
// KPI counts), 4 table blocks, 2 filter controls bound to charts and 2 sections, on the headless
// harness. Figures: a page select until every block is shown (charts computed, table blocks'
// first pages read); a control change until every chart is recomputed, with a second change
// made while the first is still out, so that only the newest answers may be applied; the frame
// time of the page; the block editor's field read of a table with the store's largest field
// count, and the search of a pick popover over those fields at each keystroke.
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_store.hpp"
#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/pick_popover.hpp"
#include "shell/surfaces/surface_loads.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/reads/aggregate_run.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace {

namespace dr = zevadev::desktop_runtime;
using namespace zevadev;
using namespace zevadev::app;
using Clock = std::chrono::steady_clock;
using Content = query::InterfaceBlockContent;

// A multiple of 4, so that the four stages hold exactly 25,000 records each.
constexpr std::size_t kRecords = 100'000;

// Clock is the steady clock, so a change of the system time during a run cannot distort a figure.
double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes a copy because it sorts. With an even number of samples it returns the upper of the two
// middle ones: for 20 samples, index 10, the 11th smallest. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string new_id(const char* kind) {
    auto id = query::new_interface_entity_id(kind);
    if (!id) bench::fail("id", id.error().display());
    return *id;
}

// One condition under the root group, comparing the Stage text. stage_is("Won") keeps records 1,
// 5, 9 and so on, 25,000 of the 100,000.
query::FilterSpec stage_is(const char* stage) {
    query::FilterSpec spec;
    query::FilterCondition c;
    c.field_id = "f_stage";
    c.op = query::FilterOperator::Is;
    c.value.v = query::FilterValue::Text{stage};
    spec.root.conditions.push_back(c);
    return spec;
}

// Chart i: even ones the sum of Amount by Stage (a bar), odd ones the count (a KPI).
query::InterfaceBlock chart(int i, const std::string& table_id) {
    query::InterfaceBlock b;
    b.id = new_id("block");
    b.title = "Chart " + std::to_string(i);
    query::AggregateSpec spec;
    spec.source.table_id = table_id;
    // Well above the four groups that Stage yields, so the limit cuts nothing off the bar charts.
    spec.limit = 20;
    query::Metric m;
    m.label = i % 2 ? "Deals" : "Amount";
    m.operation = i % 2 ? query::MetricOperation::Count : query::MetricOperation::Sum;
    // A count works on whole records and leaves the field unset; only the sum names one.
    if (i % 2 == 0) m.field_id = "f_amount";
    spec.metrics.push_back(m);
    query::BlockDisplay display;
    display.series.push_back({m.label, {}, std::nullopt, std::nullopt});
    display.chart_kind = i % 2 ? query::ChartKind::Kpi : query::ChartKind::Bar;
    // Without a grouping the KPI's aggregate is a single total, which bound_counts reads from the
    // first value of the first row. The bar gets one row per stage; "Open" sums to 12,499,500,000.
    if (i % 2 == 0) spec.group_by = query::GroupBy{"f_stage", std::nullopt, false, std::nullopt};
    b.content.v = Content::Chart{std::move(spec), std::move(display)};
    return b;
}

// The ids are kept beside the blocks so that results and filters can be looked up later: charts[i]
// is the id of chart i, whatever its place among the blocks.
struct Page {
    std::vector<query::InterfaceBlock> blocks;
    std::vector<std::string> charts, controls;
};

// Builds 24 blocks in display order: North, charts 0 to 7, South, charts 8 to 15, four tables, two
// controls. The charts come before the controls because the bindings need their ids.
Page big_page(const std::string& table_id) {
    Page p;
    query::InterfaceBlock north, south;
    north.id = new_id("block");
    north.title = "North";
    north.content.v = Content::Section{std::nullopt, std::nullopt};
    south.id = new_id("block");
    south.title = "South";
    south.content.v = Content::Section{std::nullopt, std::nullopt};
    p.blocks.push_back(north);
    for (int i = 0; i < 16; ++i) {
        // South goes in just ahead of chart 8, the first chart that names it as its section, which
        // puts it at position 9.
        if (i == 8) p.blocks.push_back(south);
        auto c = chart(i, table_id);
        c.section_id = i < 8 ? north.id : south.id;
        // The id is copied before the block is moved into the list on the next line.
        p.charts.push_back(c.id);
        p.blocks.push_back(std::move(c));
    }
    for (int i = 0; i < 4; ++i) {
        query::InterfaceBlock t;
        t.id = new_id("block");
        t.title = "Records " + std::to_string(i);
        query::TableBlockSource source;
        source.table_id = table_id;
        source.page_size = 50;
        t.content.v = Content::Table{std::move(source)};
        p.blocks.push_back(std::move(t));
    }
    // Each control narrows half the charts.
    for (int k = 0; k < 2; ++k) {
        query::InterfaceBlock f;
        f.id = new_id("block");
        f.title = "Stage " + std::to_string(k);
        Content::FilterControl control;
        // Stepping by 2 from k splits the charts by kind: control 0 gets the sums (0, 2, … 14),
        // control 1 the KPI counts (1, 3, … 15).
        for (int i = k; i < 16; i += 2) control.bindings.push_back({p.charts[i], table_id});
        f.content.v = std::move(control);
        p.controls.push_back(f.id);
        p.blocks.push_back(std::move(f));
    }
    // Positions are numbered once the list is complete, so they run from 0 to 23 without gaps and
    // match the insertion order.
    for (std::size_t i = 0; i < p.blocks.size(); ++i)
        p.blocks[i].position = static_cast<std::int64_t>(i);
    return p;
}

// Read from the dashboard's state: walking the drawn elements on every poll took most of the
// UI thread's time and slowed the reads it waited for.
bool page_shown(const ui::Entity<Dashboard>& d, ui::TestHarness&) {
    return d.read([](const Dashboard& x) {
        // The size checks are needed because none_of and all_of are true for an empty map, which
        // would make a page that has not started loading look finished. A chart in any state other
        // than Loading counts as shown; a table block needs at least one row.
        const bool charts =
            x.edit.block_results.size() >= 16 &&
            std::ranges::none_of(x.edit.block_results, [](const auto& e) {
                return std::holds_alternative<ChartBlockState::Loading>(e.second.v);
            });
        return charts && x.table_blocks.size() >= 4 &&
               std::ranges::all_of(x.table_blocks, [](const auto& entry) {
                   return entry.second.read([](const Explorer& e) { return !e.rows.empty(); });
               });
    });
}

// The KPI count of every odd chart bound to control 1 (charts 1, 3, …).
std::vector<double> bound_counts(const ui::Entity<Dashboard>& d, const Page& page) {
    // Returns eight values in chart order. A chart that is missing, not ready, without rows or
    // with a null value yields -1, which no real count can equal.
    return d.read([&](const Dashboard& x) {
        std::vector<double> out;
        for (int i = 1; i < 16; i += 2) {
            auto it = x.edit.block_results.find(page.charts[i]);
            const auto* ready =
                it == x.edit.block_results.end() ? nullptr
                                                 : std::get_if<ChartBlockState::Ready>(&it->second.v);
            out.push_back(ready && !ready->result.rows.empty() && ready->result.rows[0].values[0]
                              ? *ready->result.rows[0].values[0]
                              : -1);
        }
        return out;
    });
}

// Polls every millisecond, so that the background reads have the machine.
void settle_until(ui::TestHarness& h, const std::function<bool()>& done) {
    // The cap ends the wait after 200,000 passes, at least 200 seconds of sleeping. `done` is
    // tested only between passes, so the waits timed with this helper include up to one extra pass
    // of idle work, drawing and sleep.
    for (int i = 0; i < 200000 && !done(); ++i) {
        h.run_until_idle();
        h.draw();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, since Qt chooses its platform plugin
    // there; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    auto w = bench::make_dashboard_bench_store("dashboard-editor-bench", kRecords);
    auto& workspace = w->workspace;

    auto made = dr::create_dashboard_command(workspace, *w->access, std::nullopt);
    if (!made) bench::fail("create dashboard", made.error().display());
    storage::LoadedInterface loaded;
    {
        // Direct storage calls in main are made under the writer mutex, while the desktop_runtime
        // commands are called without it. The braces release it before the save below.
        std::lock_guard lock(workspace.writer->mutex);
        auto read = storage::load_interface_checked(w->store(), w->store().workspace_id(), *made);
        if (!read) bench::fail("load", read.error().display());
        loaded = std::move(*read);
    }
    auto iface = loaded.interface;
    const Page page = big_page(w->table_id);
    iface.pages.at(0).blocks = page.blocks;
    // Has no blocks, so selecting it empties the dashboard's table blocks; the page select runs
    // use that as their sign that the first page is gone.
    query::InterfacePage other;
    other.id = new_id("page");
    other.name = "Notes";
    other.position = 1;
    iface.pages.push_back(other);
    // The edited copy is saved together with the revision it was loaded at, so nothing may save
    // this dashboard between the load and this call.
    if (auto saved = dr::save_dashboard_command(workspace, *w->access, iface, loaded.revision);
        !saved)
        bench::fail("save", saved.error().display());

    // The largest table the store allows, for the editor's field read.
    auto wide = storage::new_table_definition(w->store(), "Wide").value();
    // Numbering continues from the current size, so the primary field already counts toward the
    // limit and the ids stay distinct. The labels "Field N" are what the popover search below
    // types against.
    while (wide.fields.size() < storage::kMaxTableFields)
        wide.fields.push_back({"f_" + std::to_string(wide.fields.size()),
                               "k" + std::to_string(wide.fields.size()),
                               "Field " + std::to_string(wide.fields.size()),
                               model::FieldType::text()});
    {
        std::lock_guard lock(workspace.writer->mutex);
        bench::create_bench_table(w->store(), wide);
    }
    std::vector<double> field_ms;
    for (int i = 0; i < 20; ++i) {
        // The mutex is taken before the clock starts, so waiting for it is not part of the sample.
        // The same order is used for the aggregates below.
        std::lock_guard lock(workspace.writer->mutex);
        const auto t0 = Clock::now();
        auto fields = storage::load_table_fields(w->store().connection(), wide.id);
        field_ms.push_back(ms_since(t0));
        if (!fields) bench::fail("fields", fields.error().display());
    }

    // One chart's aggregate alone, on the store, for each of the two kinds the page holds.
    std::vector<double> sum_ms, count_ms;
    // `kind` doubles as the chart number: chart(0) is the grouped sum and chart(1) the count, so
    // these are the same queries the page runs, without its filters. Building the QueryStore stays
    // outside the timed span.
    for (int i = 0; i < 3; ++i)
        for (int kind = 0; kind < 2; ++kind) {
            const auto block = chart(kind, w->table_id);
            const auto& spec = std::get<Content::Chart>(block.content.v).query;
            std::lock_guard lock(workspace.writer->mutex);
            storage::QueryStore query_store(w->store());
            const auto t0 = Clock::now();
            auto result = storage::execute_aggregate(query_store, w->table_id, spec);
            (kind ? count_ms : sum_ms).push_back(ms_since(t0));
            if (!result) bench::fail("aggregate", result.error().display());
        }

    // The same sum through the dashboard's local route (command frame, read deadline).
    std::vector<double> routed_ms;
    for (int i = 0; i < 3; ++i) {
        const auto block = chart(0, w->table_id);
        const auto t0 = Clock::now();
        // Called without the writer mutex, unlike the direct aggregate above. It runs the query of
        // chart(0) too, so the difference between the two medians is the cost of the route.
        auto state = read_block_chart(local_store_access(workspace, w->access),
                                      std::get<Content::Chart>(block.content.v).query);
        routed_ms.push_back(ms_since(t0));
        if (!std::holds_alternative<ChartBlockState::Ready>(state.v)) bench::fail("routed", "");
    }

    // One table block's first page, through the explorer's read.
    std::vector<double> records_ms;
    for (int i = 0; i < 3; ++i) {
        ExplorerLoadRequest request;
        request.workspace = local_store_access(workspace, w->access);
        request.table_id = w->table_id;
        query::TableBlockSource source;
        source.table_id = w->table_id;
        // The same page size as the table blocks in big_page, so the figure is comparable with
        // what one of them reads.
        source.page_size = 50;
        request.block_source = source;
        const auto t0 = Clock::now();
        auto page_read = read_explorer_page(request);
        records_ms.push_back(ms_since(t0));
        if (!page_read) bench::fail("records", page_read.error());
    }

    ui::TestHarness h;

    // A pick popover's list over the wide table's fields, searched as each key of "Field 11" is typed.
    std::vector<std::string> pick_labels;
    std::vector<app::FieldOption> pick_rows;
    for (const auto& f : wide.fields) {
        // The size is read before the push, so each option carries its own index, which is also
        // the index of its label in pick_labels.
        pick_rows.push_back({pick_rows.size(), f.id});
        pick_labels.push_back(f.label);
    }
    std::vector<double> keystroke_ms;
    for (int round = 0; round < 5; ++round) {
        // A new list for each round, so the first key always starts from an unsearched list rather
        // than from the previous round's "Field 11".
        auto list = app::picker_list_state(pick_labels, pick_rows, std::nullopt,
                                           "interface-field-option");
        const std::string typed = "Field 11";
        // Types the prefixes "F", "Fi", … "Field 11": 8 keys in 5 rounds make 40 samples. The
        // prefixes up to "Field " are shared by all the added fields' labels; the last two keys
        // narrow the list.
        for (std::size_t n = 1; n <= typed.size(); ++n)
            list.update([&](app::PickList& l, ui::EntityContext&) {
                const auto t0 = Clock::now();
                l.set_search_text(typed.substr(0, n));
                keystroke_ms.push_back(ms_since(t0));
            });
    }

    SurfaceWorkspace surface;
    surface.store = workspace;
    surface.access = w->access;
    auto dashboard = ui::make_entity<Dashboard>(
        *made, surface, std::vector<std::pair<std::string, std::string>>{{w->table_id, "Deals"}},
        ui::WeakEntity<Shell>{});
    h.open_window(dashboard, {1600, 4000});
    // The local runner, counting its calls and the time they take.
    std::atomic<int> runner_calls{0};
    std::atomic<long long> runner_us{0};
    // Executors, store access and runner are put in place before load_dashboard starts the reads,
    // so the first load already goes through the counting runner. `local` is captured by value
    // because the variable ends with this update while the runner lives on in the dashboard.
    dashboard.update([&](Dashboard& d, ui::EntityContext&) {
        d.executors = &h.app().executors();
        d.handle = local_store_access(workspace, w->access);
        auto local = local_aggregate_runner(d.handle);
        d.aggregate_runner = std::make_shared<const AggregateRunner::element_type>(
            [&, local](const query::AggregateSpec& spec, const query::FilterGroup& extra,
                       dr::ReadCancel cancel) {
                const auto t0 = Clock::now();
                auto state = (*local)(spec, extra, std::move(cancel));
                ++runner_calls;
                runner_us += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0)
                                 .count();
                return state;
            });
        load_dashboard(d, dashboard.downgrade());
    });
    settle_until(h, [&] { return page_shown(dashboard, h); });

    // Drops the calls of the first load, so that the counters cover the page selects alone.
    runner_calls = 0;
    runner_us = 0;
    // Page selects: away to the small page and back, timed on the way back.
    std::vector<double> select_ms;
    for (int run = 0; run < 3; ++run) {
        dashboard.update([&](Dashboard& d, ui::EntityContext& cx) {
            d.select_page(other.id, dashboard.downgrade());
            cx.notify();
        });
        // Waits until the small page has really replaced the big one; otherwise page_shown could
        // be satisfied by the old blocks and the timing would start too early.
        settle_until(h, [&] {
            return dashboard.read([](const Dashboard& x) { return x.table_blocks.empty(); });
        });
        const auto t0 = Clock::now();
        dashboard.update([&](Dashboard& d, ui::EntityContext& cx) {
            d.select_page(iface.pages[0].id, dashboard.downgrade());
            cx.notify();
        });
        settle_until(h, [&] { return page_shown(dashboard, h); });
        select_ms.push_back(ms_since(t0));
    }

    // exchange reads and clears in one step. Both values are totals over the three runs, not
    // medians or figures per select.
    const int select_calls = runner_calls.exchange(0);
    const double select_runner_ms = static_cast<double>(runner_us.exchange(0)) / 1000.0;
    // Control changes: "Won", then at once "Lost" before the first answers; only the newest
    // generation's answers may stay.
    std::vector<double> change_ms;
    bool stale_applied = false;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        for (const char* stage : {"Won", "Lost"})
            dashboard.update([&](Dashboard& d, ui::EntityContext& cx) {
                d.control_filters[page.controls[1]] = stage_is(stage);
                d.recompute_page(dashboard.downgrade());
                cx.notify();
            });
        settle_until(h, [&] { return page_shown(dashboard, h); });
        change_ms.push_back(ms_since(t0));
        for (double n : bound_counts(dashboard, page))
            if (n != static_cast<double>(kRecords / 4)) stale_applied = true;
    }

    std::vector<double> frame_ms;
    double slowest = 0;
    for (int f = 0; f < 100; ++f) {
        // The notification marks the dashboard as changed before the clock starts, so the sample
        // covers only the draw of a page that has been asked to render again.
        dashboard.update([](Dashboard&, ui::EntityContext& cx) { cx.notify(); });
        const auto f0 = Clock::now();
        h.draw();
        const double spent = ms_since(f0);
        frame_ms.push_back(spent);
        slowest = std::max(slowest, spent);
    }

    std::printf("%zu fields read for the block editor: median %.2f ms\n",
                storage::kMaxTableFields, median(field_ms));
    // The dereferenced maximum relies on keystroke_ms holding samples, which the fixed rounds
    // above guarantee.
    std::printf("pick popover search over %zu fields: median %.3f ms, slowest %.3f ms a key\n",
                pick_labels.size(), median(keystroke_ms),
                *std::max_element(keystroke_ms.begin(), keystroke_ms.end()));
    std::printf("one aggregate on the store: sum by stage %.0f ms, count %.0f ms\n",
                median(sum_ms), median(count_ms));
    std::printf("the sum through the dashboard's route: %.0f ms\n", median(routed_ms));
    std::printf("one table block's first page: %.0f ms\n", median(records_ms));
    std::printf("page selects: %d runner calls, %.0f ms inside them\n", select_calls,
                select_runner_ms);
    std::printf("page select to every block shown (16 charts, 4 tables): median %.0f ms\n",
                median(select_ms));
    std::printf("control change to every chart recomputed: median %.0f ms; stale answer applied: %s\n",
                median(change_ms), stale_applied ? "yes" : "no");
    std::printf("page frame: median %.2f ms, slowest %.2f ms (%zu frames)\n", median(frame_ms),
                slowest, frame_ms.size());
    return stale_applied ? 1 : 0;
}
