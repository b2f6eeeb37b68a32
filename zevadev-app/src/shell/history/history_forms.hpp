#pragma once

// The history rail's filter and sort forms. Each edits a draft in the shell's `TableHistory`;
// only Apply and Clear write the applied query and read the history again. Opening one form
// closes the other; the open flags are the shell's `history_filter_menu_open` and
// `history_sort_menu_open` (which also raise the window's click-away backdrop).

#include <cstddef>
#include <string>

#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;
struct TableHistory;

// Filter fields and sort fields the rail offers, in menu order.
inline constexpr storage::CommitFilterField kHistoryFilterFields[] = {
    storage::CommitFilterField::actor, storage::CommitFilterField::action_type,
    storage::CommitFilterField::surface};
inline constexpr storage::CommitSortField kHistorySortFields[] = {
    storage::CommitSortField::time, storage::CommitSortField::table,
    storage::CommitSortField::actor, storage::CommitSortField::action_type};

// Opening copies the applied filter into the draft (one blank row when there is none).
void set_history_filter_open(Shell& shell, bool open);
// Opening copies the applied sort into the draft.
void set_history_sort_open(Shell& shell, bool open);

// Draft edits; a row past the draft's end changes nothing.
void pick_history_filter_field(TableHistory& h, std::size_t row, std::size_t item);
void pick_history_filter_operator(TableHistory& h, std::size_t row, std::size_t item);
void toggle_history_facet_value(TableHistory& h, std::size_t row, const std::string& value);
void add_history_filter_condition(TableHistory& h);
void remove_history_filter_condition(TableHistory& h, std::size_t row);

// Apply closes the form; Clear leaves it open with one blank row (or the default sort).
void apply_history_filter(Shell& shell, ui::App& app);
void clear_history_filter(Shell& shell, ui::App& app);
void apply_history_sort(Shell& shell, ui::App& app);
void clear_history_sort(Shell& shell, ui::App& app);

// The header's "history-filter" and "history-sort" buttons with their badges and popovers.
ui::Element render_history_filter_button(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_history_sort_button(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
