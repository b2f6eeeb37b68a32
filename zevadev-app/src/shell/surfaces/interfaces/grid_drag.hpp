#pragma once

// Rearranging a page in edit mode with the pointer: a card dragged onto another takes that
// card's place in the page order, and the narrower and wider buttons change one block's width
// by a twelfth. Only the layout draft changes; the edit's save stores it.

#include <optional>
#include <string>
#include <utility>

#include "zevadev/ui/geometry.hpp"

namespace zevadev::app {

struct DashboardEdit;

// The payload of a card drag.
struct BlockDrag {
    std::string id;
    std::string title;
};

// (dragged block id, hovered block id) while a drag hovers another card.
using DragTarget = std::pair<std::string, std::string>;

// A pointer move of a drag over block `block_id`'s cell: the hover becomes (dragged, block)
// unless the pointer is over the dragged card itself or outside the cell (right and bottom
// edges excluded). True when the hover changed (redraw).
bool track_block_drag_target(std::optional<DragTarget>& target, const BlockDrag& drag,
                             const std::string& block_id, ui::Bounds cell, ui::Point pointer);

// A drop on block `drop_id`'s cell or placeholder: the dragged block moves to the hovered
// block's place (the drop block's without a hover of this drag); the hover ends.
void drop_dragged_block(DashboardEdit& d, std::optional<DragTarget>& target,
                        const std::string& dragged_id, const std::string& drop_id);

// A drag that ended without a drop leaves no hover behind. True when one was cleared.
bool end_block_drag(std::optional<DragTarget>& target, bool drag_in_progress);

// One twelfth wider (+1) or narrower (-1): only that block's layout is written (its placed
// column, row and height with the new width) and the notice is cleared; a refusal ("{} already
// spans the page", "{} is as narrow as it can be", "That block is no longer on this page") goes
// to the notice and leaves the draft. Nothing outside edit mode.
void resize_block_width(DashboardEdit& d, const std::string& block_id, int step);

}  // namespace zevadev::app
