/*
 * Changes the table tools state in memory for the field list, the sort and filter rows and the
 * view tabs. Sort and filter edits go to pending rows, and a commit copies them over the applied
 * ones, so an edit can be dropped without touching the running query. Filter rows name their group
 * by its index in group_combinators, so code that removes a row must keep the two in step. The
 * return values tell callers what changed, and nothing is stored or drawn here.
 */
#include "shell/table/panels/panel_state.hpp"

#include <algorithm>

#include "shell/table/view_query/view_query.hpp"

namespace zevadev::app {

double panel_list_max_height(double viewport_height) {
    // A viewport of 500 gives 300, one of 300 is raised from 100 to 160, and one of 800 is cut
    // from 600 to 440.
    return std::clamp(viewport_height - 200.0, 160.0, 440.0);
}

// ---- fields

std::vector<std::size_t> show_all_fields(TableToolsState& state) {
    std::vector<std::size_t> shown;
    // The hidden fields are collected before the fill below wipes out which ones they were.
    // Entries of the display order without a flag are skipped.
    for (std::size_t f : state.view_column_order)
        if (f < state.column_visible.size() && !state.column_visible[f]) shown.push_back(f);
    std::fill(state.column_visible.begin(), state.column_visible.end(), true);
    return shown;
}

std::vector<std::size_t> hide_all_fields(TableToolsState& state,
                                         const std::vector<bool>& provider) {
    std::vector<std::size_t> visible;
    for (std::size_t f : state.view_column_order)
        if (f < state.column_visible.size() && state.column_visible[f]) visible.push_back(f);
    if (visible.size() < 2) return {};
    auto is_provider = [&](std::size_t f) { return f < provider.size() && provider[f]; };
    auto keep = std::find_if(visible.begin(), visible.end(),
                             [&](std::size_t f) { return !is_provider(f); });
    // What stays in the vector is what gets hidden. With visible fields {2, 0, 1} and 2 a provider
    // column, field 0 is kept and {2, 1} are hidden; if all three were provider columns, field 2
    // would be kept.
    visible.erase(keep == visible.end() ? visible.begin() : keep);
    for (std::size_t f : visible) state.column_visible[f] = false;
    return visible;
}

std::optional<bool> toggle_field_visible(TableToolsState& state, std::size_t field) {
    if (field >= state.column_visible.size()) return std::nullopt;
    state.column_visible[field] = !state.column_visible[field];
    return state.column_visible[field];
}

bool move_display_field(TableToolsState& state, std::size_t from, std::size_t to) {
    auto& order = state.view_column_order;
    if (from >= order.size() || to >= order.size() || from == to) return false;
    const std::size_t field = order[from];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    // `to` is the position after the move, so it needs no correction for the erased entry. Moving
    // 0 to 2 in {a, b, c} leaves {b, c}, and inserting at 2, now the end, gives {b, c, a}.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), field);
    return true;
}

// ---- sort

bool add_sort_row(TableToolsState& state, std::size_t field_count) {
    auto& rows = state.sort_rows;
    if (rows.size() >= kMaxSortRows) return false;
    std::size_t next = 0;
    for (std::size_t n = 0; n < field_count; ++n) {
        // Compares the field index alone, so a row that sorts by a JSON path inside a field also
        // marks that field as used.
        const bool used = std::any_of(rows.begin(), rows.end(),
                                      [n](const SortRow& r) { return r.field_index == n; });
        if (!used) {
            next = n;
            break;
        }
    }
    rows.push_back(SortRow{std::nullopt, next, true});
    return true;
}

bool remove_sort_row(TableToolsState& state, std::size_t row) {
    if (state.sort_rows.size() < 2 || row >= state.sort_rows.size()) return false;
    state.sort_rows.erase(state.sort_rows.begin() + static_cast<std::ptrdiff_t>(row));
    return true;
}

void commit_sort_rows(TableToolsState& state) { state.applied_sort_rows = state.sort_rows; }

void clear_sort_rows(TableToolsState& state) {
    state.applied_sort_rows.clear();
    state.sort_rows = {SortRow{std::nullopt, 0, true}};
}

// ---- filter

FilterRow default_filter_row(const TableToolsState& state) {
    for (std::size_t field : state.view_column_order) {
        const auto* entries =
            field < state.json_path_entries.size() ? &state.json_path_entries[field] : nullptr;
        if (entries && !entries->empty()) {
            // A field with path options is judged by its first option and never falls back to its
            // own kind; without operators there, the search goes on to the next field.
            if (entries->front().operators.empty()) continue;
            return FilterRow{std::nullopt, {}, entries->front().path, field,
                             entries->front().operators.front()};
        }
        // A field without a recorded kind is treated as a formula.
        const auto kind = field < state.column_value_kinds.size() ? state.column_value_kinds[field]
                                                                  : ValueKind::Formula;
        const auto offered = operators_for_kind(kind);
        if (offered.empty()) continue;
        return FilterRow{std::nullopt, {}, std::nullopt, field, offered[0]};
    }
    return FilterRow{std::nullopt, {}, std::nullopt, 0, query::FilterOperator::Contains};
}

bool add_filter_condition(TableToolsState& state, std::optional<std::size_t> group) {
    if (state.filter_rows.size() >= kMaxFilterRows) return false;
    if (group && *group >= state.group_combinators.size()) return false;
    FilterRow row = default_filter_row(state);
    row.group = group;
    state.filter_rows.push_back(std::move(row));
    return true;
}

bool add_filter_group(TableToolsState& state) {
    if (state.filter_rows.size() >= kMaxFilterRows) return false;
    // The group is added first, because add_filter_condition refuses a group index that does not
    // exist yet. The limit was checked above, so the call cannot fail and leave an empty group
    // behind.
    state.group_combinators.push_back(false);
    return add_filter_condition(state, state.group_combinators.size() - 1);
}

bool remove_filter_row(TableToolsState& state, std::size_t row) {
    auto& rows = state.filter_rows;
    if (rows.size() < 2 || row >= rows.size()) return false;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
    // Maps old group indexes to new ones. If group 1 of three loses its last row, the map is {0,
    // none, 1} and the combinators of groups 0 and 2 are kept as 0 and 1.
    std::vector<std::optional<std::size_t>> renumbered(state.group_combinators.size());
    std::vector<bool> kept;
    for (std::size_t g = 0; g < state.group_combinators.size(); ++g) {
        const bool used = std::any_of(rows.begin(), rows.end(),
                                      [g](const FilterRow& r) { return r.group == g; });
        if (!used) continue;
        renumbered[g] = kept.size();
        kept.push_back(state.group_combinators[g]);
    }
    // A row whose group index lies outside the old groups moves to the top level, so it cannot
    // point at a wrong group after the renumbering.
    for (auto& r : rows)
        if (r.group) r.group = *r.group < renumbered.size() ? renumbered[*r.group] : std::nullopt;
    state.group_combinators = std::move(kept);
    return true;
}

bool set_row_combinator(TableToolsState& state, std::size_t row, bool and_join) {
    if (row >= state.filter_rows.size()) return false;
    const auto& group = state.filter_rows[row].group;
    if (!group) {
        state.root_combinator = and_join;
        return true;
    }
    if (*group >= state.group_combinators.size()) return false;
    state.group_combinators[*group] = and_join;
    return true;
}

void commit_filter_rows(TableToolsState& state) {
    state.applied_rows = state.filter_rows;
    state.applied_group_combinators = state.group_combinators;
    state.applied_root_combinator = state.root_combinator;
}

void clear_filter_rows(TableToolsState& state) {
    state.applied_rows.clear();
    state.applied_group_combinators.clear();
    state.group_combinators.clear();
    state.carried_groups.clear();
    state.root_combinator = true;
    state.applied_root_combinator = true;
    state.filter_rows = {default_filter_row(state)};
}

std::string kept_groups_note(std::size_t count) {
    return std::to_string(count) + " nested group" + (count == 1 ? "" : "s") +
           " saved by an agent or the API: kept as saved.";
}

// ---- views

std::string next_view_name(const std::vector<ViewTab>& views) {
    // The count is the first guess, not a promise: with two views, one of them named "View 2", the
    // result is "View 3". The loop ends because a finite list cannot hold all the names.
    for (std::size_t n = views.size();; ++n) {
        std::string candidate = "View " + std::to_string(n);
        if (std::none_of(views.begin(), views.end(),
                         [&](const ViewTab& v) { return v.name == candidate; }))
            return candidate;
    }
}

bool move_view_entry(std::vector<ViewTab>& views, std::size_t& active, std::size_t from,
                     std::size_t to) {
    if (from >= views.size() || to >= views.size() || from == to) return false;
    ViewTab moved = std::move(views[from]);
    views.erase(views.begin() + static_cast<std::ptrdiff_t>(from));
    views.insert(views.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    // The active index follows its view. With view 2 active, moving 0 to 2 shifts it down to 1,
    // moving 3 to 1 shifts it up to 3, and moving 2 itself takes the index along to the target.
    if (from == active)
        active = to;
    else if (to >= active && from < active)
        --active;
    else if (from > active && to <= active)
        ++active;
    return true;
}

}  // namespace zevadev::app
