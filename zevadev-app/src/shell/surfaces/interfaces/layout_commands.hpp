#pragma once

// The block menu's layout commands on the page on screen, in the dashboard's two modes: in edit
// mode a command changes the layout draft only; otherwise it changes a copy of the loaded
// interface, which the dashboard then saves at once under the revision it loaded. The grid
// arithmetic is the interface grid's; here each command picks its operation and its failure text.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "zevadev/query/interface.hpp"
#include "zevadev/query/interface_grid.hpp"

namespace zevadev::app {

struct LayoutCommand {
    struct DeleteSection {
        std::string section_id;
    };
    struct Duplicate {
        std::string block_id;
        std::string new_id;  // made before the mode is chosen
    };
    struct MoveRow {
        std::string block_id;
        query::RowDirection direction = query::RowDirection::Up;
    };
    struct ToggleNewRow {
        std::string block_id;
    };
    struct MoveToSection {
        std::string block_id;
        std::optional<std::string> section_id;  // none: out of every section
    };
    struct DeleteBlock {
        std::string block_id;
    };
    struct RenameSection {
        std::string section_id;
        std::string title;  // already trimmed; any text, the empty one included
    };
    struct AppendSection {
        std::string new_id;  // made before the mode is chosen
    };
    std::variant<DeleteSection, Duplicate, MoveRow, ToggleNewRow, MoveToSection, DeleteBlock,
                 RenameSection, AppendSection>
        v;
};

// Edit mode: the new draft; none when there is nothing to change (no message); or the notice
// text of a refused row move. A deleted block leaves a filter control bound to it as it is.
std::expected<std::optional<query::Blocks>, std::string> draft_layout_edit(
    const query::Blocks& page_blocks, const LayoutCommand& command);

// Direct mode: the edited copy of `loaded`, whose page `page_id` (the page on screen) the command
// changed; or the notice text ("invalid interface page" when the copy has no such page,
// "invalid interface block" when there is nothing to change, a refused row move, "invalid
// interface filter binding" for a bound block's delete).
std::expected<query::Interface, std::string> direct_layout_edit(const query::Interface& loaded,
                                                                const std::string& page_id,
                                                                const LayoutCommand& command);

// The page a dashboard shows: `current_page_id`'s, else the first; null without pages.
const query::InterfacePage* current_interface_page(
    const query::Interface& iface, const std::optional<std::string>& current_page_id);

struct DashboardEdit;

// What a layout command left for the dashboard view to do.
struct LayoutEditOutcome {
    bool draft_changed = false;  // recompute the new blocks and rebuild the page's inputs
    // The edited interface to save at once, `saving` already set; the page to keep on screen.
    std::optional<query::Interface> save;
    std::string page_id;
    bool notified = false;  // the state changed (draft or notice): redraw
};

// Runs a command in the dashboard's mode: edit mode changes the draft; otherwise, when the
// interface is editable and no save runs, it edits a copy of `loaded` and sets `saving`. A
// failure replaces the notice. Nothing at all while a save runs outside edit mode.
LayoutEditOutcome apply_block_layout_edit(DashboardEdit& d, const LayoutCommand& command);

// "Section" of the add-block menu: edit mode begins when the dashboard allows it, then the
// section is appended in the mode that results.
LayoutEditOutcome add_section_block(DashboardEdit& d, std::string new_id);

}  // namespace zevadev::app
