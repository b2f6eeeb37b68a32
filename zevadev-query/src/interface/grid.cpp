/*
 * Computes new block lists for moves, resizing, duplication and section changes on a page, leaving
 * the input list untouched. Edits that depend on order or rows call prepare, so that index and
 * position agree, then change the list and pass it to finish. Slots are read before blocks are
 * moved and keep the old indexes, so a slot must be looked up with the index its block had then.
 * finish trusts the vector order, which is why edits that change a section restore layout order
 * first.
 */
#include "zevadev/query/interface_grid.hpp"

#include <algorithm>

#include "zevadev/query/interface_layout.hpp"

namespace zevadev::query {
namespace {

using Kind = InterfaceBlockContent::Kind;

bool is_section(const InterfaceBlock& b) { return b.content.kind() == Kind::Section; }

// Layout order with positions renumbered from 0.
Blocks prepare(const Blocks& blocks) {
    Blocks out = blocks_in_layout_order(blocks);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].position = static_cast<std::int64_t>(i);
    return out;
}

Blocks finish(Blocks blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i].position = static_cast<std::int64_t>(i);
    return reflow_page_layout(blocks);
}

std::optional<std::size_t> index_of(const Blocks& blocks, std::string_view id) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].id == id) return i;
    return std::nullopt;
}

// Fixes the block at the place and size of the slot. Layout columns are one higher than slot
// columns, so column 0 is stored as 1.
void pin(InterfaceBlock& b, const FlowSlot& slot, bool new_row) {
    b.layout = BlockLayout{slot.column + 1, slot.row, slot.width, slot.height, new_row};
}

// The section a block belongs to, or empty for a loose block (and for a section itself).
std::string_view scope_of(const Blocks& blocks, const InterfaceBlock& b) {
    // A section_id that matches no section on the page counts as loose too. The returned view
    // points into blocks and goes stale when that list changes.
    if (!b.section_id) return {};
    for (const auto& s : blocks)
        if (s.id == *b.section_id && is_section(s)) return s.id;
    return {};
}

// The slot indexes of row r when every block in it is a non-section block of `scope`.
std::vector<std::size_t> row_in_scope(const Blocks& blocks, const std::vector<FlowSlot>& slots,
                                      std::int64_t r, std::string_view scope) {
    // One foreign block empties the whole result, and so does a row that does not exist, such as
    // -1 above row 0; callers treat both alike.
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (slots[k].row != r) continue;
        if (is_section(blocks[k]) || scope_of(blocks, blocks[k]) != scope) return {};
        out.push_back(k);
    }
    return out;
}

}  // namespace

std::string GridRefusal::text() const {
    switch (kind) {
    case Kind::BlockGone: return "That block is no longer on this page";
    case Kind::AtMinimumWidth: return title + " is as narrow as it can be";
    case Kind::AtFullWidth: return title + " already spans the page";
    case Kind::NoRoomAbove: return "No room for " + title + " in the row above";
    case Kind::AlreadyTopRow: return title + " is already in the top row";
    case Kind::AlreadyOnOwnRow: return title + " is already on its own row";
    }
    return {};
}

// The moved block takes the target's old index, so the side depends on the direction: in A B C D,
// A onto C gives B C A D, and D onto B gives A D B C.
std::optional<Blocks> move_block_onto(const Blocks& blocks, std::string_view moved_id,
                                      std::string_view target_id) {
    Blocks list = prepare(blocks);
    const auto i = index_of(list, moved_id);
    const auto j = index_of(list, target_id);
    if (!i || !j || *i == *j) return std::nullopt;
    InterfaceBlock moved = std::move(list[*i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*i));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(*j), std::move(moved));
    return finish(std::move(list));
}

std::optional<Blocks> set_block_new_row(const Blocks& blocks, std::string_view block_id,
                                        bool new_row) {
    Blocks list = prepare(blocks);
    const auto slots = flow_page_layout(list);
    const auto i = index_of(list, block_id);
    if (!i) return std::nullopt;
    pin(list[*i], slots[*i], new_row);
    return finish(std::move(list));
}

