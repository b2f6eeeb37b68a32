#pragma once

// The dashboard toolbar's "Add block" menu and the new section it can add. A chart, table, text
// or filter-control entry asks the dashboard to open the block editor on a new block of that
// kind; "Section" asks it to add a section to the page on screen.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/query/interface.hpp"
#include "zevadev/query/interface_grid.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

enum class NewBlockKind : std::uint8_t { Chart, Table, Text, FilterControl };

struct AddBlockPick {
    std::optional<NewBlockKind> kind;          // none: a new section
    std::optional<query::ChartKind> chart_kind;  // for a chart
    friend bool operator==(const AddBlockPick&, const AddBlockPick&) = default;
};

// Runs a pick inside an update of the dashboard; nothing once it is gone.
using AddBlockDispatch = std::function<void(const AddBlockPick&, ui::Window&)>;

std::vector<ui::MenuEntry> render_add_block_menu(AddBlockDispatch dashboard);

// The page's blocks with a "New section" (id `new_id`, no filter, no layout) after every other
// section and its blocks, in display order with positions 0, 1, 2, ...
query::Blocks append_section_block(const query::Blocks& blocks, std::string new_id);

}  // namespace zevadev::app
