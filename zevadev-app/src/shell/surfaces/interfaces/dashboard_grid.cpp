/*
 * Draws the current page of a dashboard as rows of block cards and carries out what the user picks
 * on a card. Layout comes from the block list through flow_page_layout, then row strips, cells and
 * cards, with a drag previewed by laying out a moved copy of the list. Handlers hold a weak handle
 * to the Dashboard and change it inside update, so each redraw starts from its state. Menu picks
 * go through run_block_menu_pick, which either edits the layout (draft or immediate save) or reads
 * records, for which block_effective_filter first merges the filters that reach the block.
 */
#include "shell/surfaces/interfaces/dashboard_grid.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/grid.hpp"
#include "shell/surfaces/interfaces/grid_drag.hpp"
#include "shell/surfaces/interfaces/layout_commands.hpp"
#include "shell/surfaces/interfaces/section_rename.hpp"
#include "shell/table/controls/export.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/interface_edit.hpp"
#include "zevadev/storage/tables/view_queries.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
using Content = query::InterfaceBlockContent;

// Rows per page in the full-size records view. open_block_records writes it over whatever page
// size the block's source carries, so the small card list and the full view can page differently.
constexpr std::uint32_t kRecordsPageSize = 200;
// A table card's record list: a few pages of rows with the paging bar still in view.
constexpr double kRecordsHeight = 300;

// Returns a pointer into the caller's storage, valid only while that list is alive and unchanged,
// or nullptr when no block has the id. Callers here check for nullptr before use.
const query::InterfaceBlock* find_block(std::span<const query::InterfaceBlock> blocks,
                                        const std::string& id) {
    auto it = std::ranges::find_if(blocks, [&](const auto& b) { return b.id == id; });
    return it == blocks.end() ? nullptr : &*it;
}

// The small card the pointer carries while a block is dragged.
class BlockDragPreview {
public:
    explicit BlockDragPreview(std::string title) : title_(std::move(title)) {}
    Element render(ui::ViewContext<BlockDragPreview>& cx) {
        const ui::Theme& theme = cx.app().theme();
        return Element::div()
            .px_(rems(0.5))
            .py(rems(0.25))
            .rounded(px(6))
            .border(1, theme.color("border"))
            .bg(theme.color("surface"))
            .child(Element::text(title_).text_size(rems(0.875)));
    }

private:
    // An own copy of the title, because the preview is a separate view that outlives the render
    // pass in which the drag handler was set up.
    std::string title_;
};

// Runs `f(dashboard)` in an update of the dashboard and redraws it.
template <class F>
auto on_click_update(ui::WeakEntity<Dashboard> self, F f) {
    // The handler captures the weak handle and f by value, since it runs long after the render
    // that built it. f must therefore own what it needs, which is why callers copy block ids
    // instead of capturing the block reference.
    return [self, f](const ui::ClickEvent&, ui::EventContext& ecx) {
        (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
            f(d, ecx.window());
            c.notify();
        });
    };
}

// The pages, sections and flags of the card's menu, as the page on screen holds them.
BlockMenuTarget menu_target(Dashboard& d, const query::InterfaceBlock& block,
                            const ui::WeakEntity<Dashboard>& self) {
    // A working copy wins over the loaded interface, so during an edit the menu offers the pages
    // and sections of the draft. With neither present the menu is built from a null interface.
    const query::Interface* shown = d.edit.working_copy ? &*d.edit.working_copy
                                    : d.edit.loaded     ? &*d.edit.loaded
                                                        : nullptr;
    const auto page_blocks = current_page_blocks(d.edit);
    return block_menu_target(block, shown, d.edit.current_page_id, page_blocks, d.edit.editable,
                             d.edit.block_problems.contains(block.id),
                             [self](const BlockMenuPick& pick, ui::Window& w) {
                                 (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                                     run_block_menu_pick(x, pick, w, self);
                                     c.notify();
                                 });
                             });
}

