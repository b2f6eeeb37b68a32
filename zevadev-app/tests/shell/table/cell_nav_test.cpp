/*
 * Checks how a move from one grid cell is turned into a target cell, or into nullopt when there is
 * nowhere to go. Moves by kind and moves by arrow key go through separate functions, and both take
 * the grid's shape as an argument. They differ at the edges: a linear move past either end of the
 * grid is refused, while an arrow stays on the edge cell.
 */
#include "shell/table/cell_nav.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zevadev::app {
namespace {

TEST(CellNav, TargetsOfTheMoveKinds) {
    struct Case {
        const char* name;
        CellMove kind;
        GridCell from;
        std::int64_t delta;
        GridShape shape;
        std::optional<GridCell> target;
    };
    // Four columns, ten rows and no pending new row, so the last cell is {9, 3}. Cells are written
    // row first, shapes column first.
    const GridShape grid{4, 10, false};
    // A linear move counts cells row by row. From {3, 3} the position is 3 * 4 + 3 = 15, and one
    // more gives 16, which is {4, 0}. The largest 64-bit delta added to position 39 would
    // overflow, so it must be refused before the sum is used.
    const std::vector<Case> cases = {
        {"none never moves", CellMove::none, {3, 1}, 0, grid, std::nullopt},
        {"stay keeps the cell", CellMove::stay, {3, 1}, 0, grid, GridCell{3, 1}},
        {"down one row", CellMove::down, {3, 1}, 0, grid, GridCell{4, 1}},
        {"down on the last row stays there", CellMove::down, {9, 2}, 0, grid, GridCell{9, 2}},
        {"down onto the pending new row",
         CellMove::down,
         {9, 2},
         0,
         {4, 10, true},
         GridCell{10, 2}},
        {"down with no columns", CellMove::down, {3, 0}, 0, {0, 10, false}, std::nullopt},
        {"down in an empty grid", CellMove::down, {0, 0}, 0, {4, 0, false}, std::nullopt},
        {"next cell", CellMove::linear, {3, 1}, 1, grid, GridCell{3, 2}},
        {"next cell past the last column goes to the next row",
         CellMove::linear,
         {3, 3},
         1,
         grid,
         GridCell{4, 0}},
        {"previous cell before the first column goes to the previous row",
         CellMove::linear,
         {3, 0},
         -1,
         grid,
         GridCell{2, 3}},
        {"next on the very last cell is refused", CellMove::linear, {9, 3}, 1, grid, std::nullopt},
        {"previous on the first cell is refused", CellMove::linear, {0, 0}, -1, grid, std::nullopt},
        {"linear with no columns", CellMove::linear, {0, 0}, 1, {0, 10, false}, std::nullopt},
        {"overflowing delta is refused",
         CellMove::linear,
         {9, 3},
         std::numeric_limits<std::int64_t>::max(),
         grid,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cell_move_target(c.kind, c.from, c.delta, c.shape), c.target);
    }
}

TEST(CellNav, ArrowKeysStopAtTheEdges) {
    struct Case {
        const char* name;
        GridCell from;
        int rows, columns;
        GridShape shape;
        std::optional<GridCell> target;
    };
    const GridShape grid{3, 10, false};
    // With ten rows the last one is row 9. A pending new row adds row 10 as a target, reached from
    // row 9. Without rows or without columns no cell exists to stay on, hence nullopt.
    const std::vector<Case> cases = {
        {"down", {4, 1}, 1, 0, grid, GridCell{5, 1}},
        {"up on row 0 stays", {0, 1}, -1, 0, grid, GridCell{0, 1}},
        {"left on column 0 stays", {4, 0}, 0, -1, grid, GridCell{4, 0}},
        {"right on the last column stays", {4, 2}, 0, 1, grid, GridCell{4, 2}},
        {"down on the last row stays", {9, 0}, 1, 0, grid, GridCell{9, 0}},
        {"down reaches the pending new row", {9, 0}, 1, 0, {3, 10, true}, GridCell{10, 0}},
        {"an empty table", {0, 0}, 1, 0, {3, 0, false}, std::nullopt},
        {"no visible columns", {0, 0}, 0, 1, {0, 10, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arrow_move_target(c.from, c.rows, c.columns, c.shape), c.target);
    }
}

}  // namespace
}  // namespace zevadev::app
