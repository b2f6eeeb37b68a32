#pragma once

// The dashboard page as a twelve-column grid: rows of cells, each holding one block's card with
// its control bar (menu, and in edit mode the drag handle and the width buttons), and the
// actions the cards start: the block menu's picks, the records view over the page, a block's
// refresh, export and edit.
//
// Element ids: "interface-grid-row-<n>", "block-cell-<id>" (hover group "block-group-<id>"),
// "block-<id>", "block-title-<id>", "block-open-<id>", "block-text-<id>", "section-title-<id>",
// "section-filtered-<id>", "interface-control-<id>", "block-placeholder-<id>", "block-menu-<id>"
// (its menu "block-menu-<id>-menu"), "block-grip-<id>", "block-drag-<id>",
// "block-narrower-<id>", "block-wider-<id>", "interface-records" with its banner
// "interface-records-banner", "interface-records-title" and "interface-records-exit".

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/block_menu.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/query/interface_layout.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Dashboard;

// The cells of grid row `row` (1-based), in placement order: `placements` are the whole page's,
// `blocks` the page's blocks in display order; the block `dragged_id` names (while a drag hovers
// another card) gets the drop placeholder in place of its card.
std::vector<ui::Element> render_grid_row(std::span<const query::FlowSlot> placements,
                                         std::int64_t row,
                                         std::span<const query::InterfaceBlock> blocks,
                                         const std::optional<std::string>& dragged_id,
                                         Dashboard& d, const ui::Theme& theme,
                                         const ui::WeakEntity<Dashboard>& self);

// One block's card with its control bar.
ui::Element render_dashboard_blocks(Dashboard& d, const query::InterfaceBlock& block,
                                    const ui::Theme& theme, const ui::WeakEntity<Dashboard>& self);

// The whole page: its blocks in display order (in the drag's preview order while a drag hovers
// a card), packed into rows.
ui::Element render_dashboard_grid(Dashboard& d, const ui::Theme& theme,
                                  const ui::WeakEntity<Dashboard>& self);

// The records view drawn in place of the page.
ui::Element render_records_view(Dashboard& d, const ui::Theme& theme,
                                const ui::WeakEntity<Dashboard>& self);

// Runs a pick of a block's menu on the page on screen.
void run_block_menu_pick(Dashboard& d, const BlockMenuPick& pick, ui::Window& window,
                         const ui::WeakEntity<Dashboard>& self);

// The records behind a chart or table block, with the filters that reach it, 200 to a page, in
// place of the page; a block no longer on the page or of another kind does nothing.
void open_block_records(Dashboard& d, const std::string& block_id,
                        const ui::WeakEntity<Dashboard>& self);
void close_records_view(Dashboard& d);

// Drops the block's result and computes it again; a table block's rows are read again.
void refresh_block(Dashboard& d, const std::string& block_id,
                   const ui::WeakEntity<Dashboard>& self);
// A chart's aggregate or a table block's records, with the filters that reach it, as CSV
// through the shell's export.
void export_block_csv(Dashboard& d, const std::string& block_id, ui::Window& window);
// Enters edit mode when needed and opens the block in the block editor.
void edit_block(Dashboard& d, const std::string& block_id, const ui::WeakEntity<Dashboard>& self);
// Every block of the page computed again and every record list read again.
void refresh_dashboard(Dashboard& d, const ui::WeakEntity<Dashboard>& self);

// The filter the page on screen puts on a block, on top of its own: the page filter (unless the
// block ignores it), its section's filter and the current filter of every control bound to it,
// all joined with "and"; the empty filter when none has a condition. "No page open", or "invalid
// interface block" / "interface section" / "interface filter binding" for a block not on the
// page, a section that is not one, a binding made for another table.
std::expected<query::FilterSpec, std::string> block_effective_filter(const Dashboard& d,
                                                                     const std::string& block_id);

}  // namespace zevadev::app
