#pragma once

// The keyboard side of a filter row's choice and date pickers: the highlighted entry and how
// up, down, enter and space move and confirm it, the date presets with the keys they store,
// and which picker a row uses. Pure; the filter panel draws the pickers and calls these.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/grid_columns.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_editor.hpp"

namespace zevadev::app {

// The element ids of the two lists a highlight can be inside.
inline constexpr std::string_view kChoiceValueList = "choice-value-choices";
inline constexpr std::string_view kDatePresetList = "date-value-presets";

// A highlighted entry: the list's element id and a position in it.
struct PickerHighlight {
    std::string element_id;
    std::size_t position = 0;
    bool operator==(const PickerHighlight&) const = default;
};

// Moves the highlight within a list of `count` entries: inside the list one step, stopping at
// the ends; from elsewhere down enters at the first entry, up at the last. Nothing with no
// entries.
void move_picker_highlight(std::optional<PickerHighlight>& highlight, std::string_view list,
                           std::size_t count, bool down);

// Whether the highlight is inside `list`.
bool highlight_in(const std::optional<PickerHighlight>& highlight, std::string_view list);

// The fifteen presets of the date picker, in their order (the query engine's relative dates).
using DatePreset = query::RelativeDatePreset;
std::span<const DatePreset> date_presets();

// The value a preset stores: its key with the default count (7 for the last days, 30 for older
// than, else 1).
std::string date_preset_value(const DatePreset& preset);

// A counted preset's value with its count changed by `delta` (never below 1); none for a value
// that is no counted preset.
std::optional<std::string> step_preset_count(std::string_view value, int delta);

// The operators under which a choice picker holds several choices.
bool is_multiple_choice_operator(query::FilterOperator op);

// What the row's value cell is edited with.
enum class ValuePickerKind : std::uint8_t { Text, Choice, Date };
ValuePickerKind value_picker_kind(const TableToolsState& state, const FilterRow& row);

// The choice to confirm among `matches` (positions into the choices matching the search): the
// highlighted one when the highlight is inside the choice list at an existing position, else
// the first match when a search was typed; none otherwise.
std::optional<std::size_t> choice_to_confirm(std::span<const std::size_t> matches,
                                             const std::optional<PickerHighlight>& highlight,
                                             std::string_view search);

// Toggles `name` in the picked names: with several allowed it is removed when present and
// appended otherwise; else it becomes the only one. True when the picker stays open (several
// allowed).
bool toggle_choice(std::vector<std::string>& picked, const std::string& name, bool multiple);

}  // namespace zevadev::app
