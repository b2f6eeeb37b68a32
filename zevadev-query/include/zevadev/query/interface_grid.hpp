#pragma once

// The dashboard editor's moves on a page's grid. Each takes the page's blocks and returns a new
// list (the given one is not changed) or nothing when the move does not apply; none places a
// block itself: it changes order, section or layout wishes and leaves placement to the reflow.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/query/interface.hpp"

namespace zevadev::query {

struct GridRefusal {
    enum class Kind : std::uint8_t {
        BlockGone,
        AtMinimumWidth,
        AtFullWidth,
        NoRoomAbove,
        AlreadyTopRow,
        AlreadyOnOwnRow,
    };
    Kind kind = Kind::BlockGone;
    std::string title;  // the block's, for the text

    // "That block is no longer on this page", "{title} is already in the top row", ...
    std::string text() const;
    friend bool operator==(const GridRefusal&, const GridRefusal&) = default;
};

enum class RowDirection : std::uint8_t { Up, Down };
enum class WidthChange : std::uint8_t { Narrower, Wider };

// Sorts after every other block of its group in layout order.
inline constexpr std::int64_t kEndPosition = INT64_MAX;

using Blocks = std::vector<InterfaceBlock>;

std::optional<Blocks> move_block_onto(const Blocks& blocks, std::string_view moved_id,
                                      std::string_view target_id);
std::optional<Blocks> set_block_new_row(const Blocks& blocks, std::string_view block_id,
                                        bool new_row);
std::expected<Blocks, GridRefusal> move_block_row(const Blocks& blocks, std::string_view block_id,
                                                  RowDirection direction);
// The editor's narrower and wider actions: one column off or on the block's drawn width, its
// height and row wish kept. BlockGone, AtMinimumWidth or AtFullWidth when it cannot.
std::expected<Blocks, GridRefusal> resize_block(const Blocks& blocks, std::string_view block_id,
                                                WidthChange change);
std::optional<Blocks> duplicate_block_after(const Blocks& blocks, std::string_view source_id,
                                            std::string_view new_id);
Blocks place_new_block(const Blocks& blocks, const InterfaceBlock& block);
std::optional<Blocks> set_block_section(const Blocks& blocks, std::string_view block_id,
                                        const std::optional<std::string>& section_id);
std::optional<Blocks> dissolve_section(const Blocks& blocks, std::string_view section_id);

}  // namespace zevadev::query
