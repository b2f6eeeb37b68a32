#pragma once

// Where the grid's cell cursor goes: after an in-place editor closes, and on the arrow keys.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zevadev::app {

enum class CellMove : std::uint8_t { none = 0, stay = 1, down = 2, linear = 3 };

// A cell as (record position, visible column counted from 0, the gutter not included).
struct GridCell {
    std::size_t row = 0;
    std::size_t column = 0;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The grid's shape the move needs: visible columns, records and whether a pending new row is
// shown after them (it then counts as the last row).
struct GridShape {
    std::size_t visible_columns = 0;
    std::size_t row_count = 0;
    bool has_pending_row = false;
};

// The target of a move from the edited cell, or none when the move is refused: `down` stays
// on the last row, `linear` walks cells in reading order without wrapping around the ends.
std::optional<GridCell> cell_move_target(CellMove kind, GridCell from, std::int64_t delta,
                                         const GridShape& shape);

// The target of an arrow key (row and column deltas of -1, 0 or +1): clamped to the grid's
// edges, so a move against an edge selects the same cell again; none for an empty grid or one
// without visible columns.
std::optional<GridCell> arrow_move_target(GridCell from, int row_delta, int column_delta,
                                          const GridShape& shape);

}  // namespace zevadev::app
