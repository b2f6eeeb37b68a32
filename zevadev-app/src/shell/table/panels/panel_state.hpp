#pragma once

// The rules of the table bar's fields, sort and filter panels and of the views list, over the
// table tools state: what a click changes in memory and which fields or views a write then
// names. Pure; the panels' handlers call these and start the store writes.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/grid_columns.hpp"

namespace zevadev::app {

// The most conditions the filter panel holds, counting those inside groups.
inline constexpr std::size_t kMaxFilterRows = 5;
// The most sort keys.
inline constexpr std::size_t kMaxSortRows = 3;

// The list height of the fields panel and the views list: viewport height less 200 px, within
// 160..440 px.
double panel_list_max_height(double viewport_height);

// ---- fields

// Shows every field; the formerly hidden ones in display order (empty: nothing to write).
std::vector<std::size_t> show_all_fields(TableToolsState& state);
// Hides every visible field but one: the first in display order that is not a provider column
// (`provider[i]` for field i; missing entries count as not), else the first. Returns the fields
// it hid; empty (nothing changed) with fewer than two visible.
std::vector<std::size_t> hide_all_fields(TableToolsState& state, const std::vector<bool>& provider);
// Flips the field's flag; its new value (none past the flags).
std::optional<bool> toggle_field_visible(TableToolsState& state, std::size_t field);
// Moves the field at display position `from` to position `to`; false when nothing moved.
bool move_display_field(TableToolsState& state, std::size_t from, std::size_t to);

// ---- sort

// Appends an ascending row on the smallest field index (0..field_count) no row uses, 0 when all
// are used; false with three rows.
bool add_sort_row(TableToolsState& state, std::size_t field_count);
// Removes row `row` while at least two remain; false otherwise.
bool remove_sort_row(TableToolsState& state, std::size_t row);
// Applied := pending.
void commit_sort_rows(TableToolsState& state);
// Applied := none; pending := one ascending row on field 0.
void clear_sort_rows(TableToolsState& state);

// ---- filter

// The row new conditions start from: the first field in display order whose first JSON path
// option, or else whose own kind, offers an operator, with that operator; field 0 "Contains"
// when none does. Top level, no value.
FilterRow default_filter_row(const TableToolsState& state);
// A default row at the top level (no group) or in group `group`; false at five rows or for a
// group that does not exist.
bool add_filter_condition(TableToolsState& state, std::optional<std::size_t> group);
// A new group joined by "or" holding one default row; false at five rows.
bool add_filter_group(TableToolsState& state);
// Removes row `row` while at least two remain, then drops the groups left without rows and
// renumbers the others in order, keeping their combinators.
bool remove_filter_row(TableToolsState& state, std::size_t row);
// The combinator of row `row`'s scope (its group, else the top level); `and_join` true: "and".
bool set_row_combinator(TableToolsState& state, std::size_t row, bool and_join);
// Applied := pending, the kept groups untouched.
void commit_filter_rows(TableToolsState& state);
// Applied rows, groups and kept groups none, both combinators "and", pending one default row.
void clear_filter_rows(TableToolsState& state);
// "2 nested groups saved by an agent or the API: kept as saved."
std::string kept_groups_note(std::size_t count);

// ---- views

// "View {n}" for the first n from the entry count up that no entry is named.
std::string next_view_name(const std::vector<ViewTab>& views);
// Moves the entry at `from` to `to`, keeping `active` on the same view; false when nothing
// moved.
bool move_view_entry(std::vector<ViewTab>& views, std::size_t& active, std::size_t from,
                     std::size_t to);

}  // namespace zevadev::app