Element render_block_menu_button(Dashboard& d, const query::InterfaceBlock& block,
                                 const ui::Theme& theme, const ui::WeakEntity<Dashboard>& self) {
    return menu_trigger(
        d, icon_button(theme, "block-menu-" + block.id, "ellipsis", "Actions for " + block.title),
        "block-menu-" + block.id,
        [target = menu_target(d, block, self)](Dashboard&) { return render_block_menu(target); },
        self);
}

Element control_bar(Dashboard& d, const query::InterfaceBlock& block, const ui::Theme& theme,
                    const ui::WeakEntity<Dashboard>& self) {
    // The bar is laid out even when hidden: its opacity is 0 until the pointer is over the group
    // "block-group-<id>", when it turns opaque with a surface background. The group name must
    // match the one render_dashboard_blocks sets on the cell, or the bar would never appear.
    auto bar = Element::div()
                   .id("block-controls-" + block.id)
                   .flex_row()
                   .items_center()
                   .gap(px(2))
                   .p(px(2))
                   .rounded(px(6))
                   .border(1, theme.color("border"))
                   .opacity(0.0F)
                   .group_hover("block-group-" + block.id,
                                ui::StyleRefinement{theme.color("surface"), std::nullopt, std::nullopt,
                                                    1.0F});
    // The grip is only a visual hint and gets no drag handler here. render_grid_row puts the drag
    // on the whole card, which contains this bar.
    if (d.edit.editing)
        bar.child(Element::div()
                      .id("block-grip-" + block.id)
                      .cursor(ui::CursorStyle::Grab)
                      .child(icon_button(theme, "block-drag-" + block.id, "grip-vertical",
                                         "Drag " + block.title + " to reorder")));
    bar.child(render_block_menu_button(d, block, theme, self));
    // Width changes step by one in either direction and act on the edit state alone, so the
    // buttons exist only while editing. The menu button above stays outside this test because
    // viewing records or exporting also works outside an edit.
    if (d.edit.editing) {
        bar.child(icon_button(theme, "block-narrower-" + block.id, "chevrons-left-right",
                              "Make " + block.title + " narrower")
                      .on_click(on_click_update(self, [id = block.id](Dashboard& x, ui::Window&) {
                          resize_block_width(x.edit, id, -1);
                      })));
        bar.child(icon_button(theme, "block-wider-" + block.id, "move-horizontal",
                              "Make " + block.title + " wider")
                      .on_click(on_click_update(self, [id = block.id](Dashboard& x, ui::Window&) {
                          resize_block_width(x.edit, id, +1);
                      })));
    }
    return bar;
}

// Gives the chips for the filters that reach the block, or nothing when there is no summary, so
// that callers add no empty element. The values chosen in the page's filter controls are passed
// in, so the chips follow the current choice and not just the stored one.
std::optional<Element> filter_summary(Dashboard& d, const query::InterfaceBlock& block,
                                      const ui::Theme& theme) {
    const auto page_blocks = current_page_blocks(d.edit);
    auto summary = block_filter_summary(block, page_blocks, d.control_filters);
    if (!summary) return std::nullopt;
    return render_filter_chips(theme, block.id, *summary);
}

// The frame shared by problem, table and text cards. The zero minimum width together with hidden
// overflow lets a card shrink to its grid cell; without it, a long title or wide content could
// push the card past its column.
Element card_box(const ui::Theme& theme, const std::string& block_id) {
    return Element::div()
        .id("block-" + block_id)
        .flex_col()
        .w_full()
        .gap(rems(0.5))
        .p(rems(0.75))
        .min_w(px(0))
        .overflow_hidden()
        .border(1, theme.color("border"))
        .rounded(px(8));
}

