#pragma once

// The pre-built popup lists of the filter and sort rows: five filter-field pickers, five
// operator pickers and three sort-field pickers, built once per field list of the open table
// and re-prepared only when opened; the shared list view that draws a FieldPicks (also used by
// the dashboards' filter and sort forms); and what a confirmed pick writes and where the focus
// goes next. UI thread only.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/controls/fields.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

inline constexpr std::size_t kFilterPickerRows = 5;
inline constexpr std::size_t kSortPickerRows = 3;

// A row of the list was confirmed (Enter on the highlighted row, or a click): its position
// among the matches.
struct FieldPickConfirmed {
    std::size_t position = 0;
};

// The rows of a picker list: icon and label per match, the selected one marked, each row an
// element "<element id name>:<position>" that confirms on a click; "No matches" when empty.
ui::Element render_field_picks(const FieldPicks& picks,
                               std::function<void(std::size_t position)> on_confirm);

// One picker list: its delegate, the search input that filters it and the row it serves.
class FieldPickerList {
public:
    FieldPickerList(FieldPicks picks, PickerKind kind, std::size_t row);

    void set_self(ui::WeakEntity<FieldPickerList> self);
    const FieldPicks& picks() const { return picks_; }
    FieldPicks& picks() { return picks_; }
    PickerKind kind() const { return kind_; }
    std::size_t row() const { return row_; }
    const ui::Entity<ui::TextInput>& search_input() const { return search_; }

    // Empties the search text without searching again.
    void clear_picker_query(ui::EntityContext& cx);
    ui::Element render(ui::ViewContext<FieldPickerList>& cx);

private:
    FieldPicks picks_;
    PickerKind kind_;
    std::size_t row_;
    ui::Entity<ui::TextInput> search_;
    std::vector<ui::Subscription> subscriptions_;
};

// The Shell's pickers for the open table's field list.
struct FieldPickerCache {
    // The field list the options were built from: the grid load that brought it (each load
    // brings a new list) and its length.
    std::uint64_t field_list = 0;
    std::size_t field_count = 0;
    FieldPickOptions filter_field_options;
    FieldPickOptions sort_field_options;  // the same shared lists
    std::vector<ui::Entity<FieldPickerList>> filter_field_pickers;  // rows 0..4
    std::vector<ui::Entity<FieldPickerList>> operator_pickers;      // rows 0..4
    std::vector<ui::Entity<FieldPickerList>> sort_field_pickers;    // rows 0..2
    std::optional<ui::Entity<FieldPickerList>> open_picker;
    float popup_width = 200;
    std::vector<ui::Subscription> subscriptions;  // the owner's, to each picker's confirms
};

// Makes the cache match the field list: nothing when it was built from this very list, else
// every option list and the 13 pickers anew.
void refresh_field_pickers(FieldPickerCache& cache, std::uint64_t field_list,
                           const std::vector<model::Field>& fields,
                           const std::vector<std::string>& icons, const TableToolsState& state);

// The picker of a kind for a row, when one is pre-built.
std::optional<ui::Entity<FieldPickerList>> field_picker(const FieldPickerCache& cache,
                                                        PickerKind kind, std::size_t row);

// Prepares and marks open the picker of the row: the row's present choice selected, all options
// shown; an operator picker takes the row's operator list (empty without a filter row). Nothing
// past the pre-built pickers or, for field pickers, past the rows. The opened list, if any.
std::optional<ui::Entity<FieldPickerList>> open_field_picker(FieldPickerCache& cache,
                                                             const TableToolsState& state,
                                                             PickerKind kind, std::size_t row);

// Where the focus goes after a pick; the row is clamped to the last existing one.
struct FieldPickFocus {
    enum class Control : std::uint8_t { Operator, Value, SortDirection } control;
    std::size_t row = 0;
    bool open = false;          // open the control's popup or editor
    bool apply_first = false;   // apply the filter inputs before moving
};

// A confirm at `position` of the list: the picked value goes to the list's row (ignored when
// the row or option no longer exists); the cache's open picker and the list's query are
// cleared whatever happened. The focus move that follows.
FieldPickFocus on_field_pick_confirmed(FieldPickerCache& cache, TableToolsState& state,
                                       FieldPickerList& list, std::size_t position,
                                       ui::EntityContext& list_cx);

class Shell;

// The shell's pickers for the grid's table: rebuilt when the grid loaded another field list,
// each picker's confirm then reaching `confirm_shell_field_pick`. True when rebuilt.
bool refresh_shell_field_pickers(Shell& shell, ui::App& app);
std::optional<ui::Entity<FieldPickerList>> open_shell_field_picker(Shell& shell, ui::App& app,
                                                                   PickerKind kind,
                                                                   std::size_t row);
// Writes the pick into the grid's rows; a no-value operator's condition is applied at once.
// The control the focus moves to, none without a grid.
std::optional<FieldPickFocus> confirm_shell_field_pick(Shell& shell, ui::App& app,
                                                       const ui::Entity<FieldPickerList>& list,
                                                       std::size_t position);

}  // namespace zevadev::app
