#pragma once

// The flow that places a page's blocks on its 12-column grid: each block keeps only its chosen
// width, height and wish to start a new row; columns and rows are recomputed after every change.

#include <cstdint>
#include <string>
#include <vector>

#include "zevadev/query/interface.hpp"

namespace zevadev::query {

inline constexpr std::int64_t kGridColumns = 12;

struct BlockSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const BlockSize&, const BlockSize&) = default;
};

// Column counted from 0 inside the flow, row from 1.
struct FlowSlot {
    std::string id;
    std::int64_t column = 0;
    std::int64_t row = 1;
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const FlowSlot&, const FlowSlot&) = default;
};

// The narrowest a block of its kind is drawn.
std::int64_t block_minimum_width(const InterfaceBlock& block);
// The size a block is drawn at: its layout's within the kind's bounds, else the kind's default.
BlockSize effective_block_size(const InterfaceBlock& block);
// Loose blocks by position, then each section by (position, id) followed by its members.
std::vector<InterfaceBlock> blocks_in_layout_order(const std::vector<InterfaceBlock>& blocks);
// One slot per block, in layout order.
std::vector<FlowSlot> flow_page_layout(const std::vector<InterfaceBlock>& blocks);
// The blocks in their given order, each with the layout of its slot (new_row kept).
std::vector<InterfaceBlock> reflow_page_layout(const std::vector<InterfaceBlock>& blocks);

}  // namespace zevadev::query