// Picks the card's body by the first case that matches: a problem, a live record list, a filter
// control, a section, a text, and then a chart. The order matters, because a block with a problem
// must show the message even if a record list still exists for it.
Element card_content(Dashboard& d, const query::InterfaceBlock& block, const ui::Theme& theme,
                     const ui::WeakEntity<Dashboard>& self) {
    if (auto problem = d.edit.block_problems.find(block.id);
        problem != d.edit.block_problems.end())
        return card_box(theme, block.id)
            .h(px(128))
            .child(Element::text(block.title).font_weight(600))
            .child(Element::text(block_problem_text(problem->second))
                       .id("interface-block-problem-" + block.id)
                       .text_size(rems(0.875))
                       .text_color(theme.color("danger")));
    // The test is for an entry in table_blocks, not for the content type. A table block without an
    // explorer yet falls through to the chart branch at the end and is drawn there with its title
    // and no query.
    if (auto records = d.table_blocks.find(block.id); records != d.table_blocks.end()) {
        // The right padding keeps the header clear of the control bar.
        auto header = Element::div().flex_row().items_center().gap(rems(0.5)).pr(px(120)).child(
            Element::text(block.title)
                .id("block-title-" + block.id)
                .truncate()
                .font_weight(600)
                .grow());
        if (auto chips = filter_summary(d, block, theme)) header.child(std::move(*chips));
        // Opening full size is offered only outside an edit, where a press on the card cannot also
        // mean the start of a drag.
        if (!d.edit.editing)
            header.child(small_text_button(theme, "block-open-" + block.id, "Open")
                             .tooltip("Open " + block.title + " full size")
                             .on_click(on_click_update(
                                 self, [self, id = block.id](Dashboard& x, ui::Window&) {
                                     open_block_records(x, id, self);
                                 })));
        return card_box(theme, block.id)
            .description(block.title)
            .child(std::move(header))
            .child(Element::div().w_full().h(px(kRecordsHeight)).child(
                Element::view(records->second).w_full().h_full()));
    }
    if (auto control = render_filter_control_block(d, block, theme)) return std::move(*control);
    if (const auto* section = std::get_if<Content::Section>(&block.content.v)) {
        auto band = Element::div()
                        .id("block-" + block.id)
                        .flex_col()
                        .w_full()
                        .gap(rems(0.25))
                        .py(rems(0.5))
                        .child(Element::text(block.title)
                                   .id("section-title-" + block.id)
                                   .font_weight(600)
                                   .text_size(rems(1)));
        // A section without a filter counts as zero conditions, and so does a filter whose tree
        // holds none; in both cases the line about filtering is left out.
        const std::size_t count =
            section->filter ? storage::filter_condition_count(section->filter->root) : 0;
        if (count > 0)
            band.child(Element::text(filtered_conditions_text(count))
                           .id("section-filtered-" + block.id)
                           .text_size(rems(0.75))
                           .text_color(theme.color("muted_text")));
        if (section->description)
            band.child(Element::text(*section->description).text_size(rems(0.875)));
        if (auto form = render_section_filter_form(d, block.id)) band.child(std::move(*form));
        return band;
    }
    if (const auto* text = std::get_if<Content::Text>(&block.content.v))
        return card_box(theme, block.id)
            .child(Element::text(text->text).id("block-text-" + block.id));
    // The remaining case. For content that is not a chart, the pointer is null, so the display
    // stays at its defaults and no query is passed on.
    const auto* chart = std::get_if<Content::Chart>(&block.content.v);
    query::BlockDisplay display;
    std::optional<query::AggregateSpec> spec;
    if (chart) {
        display = chart_display_or_default(block);
        // A chart with no stored display takes the one the explorer would give the same query,
        // replacing the value set on the line above.
        if (!chart->display) display = explorer_chart_display({block.id, block.title, chart->query});
        spec = chart->query;
    }
    // Applied after either display was chosen, so a title set in the display wins and the block's
    // own title is only the fallback.
    if (!display.title) display.title = block.title;
    // No entry means that no result is held for this block; the renderer then gets nullptr in
    // place of a result.
    auto result = d.edit.block_results.find(block.id);
    return render_chart_block(block.id, display,
                              result == d.edit.block_results.end() ? nullptr : &result->second,
                              spec, filter_summary(d, block, theme), theme)
        .w_full();
}

}  // namespace

