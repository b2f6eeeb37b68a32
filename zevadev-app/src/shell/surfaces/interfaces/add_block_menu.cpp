/*
 * Builds the entries for adding a block to a page and, separately, produces the block list with a
 * new section appended. Choosing an entry only hands its prepared pick and the window to the
 * dispatch callback, so building the menu changes no page. append_section_block likewise leaves
 * its input alone and returns a new list.
 */
#include "shell/surfaces/interfaces/add_block_menu.hpp"

#include <utility>

#include "zevadev/query/interface_layout.hpp"

namespace zevadev::app {

std::vector<ui::MenuEntry> render_add_block_menu(AddBlockDispatch dashboard) {
    auto item = [&](std::string id, std::string caption, std::string icon, AddBlockPick pick) {
        ui::MenuEntry e;
        e.id = std::move(id);
        e.caption = std::move(caption);
        e.icon = std::move(icon);
        // The callback and the pick are copied into each entry, since the menu is used after this
        // function has returned. With an empty callback the entry does nothing.
        e.on_select = [dashboard, pick = std::move(pick)](ui::Window& w) {
            if (dashboard) dashboard(pick, w);
        };
        return e;
    };
    struct ChartEntry {
        const char* label;
        const char* id_word;
        query::ChartKind kind;
    };
    static constexpr ChartEntry kCharts[] = {
        {"KPI card", "kpi card", query::ChartKind::Kpi},
        {"Bar chart", "bar chart", query::ChartKind::Bar},
        {"Line chart", "line chart", query::ChartKind::Line},
        {"Area chart", "area chart", query::ChartKind::Area},
        {"Pie chart", "pie chart", query::ChartKind::Pie},
    };
    std::vector<ui::MenuEntry> menu;
    ui::MenuEntry chart;
    chart.id = "interface-add-chart";
    chart.caption = "Chart";
    // The id uses the word as it stands, space included, as in "interface-add-chart-kpi card".
    for (const ChartEntry& c : kCharts)
        chart.submenu.push_back(item(std::string("interface-add-chart-") + c.id_word, c.label, "",
                                     {NewBlockKind::Chart, c.kind}));
    menu.push_back(std::move(chart));
    menu.push_back(item("interface-add-table", "Table", "table", {NewBlockKind::Table, {}}));
    menu.push_back(item("interface-add-text", "Text", "type", {NewBlockKind::Text, {}}));
    menu.push_back(
        item("interface-add-filter", "Filter control", "list-filter", {NewBlockKind::FilterControl, {}}));
    // The only entry with an empty pick: it names no block kind, so the dispatch has to treat an
    // empty pick as the section.
    menu.push_back(item("interface-add-section", "Section", "rows-3", {}));
    return menu;
}

query::Blocks append_section_block(const query::Blocks& blocks, std::string new_id) {
    query::Blocks out = blocks;
    query::InterfaceBlock section;
    section.id = std::move(new_id);
    section.title = "New section";
    section.content.v = query::InterfaceBlockContent::Section{};
    section.use_page_filter = true;
    // A provisional position that stands for the end of the page during the ordering; the loop
    // below replaces it.
    section.position = query::kEndPosition;
    out.push_back(std::move(section));
    out = query::blocks_in_layout_order(out);
    // Has to follow the ordering, because it turns each block's place in the list into its
    // position. Two blocks and the new section end up with 0, 1 and 2, which also closes gaps in
    // the old numbering.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].position = static_cast<std::int64_t>(i);
    return out;
}

}  // namespace zevadev::app
