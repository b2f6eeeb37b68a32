#pragma once

// The filter and sort forms of a commit list, shared by the history rail and the version-control
// page. A host keeps its applied conditions and sort in its query and a `CommitForms` working
// copy; the forms edit only the working copy, and only Apply and Clear write the host's query
// and reload its list. The sort form and the filter form are never open together.
//
// Design notes
// - The forms draw from snapshots the host hands them on each redraw; every change goes back
//   through `CommitFormHost::edit`, an update of the host view that redraws it.
// - What differs per host (id prefixes, offered fields, popover placement) is its
//   `CommitFormConfig`.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/events.hpp"

namespace zevadev::ui {
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

struct CommitFormConfig {
    std::string_view filter_prefix;
    std::string_view sort_prefix;
    std::span<const storage::CommitFilterField> filter_fields;  // in menu order
    std::span<const storage::CommitSortField> sort_fields;
    bool placement = false;  // the popovers open leftwards, into the window
};

inline constexpr storage::CommitFilterField kHistoryFilterFields[] = {
    storage::CommitFilterField::actor, storage::CommitFilterField::action_type,
    storage::CommitFilterField::surface};
inline constexpr storage::CommitSortField kHistorySortFields[] = {
    storage::CommitSortField::time, storage::CommitSortField::actor,
    storage::CommitSortField::action_type};
inline constexpr storage::CommitFilterField kVersionControlFilterFields[] = {
    storage::CommitFilterField::actor, storage::CommitFilterField::action_type,
    storage::CommitFilterField::table, storage::CommitFilterField::surface};
inline constexpr storage::CommitSortField kVersionControlSortFields[] = {
    storage::CommitSortField::time, storage::CommitSortField::table,
    storage::CommitSortField::actor, storage::CommitSortField::action_type};

inline constexpr CommitFormConfig kHistoryFormConfig{
    "history-filter", "history-sort", kHistoryFilterFields, kHistorySortFields, true};
inline constexpr CommitFormConfig kVersionControlFormConfig{
    "vc-filter", "vc-sort", kVersionControlFilterFields, kVersionControlSortFields, false};

// A host's unapplied edits and which form is open.
struct CommitForms {
    std::vector<storage::CommitFilterCondition> working_copy;
    storage::CommitSort sort_working_copy;
    bool filter_open = false;
    bool sort_open = false;
    std::optional<std::string> open_dropdown;  // the id of the forms' open drop-down
};

// Conditions that hold a value (the Filter button's badge).
std::size_t applied_condition_count(const std::vector<storage::CommitFilterCondition>& applied);

// Opening copies the applied conditions (one blank row when there are none) and closes the
// sort form; closing only closes.
void set_filter_form_open(CommitForms& forms, const CommitFormConfig& config,
                          const std::vector<storage::CommitFilterCondition>& applied, bool open);
// Opening copies the applied sort and closes the filter form.
void set_sort_form_open(CommitForms& forms, const storage::CommitSort& applied, bool open);

// Working-copy edits; a row past the copy's end, or an item past the offered fields, changes
// nothing.
void pick_filter_field(CommitForms& forms, const CommitFormConfig& config, std::size_t row,
                       std::size_t item);
void pick_filter_operator(CommitForms& forms, std::size_t row, std::size_t item);
void toggle_facet_value(CommitForms& forms, std::size_t row, const std::string& value);
void add_filter_condition(CommitForms& forms, const CommitFormConfig& config);
void remove_filter_condition(CommitForms& forms, std::size_t row);
void pick_sort_field(CommitForms& forms, const CommitFormConfig& config, std::size_t item);
void pick_sort_direction(CommitForms& forms, std::size_t item);

// Apply closes the filter form and writes the conditions that hold a value; Clear leaves the
// form open with one blank row. Both write `applied`; the host then reloads.
void apply_commit_filter(CommitForms& forms, std::vector<storage::CommitFilterCondition>& applied);
void clear_commit_filter(CommitForms& forms, const CommitFormConfig& config,
                         std::vector<storage::CommitFilterCondition>& applied);
// Apply closes the sort form; Clear resets both sorts and leaves it open.
void apply_commit_sort(CommitForms& forms, storage::CommitSort& applied);
void clear_commit_sort(CommitForms& forms, storage::CommitSort& applied);

// What the drawn forms call back on their host.
struct CommitFormHost {
    // Runs the edit on the host's forms as an update of the host view, then redraws it.
    std::function<void(ui::Window&, std::function<void(CommitForms&)>)> edit;
    std::function<void(ui::Window&)> apply_filter;
    std::function<void(ui::Window&)> clear_filter;
    std::function<void(ui::Window&)> apply_sort;
    std::function<void(ui::Window&)> clear_sort;
};

// A caption over a control; the captioned controls of a row share its width.
ui::Element captioned_control(const ui::Theme& theme, std::string caption, ui::Element control);

ui::Element render_commit_filter_form(const ui::Theme& theme, const CommitFormConfig& config,
                                      const CommitForms& forms,
                                      const std::vector<storage::CommitFacetOption>& facets,
                                      const CommitFormHost& host);
ui::Element render_commit_sort_form(const ui::Theme& theme, const CommitFormConfig& config,
                                    const CommitForms& forms, const CommitFormHost& host);

// The popover a form hangs in under its trigger, by the host's placement.
ui::OverlayAnchor commit_form_anchor(const CommitFormConfig& config);

}  // namespace zevadev::app