Element render_dashboard_blocks(Dashboard& d, const query::InterfaceBlock& block,
                                const ui::Theme& theme, const ui::WeakEntity<Dashboard>& self) {
    auto bar = control_bar(d, block, theme, self);
    auto content = card_content(d, block, theme, self);
    return Element::div()
        .id("block-cell-" + block.id)
        .group("block-group-" + block.id)
        .w_full()
        .child(std::move(content))
        // Over the card's top right corner, shown while the pointer is over the card; drawn after
        // the content so that it takes the press.
        .child(Element::div().absolute().top(px(6)).right(px(6)).child(std::move(bar)));
}

// Builds the cells of one row by scanning all placements and keeping those with a matching row
// number. Their order in the row is the order of the placements. The cell of the block being
// dragged becomes a placeholder at the spot where the preview layout puts it.
std::vector<Element> render_grid_row(std::span<const query::FlowSlot> placements,
                                     std::int64_t row,
                                     std::span<const query::InterfaceBlock> blocks,
                                     const std::optional<std::string>& dragged_id, Dashboard& d,
                                     const ui::Theme& theme,
                                     const ui::WeakEntity<Dashboard>& self) {
    std::vector<Element> cells;
    for (const query::FlowSlot& slot : placements) {
        if (slot.row != row) continue;
        // Placements carry only ids, so the block is looked up again. The blocks passed in must be
        // the list the placements were computed from; a slot without its block is skipped and
        // leaves no cell.
        const query::InterfaceBlock* block = find_block(blocks, slot.id);
        if (block == nullptr) continue;
        auto cell = Element::div()
                        .w(ui::percent(static_cast<double>(slot.width) * 100.0 /
                                       static_cast<double>(query::kGridColumns)))
                        .flex_none()
                        .p(px(6));
        const std::string id = block->id;
        // drag.id names the block being dragged and id the block whose cell took the drop. On the
        // placeholder, id is the dragged block's own, so it cannot say where the block goes;
        // drag_target, passed along as well, still holds the pair that the preview was made from.
        auto drop = [self, id](const BlockDrag& drag, ui::Point, ui::EventContext&) {
            (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                drop_dragged_block(x.edit, x.drag_target, drag.id, id);
                c.notify();
            });
        };
        // With no drag the optional is empty, compares unequal to every id, and each block gets
        // its normal card. The placeholder has no move handler, so the pointer resting on it does
        // not pick the dragged block as its own target.
        if (dragged_id == block->id) {
            cell.child(Element::div()
                           .id("block-placeholder-" + id)
                           .flex_row()
                           .items_center()
                           .justify_center()
                           .h(px(128))
                           .border(2, theme.color("accent"))
                           .bg(theme.color("surface"))
                           .rounded(px(8))
                           .child(Element::text(block->title + " drops here")
                                      .text_color(theme.color("muted_text")))
                           .on_drop<BlockDrag>(drop));
        } else {
            auto card = render_dashboard_blocks(d, *block, theme, self);
            if (d.edit.editing) {
                // The cell's box, as last laid out, tells whether a drag's pointer is over it;
                // drawn first, so that the card above it takes every press.
                auto box = std::make_shared<ui::Bounds>();
                cell.child(Element::lazy([box](Element&, const ui::Bounds& b) { *box = b; })
                               .absolute()
                               .inset(px(0)));
                card.cursor(ui::CursorStyle::Grab)
                    .on_drag<BlockDrag>([self, id, title = block->title] {
                        // The drag owns copies of the id and title, so it stays valid across the
                        // redraws that its own moves cause.
                        return std::pair<BlockDrag, ui::AnyView>{
                            BlockDrag{id, title}, ui::make_entity<BlockDragPreview>(title)};
                    })
                    .on_drag_move<BlockDrag>(
                        [self, id, box](const BlockDrag& drag, ui::Point at, ui::EventContext&) {
                            (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                                // Redraws only when the call reports a change. Every card has this
                                // handler, so notifying on each move would lay the page out again
                                // for every pointer step.
                                if (track_block_drag_target(x.drag_target, drag, id, *box, at))
                                    c.notify();
                            });
                        })
                    .on_drop<BlockDrag>(drop);
            }
            cell.child(std::move(card));
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

// Lays the current page out as a scrolling column of row strips. While a drag has a target, the
// same steps run on a moved copy, so the preview uses the real layout rules and the edit state
// stays untouched until the drop.
Element render_dashboard_grid(Dashboard& d, const ui::Theme& theme,
                              const ui::WeakEntity<Dashboard>& self) {
    query::Blocks blocks = query::blocks_in_layout_order(current_page_blocks(d.edit));
    std::optional<std::string> dragged;
    // Requires an edit, so a target left over from one has no effect on the normal view. If the
    // move is refused, both the order and the dragged id stay as they were and the page is drawn
    // without a placeholder.
    if (d.drag_target && d.edit.editing) {
        if (auto preview = query::move_block_onto(blocks, d.drag_target->first,
                                                  d.drag_target->second)) {
            blocks = query::blocks_in_layout_order(*preview);
            dragged = d.drag_target->first;
        }
    }
    const auto placements = query::flow_page_layout(blocks);
    // Rows are numbered from 1, so the largest row number is also the count of strips. Placements
    // in rows 1, 1 and 2 give rows = 2 and two strips, the first with two cells; an empty page
    // gives 0 and the loop below does not run.
    std::int64_t rows = 0;
    for (const auto& slot : placements) rows = std::max(rows, slot.row);
    auto grid = Element::div()
                    .id("interface-blocks")
                    .flex_col()
                    .grow()
                    .min_w(px(0))
                    .min_h(px(0))
                    .overflow_y_scroll();
    // An empty page says how to fill it rather than showing a blank area.
    if (blocks.empty() && d.edit.loaded) {
        auto empty = Element::div()
                         .id("interface-empty-page")
                         .flex_col()
                         .items_center()
                         .gap(px(6))
                         .pt(rems(4))
                         .text_color(theme.color("muted_text"))
                         .child(Element::icon("layout-dashboard").size(px(24)))
                         .child(Element::text("This page has no blocks yet")
                                    .text_color(theme.color("text")));
        if (d.edit.editable)
            empty.child(Element::text("Use Add block to show a chart, a table or text."));
        grid.child(std::move(empty));
    }
    for (std::int64_t row = 1; row <= rows; ++row) {
        auto strip = Element::div()
                         .id(ui::ElementId("interface-grid-row", row))
                         .flex_row()
                         .items(ui::Align::Start)
                         .w_full();
        for (auto& cell : render_grid_row(placements, row, blocks, dragged, d, theme, self))
            strip.child(std::move(cell));
        grid.child(std::move(strip));
    }
    return grid;
}

// Precondition: records_view is set, because its title and explorer are read here without a test.
// open_block_records fills it and close_records_view clears it.
Element render_records_view(Dashboard& d, const ui::Theme& theme,
                            const ui::WeakEntity<Dashboard>& self) {
    // The drill-in only reads: the banner says so and offers the way back (Escape too).
    auto banner =
        Element::div()
            .id("interface-records-banner")
            .flex_row()
            .items_center()
            .gap(px(8))
            .child(Element::icon("eye").size(px(16)).text_color(theme.color("muted_text")))
            .child(
                Element::text("Viewing records from " + d.records_view->first + " \u00b7 read-only")
                    .id("interface-records-title")
                    .grow())
            .child(icon_button(theme, "interface-records-exit", "x", "Exit")
                       .tooltip_action("Exit", "zevadev::CancelInterfaceEdit")
                       .on_click(on_click_update(
                           self, [](Dashboard& x, ui::Window&) { close_records_view(x); })));
    return Element::div()
        .id("interface-records")
        .flex_col()
        .gap(px(8))
        .grow()
        .min_h(px(0))
        .child(std::move(banner))
        .child(Element::div().grow().min_h(px(0)).child(
            Element::view(d.records_view->second).w_full().h_full()));
}

// ---- actions

std::expected<query::FilterSpec, std::string> block_effective_filter(
    const Dashboard& d, const std::string& block_id) {
    if (current_page(d.edit) == nullptr) return std::unexpected(std::string("No page open"));
    // A local copy, so the values chosen on screen can replace the stored control filters below
    // without changing the page or its draft. A control with no chosen value keeps its stored
    // filter.
    query::Blocks blocks = current_page_blocks(d.edit);
    for (auto& block : blocks)
        if (auto* control = std::get_if<Content::FilterControl>(&block.content.v))
            if (auto chosen = d.control_filters.find(block.id); chosen != d.control_filters.end())
                control->filter = chosen->second;
    const query::InterfaceBlock* target = find_block(blocks, block_id);
    if (target == nullptr)
        return std::unexpected(model::StorageError::invalid_value("interface block").display());
    std::optional<query::FilterGroup> merged;
    // Only the page filter can be switched off per block. The section and control filters below
    // apply whatever use_page_filter says.
    if (target->use_page_filter && d.edit.page_filter)
        merged = query::merge_filter_groups(d.edit.page_filter->root, std::nullopt);
    if (target->section_id) {
        const query::InterfaceBlock* holder = find_block(blocks, *target->section_id);
        const auto* section = holder ? std::get_if<Content::Section>(&holder->content.v) : nullptr;
        // A section id that names no block on this page, or a block that is not a section, is an
        // error and not a missing filter, since ignoring it would widen the set of records.
        if (section == nullptr)
            return std::unexpected(model::StorageError::invalid_value("interface section").display());
        if (section->filter) merged = query::merge_filter_groups(merged, section->filter->root);
    }
    // Stays empty for blocks that read no table, such as text. A control bound to such a block
    // then fails the check below.
    std::optional<std::string> table;
    if (const auto* chart = std::get_if<Content::Chart>(&target->content.v))
        table = chart->query.source.table_id;
    else if (const auto* source = std::get_if<Content::Table>(&target->content.v))
        table = source->source.table_id;
    for (const auto& block : blocks) {
        const auto* control = std::get_if<Content::FilterControl>(&block.content.v);
        if (!control) continue;
        for (const auto& binding : control->bindings) {
            if (binding.block_id != target->id) continue;
            // The binding must name the table the block reads now. If a block reads table A and
            // its binding still says B, the whole call fails, because the conditions were written
            // for another table.
            if (!table || binding.table_id != *table)
                return std::unexpected(
                    model::StorageError::invalid_value("interface filter binding").display());
            merged = query::merge_filter_groups(merged, control->filter.root);
        }
    }
    // With no filter reaching the block this is an empty group, which is a success and means no
    // restriction. export_block_csv tests for exactly that case.
    return query::FilterSpec{merged.value_or(query::FilterGroup{})};
}

namespace {

// The block's own records: a table block's source, or a chart's table with its filter.
std::optional<query::TableBlockSource> block_records_source(const query::InterfaceBlock& block) {
    if (const auto* chart = std::get_if<Content::Chart>(&block.content.v)) {
        query::TableBlockSource source;
        source.table_id = chart->query.source.table_id;
        if (chart->query.filter) source.filter = chart->query.filter;
        return source;
    }
    if (const auto* table = std::get_if<Content::Table>(&block.content.v)) return table->source;
    return std::nullopt;
}

// Returns a copy, so callers can go on to change the dashboard's state without holding a reference
// into the page's block list.
std::optional<query::InterfaceBlock> page_block(const Dashboard& d, const std::string& id) {
    for (auto& block : current_page_blocks(d.edit))
        if (block.id == id) return block;
    return std::nullopt;
}

// A layout command in the dashboard's mode; a changed draft is computed and its record lists
// made, a direct edit is saved at once and the page shown again.
void run_layout_command(Dashboard& d, const LayoutCommand& command,
                        const ui::WeakEntity<Dashboard>& self) {
    // The outcome says which path was taken. With neither flag nor save set, nothing is rebuilt or
    // stored.
    auto outcome = apply_block_layout_edit(d.edit, command);
    if (outcome.draft_changed) d.rebuild_page_views(self);
    if (outcome.save)
        start_interface_save(d, std::move(*outcome.save),
                             AfterSave::select_page(std::move(outcome.page_id)), self);
}

// Moves a block to another page, in the draft while editing or else in a copy that is saved at
// once. Both paths end on the page the block came from, not on the target. Nothing happens when
// the interface is not editable or a save is running.
void move_to_page(Dashboard& d, const std::string& block_id, const std::string& target,
                  const ui::WeakEntity<Dashboard>& self) {
    auto& e = d.edit;
    if (!e.editable || e.saving) return;
    const query::InterfacePage* page = current_page(e);
    if (page == nullptr) return;
    // Copied because the page pointer refers into the edit state, which the steps below change.
    const std::string page_id = page->id;
    if (e.editing) {
        if (!e.working_copy) return;
        // Comes before the move, so that the working copy being changed already holds the current
        // page's pending edits.
        flush_current_page_edits(e);
        if (auto moved = query::move_block_to_page(*e.working_copy, page_id, block_id, target);
            !moved) {
            e.notice = moved.error().display();
            return;
        }
        e.notice.reset();
        // Selects the same page again, so that what is shown is taken afresh from the changed
        // working copy, now without the block.
        d.select_page(page_id, self);
        return;
    }
    if (!e.loaded) return;
    // The move is tried on a copy. If it fails, the loaded interface is unchanged and only the
    // notice is set.
    query::Interface copy = *e.loaded;
    if (auto moved = query::move_block_to_page(copy, page_id, block_id, target); !moved) {
        e.notice = moved.error().display();
        return;
    }
    // Set before the save starts, so that a second move is turned away by the check at the top
    // while this one is under way.
    e.saving = true;
    start_interface_save(d, std::move(copy), AfterSave::select_page(page_id), self);
}

// A made id for a new block, or the notice of a failing random source.
std::optional<std::string> new_block_id(Dashboard& d) {
    auto id = query::new_interface_entity_id("block");
    if (!id) {
        d.edit.notice = id.error().display();
        return std::nullopt;
    }
    return std::move(*id);
}

}  // namespace

// The single entry point for card menu items. It closes the menu first and then runs one action;
// those that fail report through the edit notice. Layout items become a LayoutCommand and share
// run_layout_command, so they behave alike in a draft and in a direct edit.
void run_block_menu_pick(Dashboard& d, const BlockMenuPick& pick, ui::Window& window,
                         const ui::WeakEntity<Dashboard>& self) {
    d.open_menu.reset();
    using A = BlockMenuAction;
    using C = LayoutCommand;
    const std::string& id = pick.block_id;
    switch (pick.action) {
        case A::Refresh: refresh_block(d, id, self); return;
        case A::ViewRecords: open_block_records(d, id, self); return;
        case A::ExportCsv: export_block_csv(d, id, window); return;
        case A::Edit: edit_block(d, id, self); return;
        case A::Duplicate:
            // The id is made before the command, so if none can be had the layout is left alone
            // and only the notice changes.
            if (auto made = new_block_id(d)) run_layout_command(d, {C::Duplicate{id, *made}}, self);
            return;
        case A::MoveToPage:
            if (pick.other_id) move_to_page(d, id, *pick.other_id, self);
            return;
        case A::RowUp:
            run_layout_command(d, {C::MoveRow{id, query::RowDirection::Up}}, self);
            return;
        case A::RowDown:
            run_layout_command(d, {C::MoveRow{id, query::RowDirection::Down}}, self);
            return;
        case A::ToggleNewRow: run_layout_command(d, {C::ToggleNewRow{id}}, self); return;
        case A::MoveToSection:
            // other_id is passed on even when empty, unlike for MoveToPage, where a pick without a
            // target does nothing.
            run_layout_command(d, {C::MoveToSection{id, pick.other_id}}, self);
            return;
        case A::Delete: run_layout_command(d, {C::DeleteBlock{id}}, self); return;
        case A::DeleteSection: run_layout_command(d, {C::DeleteSection{id}}, self); return;
        case A::RenameSection:
            // Only opens the rename here. The command runs later, when the callback delivers the
            // title, and so needs its own update and notify.
            open_section_rename(d.edit, id, window,
                                [self](const std::string& section, std::string title) {
                                    (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                                        run_layout_command(
                                            x, {C::RenameSection{section, std::move(title)}}, self);
                                        c.notify();
                                    });
                                });
            return;
    }
}

