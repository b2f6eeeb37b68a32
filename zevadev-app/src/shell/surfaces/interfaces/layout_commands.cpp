/*
 * Turns one layout command into new blocks for the page on screen, in either dashboard mode. Both
 * modes share one grid step, which answers with new blocks, with nothing to change, or with an
 * error text. Edit mode stores the blocks as the layout draft and ignores "nothing to change";
 * direct mode puts them into a copy of the loaded interface and reports "nothing to change" as an
 * error. The outcome tells the view what to redraw, recompute or save.
 */
#include "shell/surfaces/interfaces/layout_commands.hpp"

#include <algorithm>

#include "shell/surfaces/interfaces/add_block_menu.hpp"
#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/interface_edit.hpp"
#include "zevadev/query/interface_layout.hpp"

namespace zevadev::app {

namespace {

std::string invalid_text(const char* label) {
    return model::StorageError::invalid_value(label).display();
}

// The grid step of a command that the grid operations answer (every one but the delete).
std::expected<std::optional<query::Blocks>, std::string> grid_step(const query::Blocks& blocks,
                                                                   const LayoutCommand& command) {
    using Out = std::expected<std::optional<query::Blocks>, std::string>;
    // The final branch takes whatever the earlier ones do not name, which today is the section
    // rename. A new command type needs its own branch before it.
    return std::visit(
        [&](const auto& c) -> Out {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, LayoutCommand::DeleteSection>) {
                return query::dissolve_section(blocks, c.section_id);
            } else if constexpr (std::is_same_v<C, LayoutCommand::Duplicate>) {
                return query::duplicate_block_after(blocks, c.block_id, c.new_id);
            } else if constexpr (std::is_same_v<C, LayoutCommand::MoveRow>) {
                // The row move has an error type of its own, so it is converted to the shared
                // result by hand.
                auto moved = query::move_block_row(blocks, c.block_id, c.direction);
                if (!moved) return std::unexpected(moved.error().text());
                return std::optional<query::Blocks>(std::move(*moved));
            } else if constexpr (std::is_same_v<C, LayoutCommand::ToggleNewRow>) {
                // "Join row above" only for a block whose layout asks for a new row.
                auto it = std::find_if(blocks.begin(), blocks.end(),
                                       [&](const auto& b) { return b.id == c.block_id; });
                // An unknown id or a block without a layout counts as not joining, so the call
                // then asks for a new row.
                const bool joins = it != blocks.end() && it->layout && it->layout->new_row;
                return query::set_block_new_row(blocks, c.block_id, !joins);
            } else if constexpr (std::is_same_v<C, LayoutCommand::MoveToSection>) {
                return query::set_block_section(blocks, c.block_id, c.section_id);
            } else if constexpr (std::is_same_v<C, LayoutCommand::DeleteBlock>) {
                auto kept = blocks;
                const auto gone = std::erase_if(kept, [&](const auto& b) { return b.id == c.block_id; });
                if (gone == 0) return std::optional<query::Blocks>();
                // Blocks are put in layout order before they are numbered, so the positions follow
                // that order and have no gap: two blocks left of three get 0 and 1, whatever they
                // held before.
                kept = query::blocks_in_layout_order(kept);
                for (std::size_t i = 0; i < kept.size(); ++i)
                    kept[i].position = static_cast<std::int64_t>(i);
                return std::optional<query::Blocks>(std::move(kept));
            } else if constexpr (std::is_same_v<C, LayoutCommand::AppendSection>) {
                return std::optional<query::Blocks>(append_section_block(blocks, c.new_id));
            } else {
                // The blocks are copied because the input is the caller's. A title equal to the
                // old one still counts as a change.
                auto renamed = blocks;
                for (auto& b : renamed)
                    if (b.id == c.section_id) {
                        b.title = c.title;
                        return std::optional<query::Blocks>(std::move(renamed));
                    }
                return std::optional<query::Blocks>();
            }
        },
        command.v);
}

}  // namespace

const query::InterfacePage* current_interface_page(
    const query::Interface& iface, const std::optional<std::string>& current_page_id) {
    if (iface.pages.empty()) return nullptr;
    // An id that no longer matches a page falls through to the first page. The result points into
    // `iface` and lives no longer than its page list.
    if (current_page_id)
        for (const auto& page : iface.pages)
            if (page.id == *current_page_id) return &page;
    return &iface.pages.front();
}

std::expected<std::optional<query::Blocks>, std::string> draft_layout_edit(
    const query::Blocks& page_blocks, const LayoutCommand& command) {
    return grid_step(page_blocks, command);
}

std::expected<query::Interface, std::string> direct_layout_edit(const query::Interface& loaded,
                                                                const std::string& page_id,
                                                                const LayoutCommand& command) {
    // All changes go into this copy, so a failed command leaves the loaded interface as it was.
    query::Interface copy = loaded;
    auto page = std::find_if(copy.pages.begin(), copy.pages.end(),
                             [&](const auto& p) { return p.id == page_id; });
    if (page == copy.pages.end()) return std::unexpected(invalid_text("interface page"));
    // The delete is taken out here, so in direct mode the grid step's own delete branch is not
    // reached.
    if (const auto* remove = std::get_if<LayoutCommand::DeleteBlock>(&command.v)) {
        // The interface edit refuses a block a filter control targets and detaches its section.
        auto removed = query::apply_block_change(copy, page->id,
                                                 {query::BlockChange::Remove{remove->block_id}});
        if (!removed) return std::unexpected(removed.error().display());
        return copy;
    }
    auto step = grid_step(page->blocks, command);
    if (!step) return std::unexpected(std::move(step.error()));
    if (!*step) return std::unexpected(invalid_text("interface block"));
    page->blocks = std::move(**step);
    return copy;
}

LayoutEditOutcome apply_block_layout_edit(DashboardEdit& d, const LayoutCommand& command) {
    LayoutEditOutcome out;
    if (d.editing) {
        auto step = draft_layout_edit(current_page_blocks(d), command);
        if (!step) {
            d.notice = std::move(step.error());
            out.notified = true;
        } else if (*step) {
            // With nothing to change neither branch runs, and the outcome keeps its defaults: no
            // redraw and no recompute.
            d.layout_draft = std::move(**step);
            out.draft_changed = out.notified = true;
        }
        return out;
    }
    if (!d.editable || d.saving || !d.loaded) return out;
    const query::InterfacePage* page = current_page(d);
    if (!page) return out;
    auto edited = direct_layout_edit(*d.loaded, page->id, command);
    out.notified = true;
    if (!edited) {
        d.notice = std::move(edited.error());
        return out;
    }
    // The page id is copied into the outcome, as `page` is only a pointer to a page the
    // dashboard's state holds.
    out.page_id = page->id;
    out.save = std::move(*edited);
    // Set before the save starts, so a second command outside edit mode stops at the check above.
    // `start_interface_save` clears it again when it cannot start.
    d.saving = true;
    return out;
}

LayoutEditOutcome add_section_block(DashboardEdit& d, std::string new_id) {
    // When edit mode does not begin, `editing` stays false and the section goes through direct
    // mode, as a save of its own.
    if (!d.editing) begin_dashboard_edit(d);
    return apply_block_layout_edit(d, {LayoutCommand::AppendSection{std::move(new_id)}});
}

}  // namespace zevadev::app
