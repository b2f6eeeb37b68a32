/*
 * Computes where the blocks of a page go on a grid kGridColumns wide. A block's kind and its
 * optional stored layout give its effective size, and section membership with positions gives its
 * reading order. flow_page_layout combines the two, filling rows from left to right, and
 * reflow_page_layout writes the resulting slots back as stored layouts. The functions share no
 * state and leave their input unchanged, so callers work with the returned copies.
 */
#include "zevadev/query/interface_layout.hpp"

#include <algorithm>

namespace zevadev::query {
namespace {

using Kind = InterfaceBlockContent::Kind;

// Width for a block whose stored width is missing or outside the grid. Filter controls and
// unsupported blocks fall to the last default, 3.
std::int64_t default_width(const InterfaceBlock& block) {
    switch (block.content.kind()) {
    case Kind::Table:
    case Kind::Text:
    case Kind::Section: return kGridColumns;
    case Kind::Chart: {
        const auto& display = std::get<InterfaceBlockContent::Chart>(block.content.v).display;
        if (!display) return 3;
        switch (display->chart_kind) {
        case ChartKind::Kpi: return 3;
        case ChartKind::Pie: return 4;
        default: return 6;
        }
    }
    default: return 3;
    }
}

}  // namespace

std::int64_t block_minimum_width(const InterfaceBlock& block) {
    switch (block.content.kind()) {
    case Kind::Chart: {
        const auto& display = std::get<InterfaceBlockContent::Chart>(block.content.v).display;
        // A chart without display counts as a KPI here, as it does in default_width, so both give
        // it the narrow figures: 2 at least, 3 by default.
        return !display || display->chart_kind == ChartKind::Kpi ? 2 : 3;
    }
    case Kind::Table: return 4;
    case Kind::Unsupported: return 1;
    default: return 2;
    }
}

// A section spans the full grid at height 1 whatever its stored layout says.
BlockSize effective_block_size(const InterfaceBlock& block) {
    if (block.content.kind() == Kind::Section) return {kGridColumns, 1};
    if (!block.layout) return {default_width(block), 2};
    const BlockLayout& l = *block.layout;
    // A width outside the grid is replaced, not clamped, while one inside it is raised to the
    // minimum. For a pie chart, 0 gives the default 4, and 1 gives the minimum 3.
    const std::int64_t width = l.width < 1 || l.width > kGridColumns
                                   ? default_width(block)
                                   : std::max(l.width, block_minimum_width(block));
    return {width, l.height >= 1 && l.height <= 8 ? l.height : 2};
}

std::vector<InterfaceBlock> blocks_in_layout_order(const std::vector<InterfaceBlock>& blocks) {
    // Loose blocks first by position; grouped ones by their section's (position, id), the
    // section before its members, then by their own position.
    struct Key {
        bool grouped = false;
        std::int64_t section_position = 0;
        std::string_view section_id;
        int rank = 0;
        std::int64_t position = 0;
        const InterfaceBlock* block = nullptr;
    };
    // The kind is tested as well as the id, so a section_id naming some other kind of block finds
    // nothing and leaves its block loose.
    auto section_of = [&](std::string_view id) -> const InterfaceBlock* {
        for (const auto& b : blocks)
            if (b.id == id && b.content.kind() == Kind::Section) return &b;
        return nullptr;
    };
    std::vector<Key> keys;
    keys.reserve(blocks.size());
    for (const auto& b : blocks) {
        Key k;
        k.position = b.position;
        k.block = &b;
        // A section is its own section, so a section_id stored on it is ignored and sections do
        // not nest.
        const InterfaceBlock* section = b.content.kind() == Kind::Section ? &b
                                        : b.section_id          ? section_of(*b.section_id)
                                                                : nullptr;
        if (section) {
            k.grouped = true;
            k.section_position = section->position;
            k.section_id = section->id;
            k.rank = section == &b ? 0 : 1;
        }
        keys.push_back(k);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.grouped != b.grouped) return !a.grouped;
        if (a.grouped) {
            if (a.section_position != b.section_position)
                return a.section_position < b.section_position;
            // Without the id, two sections at the same position would have their members mixed.
            if (a.section_id != b.section_id) return a.section_id < b.section_id;
            if (a.rank != b.rank) return a.rank < b.rank;
        }
        return a.position < b.position;
    });
    std::vector<InterfaceBlock> out;
    out.reserve(blocks.size());
    for (const Key& k : keys) out.push_back(*k.block);
    return out;
}

std::vector<FlowSlot> flow_page_layout(const std::vector<InterfaceBlock>& blocks) {
    std::vector<FlowSlot> out;
    std::int64_t column = 0, row = 1;
    for (const auto& b : blocks_in_layout_order(blocks)) {
        const BlockSize size = effective_block_size(b);
        const bool wants_new_row = b.layout && b.layout->new_row;
        // A wanted new row is already met at column 0; the column test keeps it from leaving an
        // empty row.
        if (column + size.width > kGridColumns || (column > 0 && wants_new_row)) {
            ++row;
            column = 0;
        }
        out.push_back({b.id, column, row, size.width, size.height});
        column += size.width;
    }
    return out;
}

std::vector<InterfaceBlock> reflow_page_layout(const std::vector<InterfaceBlock>& blocks) {
    const std::vector<FlowSlot> slots = flow_page_layout(blocks);
    std::vector<InterfaceBlock> out = blocks;
    for (auto& b : out) {
        const auto slot = std::find_if(slots.begin(), slots.end(),
                                       [&](const FlowSlot& s) { return s.id == b.id; });
        if (slot == slots.end()) continue;
        const bool new_row = b.layout && b.layout->new_row;
        // Slots count columns from 0 and stored layouts from 1. new_row is carried over so that a
        // later flow breaks at the same block.
        b.layout = BlockLayout{slot->column + 1, slot->row, slot->width, slot->height, new_row};
    }
    return out;
}

}  // namespace zevadev::query
