/*
 * Follows a card drag from hover to drop or abandonment, and changes a block's width by one
 * column. The caller holds the hover target: pointer moves set it, a drop uses it up, and the end
 * of a drag clears what is left. Drops and resizes work on a new block list that replaces the
 * layout draft only when the change succeeds, so a refused one leaves the draft as it was.
 */
#include "shell/surfaces/interfaces/grid_drag.hpp"

#include <algorithm>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "zevadev/query/interface_grid.hpp"
#include "zevadev/query/interface_layout.hpp"

namespace zevadev::app {

bool track_block_drag_target(std::optional<DragTarget>& target, const BlockDrag& drag,
                             const std::string& block_id, ui::Bounds cell, ui::Point pointer) {
    if (drag.id == block_id) return false;
    // Leaving the cell does not clear the hover, so the last card stays the target across gaps.
    // With the far edges excluded, x = 100 belongs to a cell spanning 100 to 200 and not to its
    // neighbour ending at 100.
    if (pointer.x < cell.left() || pointer.x >= cell.right() || pointer.y < cell.top() ||
        pointer.y >= cell.bottom())
        return false;
    DragTarget wanted{drag.id, block_id};
    if (target == wanted) return false;
    target = std::move(wanted);
    return true;
}

void drop_dragged_block(DashboardEdit& d, std::optional<DragTarget>& target,
                        const std::string& dragged_id, const std::string& drop_id) {
    // The id is copied because the reset below destroys the target. A hover recorded for another
    // dragged block is ignored in favour of the drop cell.
    const std::string onto = target && target->first == dragged_id ? target->second : drop_id;
    target.reset();
    if (!d.layout_draft) return;
    if (auto moved = query::move_block_onto(*d.layout_draft, dragged_id, onto))
        d.layout_draft = std::move(*moved);
}

bool end_block_drag(std::optional<DragTarget>& target, bool drag_in_progress) {
    if (drag_in_progress || !target) return false;
    target.reset();
    return true;
}

void resize_block_width(DashboardEdit& d, const std::string& block_id, int step) {
    if (!d.layout_draft) return;
    query::Blocks list = query::blocks_in_layout_order(*d.layout_draft);
    // Positions are renumbered from 0 in layout order before placement, and the renumbered list
    // becomes the draft if the resize goes through.
    for (std::size_t i = 0; i < list.size(); ++i) list[i].position = static_cast<std::int64_t>(i);
    const auto slots = query::flow_page_layout(list);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const query::InterfaceBlock& b) { return b.id == block_id; });
    using Refusal = query::GridRefusal;
    if (it == list.end()) {
        d.notice = Refusal{Refusal::Kind::BlockGone, {}}.text();
        return;
    }
    // Slots are looked up by the block's index, so the placement must return them in list order.
    const query::FlowSlot& slot = slots[static_cast<std::size_t>(it - list.begin())];
    const bool section =
        it->content.kind() == query::InterfaceBlockContent::Kind::Section;
    // A section's minimum is the whole grid, so narrowing a full-width section is refused.
    const std::int64_t minimum = section ? query::kGridColumns : query::block_minimum_width(*it);
    const std::int64_t width = step > 0 ? std::min(slot.width + 1, query::kGridColumns)
                                        : std::max(slot.width - 1, minimum);
    // The clamp gives back the same width at a limit, which is how a refusal is detected.
    if (width == slot.width) {
        d.notice = Refusal{step > 0 ? Refusal::Kind::AtFullWidth : Refusal::Kind::AtMinimumWidth,
                           it->title}
                       .text();
        return;
    }
    // Read before the layout is overwritten, or the block would lose its forced row start. The
    // slot's column counts from 0 and the stored one from 1, so slot column 3 is written as 4.
    const bool new_row = it->layout && it->layout->new_row;
    it->layout = query::BlockLayout{slot.column + 1, slot.row, width, slot.height, new_row};
    d.layout_draft = std::move(list);
    d.notice.reset();
}

}  // namespace zevadev::app
