// The dashboard's shown page: its chart reads and the explorers of its table blocks or of its
// record explorer, all made anew when the page changes.

#include <algorithm>

#include "shell/surfaces/surface_views.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

// The filter a page imposes on its blocks; none when it holds nothing.
std::optional<query::FilterGroup> page_filter_group(const query::InterfacePage& page) {
    // Without a filter the result is empty, and read_charts then sends each chart's query as it
    // stands.
    if (!page.filter) return std::nullopt;
    return query::merge_filter_groups(page.filter->root, std::nullopt);
}

// Gives the explorer its workspace and executors before anything can load. The first reload is
// left to show_page, because the view or block source it should read from is set there, after this
// returns.
ui::Entity<Explorer> make_explorer(Dashboard& d, std::string table_id,
                                   std::vector<ExplorerChartEntry> charts,
                                   query::FilterSpec base) {
    auto made = ui::make_entity<Explorer>(std::move(table_id), std::move(charts), std::move(base));
    made.update([&](Explorer& e, ui::EntityContext&) {
        e.workspace = d.handle;
        e.executors = d.executors;
    });
    attach_explorer_forms(made);
    return made;
}

}  // namespace

Dashboard::~Dashboard() {
    // Running reads hold their own shared copy of this flag, so it stays valid after the dashboard
    // is gone. Nothing here waits for them.
    if (chart_cancel_) chart_cancel_->store(true);
}

void Dashboard::show_page(std::size_t index, const ui::WeakEntity<Dashboard>& self) {
    if (!definition) return;
    const auto& pages = definition->pages;
    // Clamps to the last page: with 3 pages, index 7 shows page 2. The empty case is taken first
    // because `size() - 1` would wrap around on an unsigned zero.
    page_index = pages.empty() ? 0 : std::min(index, pages.size() - 1);
    // Whatever the page shown before still reads is stopped; released explorers stop theirs.
    if (chart_cancel_) chart_cancel_->store(true);
    // Dropped, not set back to false: old reads share this flag and must keep seeing true.
    // read_charts makes a fresh one.
    chart_cancel_.reset();
    for (auto& [id, block] : table_blocks) block.update([](Explorer& e, auto&) { e.cancel_loads(); });
    if (explorer) explorer->update([](Explorer& e, auto&) { e.cancel_loads(); });
    table_blocks.clear();
    explorer.reset();
    chart_results.clear();
    // Raised before the early returns below, so that a result still on its way is refused even
    // when the new page reads no charts itself.
    ++chart_generation;
    if (pages.empty()) return;
    const auto& page = pages[page_index];
    const query::FilterSpec base = page.filter.value_or(query::FilterSpec{});

    if (page.page_type == query::InterfacePageType::RecordExplorer) {
        std::vector<ExplorerChartEntry> charts;
        for (const auto& block : page.blocks)
            if (const auto* chart = std::get_if<query::InterfaceBlockContent::Chart>(&block.content.v))
                charts.push_back({block.id, block.title, chart->query});
        // The table comes from the page, else the definition, else the first chart. It must be
        // settled before `charts` is moved into the explorer below.
        std::string table = page.source_table_id.value_or(definition->table_id.value_or(""));
        if (table.empty() && !charts.empty()) table = charts.front().spec.source.table_id;
        auto made = make_explorer(*this, std::move(table), std::move(charts), base);
        made.update([&](Explorer& e, ui::EntityContext&) {
            // Set ahead of the reload so that the first load already has the view.
            e.view_id = page.source_view_id;
            auto weak = made.downgrade();
            e.reload(weak);
            e.reload_explorer_charts(weak);
        });
        explorer = std::move(made);
        return;
    }
    for (const auto& block : page.blocks) {
        const auto* table = std::get_if<query::InterfaceBlockContent::Table>(&block.content.v);
        if (!table) continue;
        auto made = make_explorer(*this, table->source.table_id, {}, base);
        made.update([&](Explorer& e, ui::EntityContext&) {
            e.block_source = table->source;
            e.reload(made.downgrade());
        });
        table_blocks.emplace(block.id, std::move(made));
    }
    read_charts(self);
}

void Dashboard::read_charts(const ui::WeakEntity<Dashboard>& self) {
    if (!definition || definition->pages.empty() || !executors) return;
    const auto& page = definition->pages[page_index];
    const auto extra = page_filter_group(page);
    // One flag serves all reads of this round, so a single store stops them together.
    chart_cancel_ = std::make_shared<std::atomic<bool>>(false);
    auto cancel = chart_cancel_;
    for (const auto& block : page.blocks) {
        const auto* chart = std::get_if<query::InterfaceBlockContent::Chart>(&block.content.v);
        if (!chart) continue;
        chart_results[block.id] = {ChartBlockState::Loading{}};
        // The page filter goes into a copy, and the definition's own query stays as it was stored.
        query::AggregateSpec spec =
            extra ? query::aggregate_with_filter(chart->query, *extra) : chart->query;
        // Both closures hold copies and a weak handle, so a read does not keep the dashboard alive
        // and never touches its members off the update.
        executors
            ->spawn([handle = handle, spec = std::move(spec),
                     cancel] { return read_block_chart(handle, spec, cancel); },
                    [self, id = block.id, generation = chart_generation,
                     cancel](ChartBlockState state) {
                        if (cancel->load()) return;  // the page changed: dropped silently
                        (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                            if (d.chart_generation != generation) return;
                            d.chart_results[id] = std::move(state);
                            cx.notify();
                        });
                    })
            .detach();
    }
}

void Dashboard::tables_changed(const std::vector<std::string>& table_ids,
                               const ui::WeakEntity<Dashboard>& self) {
    if (!definition || definition->pages.empty()) return;
    for (auto& [id, block] : table_blocks)
        block.update([&](Explorer& e, ui::EntityContext& cx) {
            e.tables_changed(table_ids, block.downgrade());
            cx.notify();
        });
    if (explorer)
        explorer->update([&](Explorer& e, ui::EntityContext& cx) {
            e.tables_changed(table_ids, explorer->downgrade());
            cx.notify();
        });
    const auto& page = definition->pages[page_index];
    const bool charts_reached = std::ranges::any_of(page.blocks, [&](const auto& block) {
        const auto* chart = std::get_if<query::InterfaceBlockContent::Chart>(&block.content.v);
        return chart && std::ranges::find(table_ids, chart->query.source.table_id) != table_ids.end();
    });
    // A record explorer page has its charts inside the explorer, which was told of the change
    // above.
    if (!charts_reached || page.page_type == query::InterfacePageType::RecordExplorer) return;
    // One reached chart restarts all of the page's charts, as they share one flag and generation:
    // with charts on tables A and B, a change to A reads both again.
    if (chart_cancel_) chart_cancel_->store(true);
    ++chart_generation;
    read_charts(self);
}

}  // namespace zevadev::app
