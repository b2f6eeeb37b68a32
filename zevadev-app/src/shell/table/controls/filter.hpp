#pragma once

// The filter and sort panels prepared from the grid's selected cell: the condition that matches
// a cell's value in its column, the panel's rows reset to what the view applies, and the sort
// row of a column found or added. Pure; the window's handlers read the cell and call these.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/grid_columns.hpp"
#include "zevadev/model/cell_value.hpp"

namespace zevadev::app {

// The number in its shortest decimal form without exponent ("3", "0.25").
std::string number_filter_text(double value);
// The UTC day of a millisecond time as "YYYY-MM-DD".
std::string date_text_from_millis(std::int64_t utc_ms);

// The condition matching a cell of field `field_index` with that value kind (`is` with a text,
// `eq` with a number, `is_empty` for an empty cell, ...); none when the kind offers no such
// condition, or the record has no entry for the field (`cell` none).
std::optional<FilterRow> filter_row_from_cell(const std::optional<model::CellValue>& cell,
                                              ValueKind kind, std::size_t field_index);

// The filter panel's rows as the view applies them, or one default row on the first field in
// display order that offers an operator (`default_filter_row`) when nothing is applied.
void reset_filter_rows(TableToolsState& state);

// Adds a cell's condition to the panel: the only row when nothing is applied, else appended
// while there are at most four rows. False when nothing was added.
bool add_cell_filter_row(TableToolsState& state, FilterRow row);

// The panel's sort rows as the view applies them, or one ascending row on field 0.
void reset_sort_rows(TableToolsState& state, bool have_fields);

// The sort panel on field `field`: the row already sorting by it, else a new ascending row
// while there are fewer than three, else the last row. Returns the row to focus.
std::size_t sort_row_for_field(TableToolsState& state, std::size_t field);

}  // namespace zevadev::app
