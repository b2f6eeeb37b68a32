#pragma once

// The parts of a dashboard card that follow from the definition alone: the line shown for a
// block's load problem, and which filters reach a block (its own, the controls bound to it, and
// whether it ignores the page filter) with the chips that say so.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// The user's line for a problem recorded by the interface load ("Field was deleted", ...).
std::string block_problem_text(std::string_view message);

// "Filtered: 1 condition", "Filtered: 3 conditions".
std::string filtered_conditions_text(std::size_t count);

struct BlockFilterSummary {
    std::size_t count = 0;  // own conditions at every depth + bound controls' top-level ones
    bool ignores_page_filter = false;
};

// What reaches `block` on a page whose blocks are `page_blocks`: each filter control bound to it
// counts once with the top-level conditions of its current filter (`control_filters` under the
// control's id, else its stored one). None when nothing is to be said.
std::optional<BlockFilterSummary> block_filter_summary(
    const query::InterfaceBlock& block, std::span<const query::InterfaceBlock> page_blocks,
    const std::map<std::string, query::FilterSpec>& control_filters);

// The chips "block-filtered-{id}" and "block-ignores-page-filter-{id}" of a summary.
ui::Element render_filter_chips(const ui::Theme& theme, const std::string& block_id,
                                const BlockFilterSummary& summary);

}  // namespace zevadev::app
