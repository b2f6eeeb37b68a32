/*
 * Decides what a block card's actions menu offers and builds its entries in two steps.
 * block_menu_target reads the block, the interface and the page's other blocks once and copies
 * what the menu needs into a plain target; render_block_menu then works from that target alone.
 * Each entry's callback owns its copy of the dispatch function and the pick, so it needs neither
 * the target nor the definition once built.
 */
#include "shell/surfaces/interfaces/block_menu.hpp"

#include <variant>

#include "shell/surfaces/interfaces/layout_commands.hpp"

namespace zevadev::app {

namespace {

using Content = query::InterfaceBlockContent;

bool is_section_block(const query::InterfaceBlock& b) {
    return std::holds_alternative<Content::Section>(b.content.v);
}

}  // namespace

BlockMenuTarget block_menu_target(const query::InterfaceBlock& block,
                                  const query::Interface* shown,
                                  const std::optional<std::string>& current_page_id,
                                  std::span<const query::InterfaceBlock> page_blocks,
                                  bool editable, bool has_problem, BlockMenuDispatch dashboard) {
    BlockMenuTarget target;
    target.id = block.id;
    target.dashboard = std::move(dashboard);
    target.is_section = is_section_block(block);
    target.editable = editable;
    const bool has_query = std::holds_alternative<Content::Chart>(block.content.v) ||
                           std::holds_alternative<Content::Table>(block.content.v);
    target.has_records = has_query && !has_problem;
    target.new_row = block.layout && block.layout->new_row;
    // Without a definition `pages` stays empty, and render_block_menu then leaves out the "Move to
    // page" submenu.
    if (shown) {
        // The current page is told apart by address below, so this pointer has to point into
        // `shown->pages`. If it is null, every dashboard page is offered.
        const query::InterfacePage* current = current_interface_page(*shown, current_page_id);
        for (const auto& page : shown->pages)
            if (&page != current && page.page_type == query::InterfacePageType::Dashboard)
                target.pages.emplace_back(page.id, page.name);
    }
    // A section gets no section targets, so sections are not nested through this menu. For a block
    // in section A on a page with sections A and B, the list is B, then "No section"; a block
    // outside any section gets A and B without "No section".
    if (!target.is_section) {
        for (const auto& other : page_blocks)
            if (is_section_block(other) && other.id != block.section_id)
                target.sections.emplace_back(other.id, other.title);
        if (block.section_id) target.sections.emplace_back(std::nullopt, "No section");
    }
    return target;
}

// Entry order here is the order on screen. A section takes its own short branch; other blocks get
// the read-only entries first, then the editing ones behind a single early return.
std::vector<ui::MenuEntry> render_block_menu(const BlockMenuTarget& target) {
    std::vector<ui::MenuEntry> menu;
    auto pick = [&](BlockMenuAction action, std::optional<std::string> other = std::nullopt) {
        // Dispatch and pick are captured by value because the callback runs after this function,
        // its lambdas and perhaps the target are gone.
        return [dispatch = target.dashboard, p = BlockMenuPick{action, target.id, std::move(other)}](
                   ui::Window& w) {
            // An empty std::function would throw when called, so a target without a dispatch gives
            // entries that do nothing.
            if (dispatch) dispatch(p, w);
        };
    };
    auto item = [&](std::string id, std::string caption, std::string icon, BlockMenuAction action,
                    std::optional<std::string> other = std::nullopt) {
        ui::MenuEntry e;
        e.id = std::move(id);
        e.caption = std::move(caption);
        e.icon = std::move(icon);
        e.on_select = pick(action, std::move(other));
        return e;
    };
    auto plain = [&](std::string_view word, std::string caption, std::string icon,
                     BlockMenuAction action) {
        return item("block-" + std::string(word) + "-" + target.id, std::move(caption),
                    std::move(icon), action);
    };

    if (target.is_section) {
        // A section has no read-only actions, so the menu is empty here and callers must cope with
        // that.
        if (!target.editable) return menu;
        menu.push_back(item("section-rename-" + target.id, "Rename", "pencil",
                            BlockMenuAction::RenameSection));
        ui::append_separator(menu);
        menu.push_back(item("section-delete-" + target.id, "Delete section", "trash",
                            BlockMenuAction::DeleteSection));
        return menu;
    }

    menu.push_back(plain("refresh", "Refresh", "rotate-cw", BlockMenuAction::Refresh));
    if (target.has_records) {
        menu.push_back(plain("records", "View records", "eye", BlockMenuAction::ViewRecords));
        menu.push_back(plain("export", "Export CSV", "download", BlockMenuAction::ExportCsv));
    }
    // Entries added below this line change the definition; anything that must work for viewers
    // belongs above it.
    if (!target.editable) return menu;
    menu.push_back(plain("edit", "Edit", "pencil", BlockMenuAction::Edit));
    menu.push_back(plain("duplicate", "Duplicate", "copy", BlockMenuAction::Duplicate));
    if (!target.pages.empty()) {
        ui::MenuEntry move;
        move.id = "block-move-" + target.id;
        move.caption = "Move to page";
        for (const auto& [page_id, name] : target.pages)
            move.submenu.push_back(item("block-move-" + target.id + "-" + page_id, name, "",
                                        BlockMenuAction::MoveToPage, page_id));
        menu.push_back(std::move(move));
    }
    menu.push_back(plain("row-up", "Move to row above", "arrow-up", BlockMenuAction::RowUp));
    menu.push_back(plain("row-down", "Move to row below", "arrow-down", BlockMenuAction::RowDown));
    // Both captions send the same action; `new_row` only selects the wording.
    menu.push_back(plain("new-row", target.new_row ? "Join row above" : "Start new row", "rows-2",
                         BlockMenuAction::ToggleNewRow));
    // An absent section id becomes "none" in the entry id only. The pick still carries no id,
    // which is how "No section" reaches the dashboard.
    if (!target.sections.empty()) {
        ui::MenuEntry move;
        move.id = "block-section-" + target.id;
        move.caption = "Move to section";
        for (const auto& [section_id, title] : target.sections)
            move.submenu.push_back(item("block-section-" + target.id + "-" +
                                            section_id.value_or("none"),
                                        title, "", BlockMenuAction::MoveToSection, section_id));
        menu.push_back(std::move(move));
    }
    ui::append_separator(menu);
    menu.push_back(plain("remove", "Delete", "trash", BlockMenuAction::Delete));
    return menu;
}

}  // namespace zevadev::app