// Up joins the end of the row above if the widths allow it; Down joins the front of the next row
// or, without one, opens a row of its own. Rows of another scope count as absent, so a block
// cannot leave its section this way.
std::expected<Blocks, GridRefusal> move_block_row(const Blocks& blocks, std::string_view block_id,
                                                  RowDirection direction) {
    Blocks list = prepare(blocks);
    const auto slots = flow_page_layout(list);
    const auto found = index_of(list, block_id);
    if (!found) return std::unexpected(GridRefusal{GridRefusal::Kind::BlockGone, {}});
    const std::size_t i = *found;
    const std::string title = list[i].title;
    if (is_section(list[i]))
        return std::unexpected(GridRefusal{GridRefusal::Kind::AlreadyOnOwnRow, title});
    // Copied into a string, because the view would dangle once blocks are shifted by the erase.
    const std::string scope(scope_of(list, list[i]));
    const FlowSlot own = slots[i];
    const auto this_row = row_in_scope(list, slots, own.row, scope);
    const auto target =
        row_in_scope(list, slots, direction == RowDirection::Up ? own.row - 1 : own.row + 1, scope);
    const bool shared = this_row.size() > 1;
    const bool first_of_row = !this_row.empty() && this_row.front() == i;

    // Indexes below refer to the list after the block left it.
    auto after_removal = [&](std::size_t k) { return k > i ? k - 1 : k; };
    InterfaceBlock moved = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    // The row loses its starting block, so the next one takes over with new_row set. After the
    // erase, list[i] is the block that had index i + 1, hence slots[i + 1].
    if (shared && first_of_row) pin(list[i], slots[i + 1], true);

    if (direction == RowDirection::Up) {
        if (target.empty())
            return std::unexpected(GridRefusal{GridRefusal::Kind::AlreadyTopRow, title});
        // The whole row above has to fit beside the block: widths 3 and 4 above and 5 of its own
        // make 12, which passes only if kGridColumns is at least 12.
        std::int64_t width = own.width;
        for (std::size_t k : target) width += slots[k].width;
        if (width > kGridColumns)
            return std::unexpected(GridRefusal{GridRefusal::Kind::NoRoomAbove, title});
        pin(moved, own, false);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(after_removal(target.back()) + 1),
                    std::move(moved));
        return finish(std::move(list));
    }
    if (target.empty()) {
        // Past this check this_row has at least two entries, so size() - 2 is a valid index. With
        // entries 4, 5, 6, moving 6 gives last = 5; moving 4 gives last = 6, which has shifted to
        // 5. Both insert at 6.
        if (!shared)
            return std::unexpected(GridRefusal{GridRefusal::Kind::AlreadyOnOwnRow, title});
        // After the row's last block that stays (the moved one may have been the last).
        const std::size_t last = this_row.back() == i ? this_row[this_row.size() - 2]
                                                       : this_row.back();
        pin(moved, own, true);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(after_removal(last) + 1),
                    std::move(moved));
        return finish(std::move(list));
    }
    // The moved block becomes the start of the next row, so the old first block gives up its
    // new_row flag to be able to follow it. With i = 3 and a row starting at 5, first is 4.
    const std::size_t first = after_removal(target.front());
    pin(list[first], slots[target.front()], false);
    pin(moved, own, true);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(first), std::move(moved));
    return finish(std::move(list));
}

std::expected<Blocks, GridRefusal> resize_block(const Blocks& blocks, std::string_view block_id,
                                                WidthChange change) {
    Blocks list = prepare(blocks);
    const auto i = index_of(list, block_id);
    if (!i) return std::unexpected(GridRefusal{GridRefusal::Kind::BlockGone, {}});
    InterfaceBlock& block = list[*i];
    const BlockSize size = effective_block_size(block);
    std::int64_t width = size.width;
    if (change == WidthChange::Narrower) {
        // A section always spans the page.
        if (width <= (is_section(block) ? kGridColumns : block_minimum_width(block)))
            return std::unexpected(GridRefusal{GridRefusal::Kind::AtMinimumWidth, block.title});
        --width;
    } else {
        if (width >= kGridColumns)
            return std::unexpected(GridRefusal{GridRefusal::Kind::AtFullWidth, block.title});
        ++width;
    }
    // Read before the layout is replaced, or the block would lose its forced row start.
    const bool new_row = block.layout && block.layout->new_row;
    const auto slots = flow_page_layout(list);
    block.layout = BlockLayout{slots[*i].column + 1, slots[*i].row, width, size.height, new_row};
    return finish(std::move(list));
}

