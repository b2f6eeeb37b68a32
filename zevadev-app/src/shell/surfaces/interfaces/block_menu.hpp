#pragma once

// A block card's actions menu. The card builds a target from the definition on each draw; each
// opening builds the entries from the target alone, and a pick hands the dashboard the action
// with the block's id (and the page or section chosen in a submenu). The dashboard reads its own
// state again when the action runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/query/interface.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

enum class BlockMenuAction : std::uint8_t {
    Refresh,
    ViewRecords,
    ExportCsv,
    Edit,
    Duplicate,
    MoveToPage,     // with the page id
    RowUp,
    RowDown,
    ToggleNewRow,
    MoveToSection,  // with the section id, none for "No section"
    Delete,
    RenameSection,
    DeleteSection,
};

struct BlockMenuPick {
    BlockMenuAction action = BlockMenuAction::Refresh;
    std::string block_id;
    std::optional<std::string> other_id;  // the page or section of a submenu item
    friend bool operator==(const BlockMenuPick&, const BlockMenuPick&) = default;
};

// Runs a pick inside an update of the dashboard; holds only a weak handle, so a pick after the
// dashboard went does nothing.
using BlockMenuDispatch = std::function<void(const BlockMenuPick&, ui::Window&)>;

struct BlockMenuTarget {
    std::string id;
    std::vector<std::pair<std::string, std::string>> pages;  // (id, name) it may move to
    // (id, title) of the sections it may move to; no id is "No section".
    std::vector<std::pair<std::optional<std::string>, std::string>> sections;
    BlockMenuDispatch dashboard;
    bool is_section = false;
    bool editable = false;
    bool has_records = false;  // a chart or table block without a load problem
    bool new_row = false;
};

// The target of `block` on the page on screen: `shown` is the definition in effect (editing
// copy, else loaded; null when none), `page_blocks` the current page's blocks in position order.
BlockMenuTarget block_menu_target(const query::InterfaceBlock& block,
                                  const query::Interface* shown,
                                  const std::optional<std::string>& current_page_id,
                                  std::span<const query::InterfaceBlock> page_blocks,
                                  bool editable, bool has_problem, BlockMenuDispatch dashboard);

std::vector<ui::MenuEntry> render_block_menu(const BlockMenuTarget& target);

}  // namespace zevadev::app
