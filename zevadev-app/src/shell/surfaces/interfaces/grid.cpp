/*
 * Works out what a dashboard card says about its block: a short line for a load problem, and chips
 * for the filters that reach it. The filter path has two steps, a summary counted from the block,
 * the page's controls and their current filters, then the chips drawn from that summary. Problem
 * lines are chosen by matching message text, so rewording a message where it is produced can
 * change the line shown here.
 */
#include "shell/surfaces/interfaces/grid.hpp"

#include <variant>

#include "shell/ui/shell_widgets.hpp"
#include "zevadev/storage/tables/view_queries.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

std::string block_problem_text(std::string_view message) {
    struct Exact {
        std::string_view message, text;
    };
    // Whole-message matches come first because the word tests below would misread some of them.
    // For example, "saved view query no longer matches its fields" contains "field" and would be
    // shown as "Field was deleted".
    static constexpr Exact kExact[] = {
        {"saved view no longer exists", "Saved view was deleted"},
        {"filter target no longer exists", "Filter target was deleted"},
        {"block type is not supported by this version", "Update Zevadev to use this block"},
        {"saved view query no longer matches its fields", "Saved view needs updated fields"},
        {"chart configuration no longer matches its metrics", "Chart configuration needs updating"},
        // Would otherwise fall through to the deleted-table line, which is not what happened.
        {"KPI requires an ungrouped total", "KPI needs an ungrouped total"},
    };
    for (const Exact& e : kExact)
        if (message == e.message) return std::string(e.text);
    // Tested before the word "field", since a message about an unsupported type may contain that
    // too.
    if (message.find("not supported") != std::string_view::npos)
        return "Not supported for this field type";
    const bool field = message.find("field") != std::string_view::npos;
    // A message naming both words is put down to the table; only one with "field" alone blames the
    // field.
    if (field && message.find("table") != std::string_view::npos) return "Table was deleted";
    if (field) return "Field was deleted";
    // Also the fallback for a message that matches nothing above, including an empty one.
    return "Table was deleted";
}

std::string filtered_conditions_text(std::size_t count) {
    return "Filtered: " + count_noun(count, "condition", "conditions");
}

std::optional<BlockFilterSummary> block_filter_summary(
    const query::InterfaceBlock& block, std::span<const query::InterfaceBlock> page_blocks,
    const std::map<std::string, query::FilterSpec>& control_filters) {
    using Content = query::InterfaceBlockContent;
    std::size_t count = 0;
    if (const auto* table = std::get_if<Content::Table>(&block.content.v)) {
        if (table->source.filter) count += storage::filter_condition_count(table->source.filter->root);
    } else if (const auto* chart = std::get_if<Content::Chart>(&block.content.v)) {
        if (chart->query.filter) count += storage::filter_condition_count(chart->query.filter->root);
    }
    for (const query::InterfaceBlock& other : page_blocks) {
        const auto* control = std::get_if<Content::FilterControl>(&other.content.v);
        if (!control) continue;
        // A flag rather than a sum, so a control with two bindings to this block still counts
        // once.
        bool bound = false;
        for (const auto& binding : control->bindings) bound = bound || binding.block_id == block.id;
        if (!bound) continue;
        auto current = control_filters.find(other.id);
        // A current filter replaces the stored one even when it is empty: a control storing two
        // conditions whose current filter has none adds 0.
        const query::FilterSpec& applied =
            current != control_filters.end() ? current->second : control->filter;
        count += applied.root.conditions.size();
    }
    // A block that ignores the page filter gets a summary even with a count of 0, since that alone
    // is worth a chip.
    if (count == 0 && block.use_page_filter) return std::nullopt;
    return BlockFilterSummary{count, !block.use_page_filter};
}

Element render_filter_chips(const ui::Theme& theme, const std::string& block_id,
                            const BlockFilterSummary& summary) {
    const ui::Rgba tone = theme.color("muted_text");
    auto chip = [&](std::string id, std::string icon, std::string text) {
        return Element::div()
            .id(std::move(id))
            .flex_row()
            .items_center()
            .gap(px(3))
            .child(Element::icon(std::move(icon)).size(px(12)).text_color(tone))
            .child(Element::text(std::move(text)).text_size(rems(0.75)).text_color(tone));
    };
    // The block id in each chip id keeps the chips of different cards apart.
    auto row = Element::div().flex_row().items_center().gap(rems(0.25));
    if (summary.count > 0)
        row.child(chip("block-filtered-" + block_id, "list-filter",
                       filtered_conditions_text(summary.count)));
    if (summary.ignores_page_filter)
        row.child(chip("block-ignores-page-filter-" + block_id, "funnel-x", "Ignores page filter"));
    return row;
}

}  // namespace zevadev::app
