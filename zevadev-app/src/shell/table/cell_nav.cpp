/*
 * Works out which grid cell the cursor goes to, as plain arithmetic on a position and the grid's
 * shape. Both functions count a pending new row as one more row, so it can be reached like a
 * stored one. A stay move hands back its cell unchecked, while the moves that compute a new cell
 * need at least one row and one visible column.
 */
#include "shell/table/cell_nav.hpp"

#include <algorithm>
#include <limits>

namespace zevadev::app {

std::optional<GridCell> cell_move_target(CellMove kind, GridCell from, std::int64_t delta,
                                         const GridShape& shape) {
    const std::size_t cols = shape.visible_columns;
    const std::size_t rows = shape.row_count + (shape.has_pending_row ? 1 : 0);
    switch (kind) {
        case CellMove::none:
            return std::nullopt;
        case CellMove::stay:
            return from;
        case CellMove::down: {
            if (cols == 0 || rows == 0) return std::nullopt;
            const std::size_t last = rows - 1;
            const std::size_t row = from.row >= last ? last : from.row + 1;
            return GridCell{row, std::min(from.column, cols - 1)};
        }
        case CellMove::linear: {
            if (cols == 0 || rows == 0) return std::nullopt;
            constexpr auto kMax =
                static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
            // Both limits are tested before multiplying, so from.row * cols + from.column below
            // fits a signed 64-bit value.
            if (from.row > kMax / cols || from.column > kMax - from.row * cols) return std::nullopt;
            const auto here = static_cast<std::int64_t>(from.row * cols + from.column);
            std::int64_t target = 0;
            if (__builtin_add_overflow(here, delta, &target) || target < 0) return std::nullopt;
            if (rows > kMax / cols) return std::nullopt;
            if (static_cast<std::size_t>(target) >= rows * cols) return std::nullopt;
            const auto p = static_cast<std::size_t>(target);
            // With 4 columns and 3 rows, row 1 column 3 is position 7; a delta of 1 gives 8, which
            // is row 2 column 0.
            return GridCell{p / cols, p % cols};
        }
    }
    return std::nullopt;
}

std::optional<GridCell> arrow_move_target(GridCell from, int row_delta, int column_delta,
                                          const GridShape& shape) {
    const std::size_t cols = shape.visible_columns;
    const std::size_t rows = shape.row_count + (shape.has_pending_row ? 1 : 0);
    if (cols == 0 || rows == 0) return std::nullopt;
    // Uses just the sign of delta. A position past the end is pulled back inside: with last 4, a
    // position of 9 becomes 4 for every delta.
    auto step = [](std::size_t at, int delta, std::size_t last) {
        if (delta < 0) return at == 0 ? 0 : std::min(at - 1, last);
        if (delta > 0) return at >= last ? last : at + 1;
        return std::min(at, last);
    };
    return GridCell{step(from.row, row_delta, rows - 1), step(from.column, column_delta, cols - 1)};
}

}  // namespace zevadev::app