// Opens the block's records in the full-size, read-only view. Every check that can fail comes
// before the current view is touched, so a failed attempt leaves an already open view as it was.
void open_block_records(Dashboard& d, const std::string& block_id,
                        const ui::WeakEntity<Dashboard>& self) {
    (void)self;
    auto block = page_block(d, block_id);
    if (!block) return;
    auto source = block_records_source(*block);
    if (!source) return;
    source->page_size = kRecordsPageSize;
    auto reaching = block_effective_filter(d, block_id);
    if (!reaching) {
        d.edit.notice = std::move(reaching.error());
        return;
    }
    auto made = d.make_block_explorer(*source, std::move(*reaching));
    // An explorer being replaced may still be loading; its loads are cancelled before the pair is
    // overwritten.
    if (d.records_view) d.records_view->second.update([](Explorer& e, auto&) { e.cancel_loads(); });
    d.records_view = std::pair{block->title, std::move(made)};
    // This flag mirrors records_view for code that sees only the edit state. The two must change
    // together, here and in close_records_view.
    d.edit.records_view_open = true;
}

// May be called with no view open: the cancel is skipped and the resets change nothing.
void close_records_view(Dashboard& d) {
    if (d.records_view) d.records_view->second.update([](Explorer& e, auto&) { e.cancel_loads(); });
    d.records_view.reset();
    d.edit.records_view_open = false;
}