// Copies just the one block: after duplicating a section, the blocks inside it still name the
// source section.
std::optional<Blocks> duplicate_block_after(const Blocks& blocks, std::string_view source_id,
                                            std::string_view new_id) {
    Blocks list = prepare(blocks);
    const auto slots = flow_page_layout(list);
    const auto j = index_of(list, source_id);
    if (!j) return std::nullopt;
    InterfaceBlock copy = list[*j];
    copy.id = std::string(new_id);
    pin(copy, slots[*j], false);
    std::int64_t sum = 0;
    std::size_t last = *j;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (slots[k].row != slots[*j].row) continue;
        sum += slots[k].width;
        last = std::max(last, k);
    }
    // If the row can take one more block of this width, the copy goes right behind its source,
    // otherwise behind the row's last block. A row of 4 and 4 needs 12 columns to take another 4.
    const std::size_t at = sum + slots[*j].width <= kGridColumns ? *j + 1 : last + 1;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
    return finish(std::move(list));
}

Blocks place_new_block(const Blocks& blocks, const InterfaceBlock& block) {
    Blocks list = prepare(blocks);
    const auto slots = flow_page_layout(list);
    InterfaceBlock added = block;
    const std::int64_t width = effective_block_size(added).width;
    // A section's scope is its own id, so it finds no row and goes after every other section.
    std::string scope;
    if (is_section(added)) {
        scope = added.id;
    } else if (added.section_id) {
        // If the named section is not on the page, scope stays empty and the block is placed among
        // the loose ones.
        for (const auto& s : list)
            if (s.id == *added.section_id && is_section(s)) scope = s.id;
    }
    // A set flag would ask for a new row and defeat the search for a gap.
    if (added.layout) added.layout->new_row = false;
    std::optional<std::int64_t> row;
    std::int64_t row_width = 0;
    std::size_t row_last = 0;
    auto fits = [&] { return row && row_width + width <= kGridColumns; };
    // A row is judged when the next one begins, the last one after the loop. In a grid of 12, rows
    // of 10 and 6 and a new width of 4 give 14 and 10, so the block goes behind the second row.
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (is_section(list[k]) || std::string(scope_of(list, list[k])) != scope) continue;
        if (row && slots[k].row != *row) {
            if (fits()) break;
            row.reset();
        }
        if (!row) {
            row = slots[k].row;
            row_width = 0;
        }
        row_width += slots[k].width;
        row_last = k;
    }
    if (fits()) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(row_last + 1), std::move(added));
        return finish(std::move(list));
    }
    // Reached when no row of the scope has room or the scope has no blocks yet.
    added.position = kEndPosition;
    list.push_back(std::move(added));
    return finish(blocks_in_layout_order(list));
}

// Passing no section makes the block loose. Sections themselves are refused as the block to move,
// so this cannot nest them. The block gets kEndPosition even if it was already in that section.
std::optional<Blocks> set_block_section(const Blocks& blocks, std::string_view block_id,
                                        const std::optional<std::string>& section_id) {
    if (section_id && std::none_of(blocks.begin(), blocks.end(), [&](const InterfaceBlock& b) {
            return b.id == *section_id && is_section(b);
        }))
        return std::nullopt;
    Blocks list = blocks;
    const auto it = std::find_if(list.begin(), list.end(), [&](const InterfaceBlock& b) {
        return b.id == block_id && !is_section(b);
    });
    if (it == list.end()) return std::nullopt;
    it->section_id = section_id;
    it->position = kEndPosition;
    return finish(blocks_in_layout_order(list));
}

// Drops the section block alone; its members stay and become loose. That can change the layout
// order, so it is worked out again before finish.
std::optional<Blocks> dissolve_section(const Blocks& blocks, std::string_view section_id) {
    if (std::none_of(blocks.begin(), blocks.end(), [&](const InterfaceBlock& b) {
            return b.id == section_id && is_section(b);
        }))
        return std::nullopt;
    Blocks list;
    for (const auto& b : blocks) {
        if (b.id == section_id) continue;
        list.push_back(b);
        if (list.back().section_id == section_id) list.back().section_id.reset();
    }
    return finish(blocks_in_layout_order(list));
}

}  // namespace zevadev::query