void refresh_block(Dashboard& d, const std::string& block_id,
                   const ui::WeakEntity<Dashboard>& self) {
    auto block = page_block(d, block_id);
    if (!block) return;
    // A table card has two parts to bring up to date: the block's computed state here and, if it
    // has one, the explorer holding its rows below.
    d.recompute_block(*block, self);
    if (auto records = d.table_blocks.find(block_id); records != d.table_blocks.end())
        records->second.update([&](Explorer& e, ui::EntityContext& c) {
            e.refresh(records->second.downgrade());
            c.notify();
        });
}

void export_block_csv(Dashboard& d, const std::string& block_id, ui::Window& window) {
    auto block = page_block(d, block_id);
    if (!block) return;
    auto reaching = block_effective_filter(d, block_id);
    if (!reaching) {
        d.edit.notice = std::move(reaching.error());
        return;
    }
    // Left unset when nothing reaches the block, so the export carries either a real restriction
    // or none, and not an empty filter. A root counts as empty only with no conditions and no
    // nested groups, since a group alone can hold conditions.
    std::optional<query::FilterSpec> extra;
    if (!reaching->root.conditions.empty() || !reaching->root.groups.empty())
        extra = std::move(*reaching);
    desktop_runtime::ExportRequest request;
    request.format = storage::ExportFormat::csv;
    if (const auto* chart = std::get_if<Content::Chart>(&block->content.v)) {
        request.table_id = chart->query.source.table_id;
        request.scope = storage::ExportChart{chart->query, std::move(extra)};
    } else if (const auto* table = std::get_if<Content::Table>(&block->content.v)) {
        request.table_id = table->source.table_id;
        request.scope = storage::ExportTableBlock{table->source, std::move(extra)};
    } else {
        return;
    }
    (void)d.shell.update([&](Shell& s, ui::EntityContext& c) {
        start_block_export(s, std::move(request), window);
        c.notify();
    });
}

void edit_block(Dashboard& d, const std::string& block_id, const ui::WeakEntity<Dashboard>& self) {
    if (!d.edit.editing) begin_dashboard_edit(d);
    // Starting the edit can be refused, so the mode is tested again; the block editor must not
    // open outside an edit.
    if (!d.edit.editing) return;
    edit_block_in_editor(d, block_id, self);
}

// Recomputes the page's blocks and then refreshes every record list held for its table cards. An
// open full-size records view is not refreshed here, as it lives in records_view and not in
// table_blocks.
void refresh_dashboard(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    d.recompute_page(self);
    for (auto& [id, records] : d.table_blocks)
        records.update([&](Explorer& e, ui::EntityContext& c) {
            e.refresh(records.downgrade());
            c.notify();
        });
}

}  // namespace zevadev::app
