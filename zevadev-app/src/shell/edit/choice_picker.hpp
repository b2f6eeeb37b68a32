#pragma once

// The option picker of select cells, shared by the grid's in-place editor and the record view:
// a query input over the field's choices that match it, each with a check when the cell holds
// it, and a "Create '…'" row for a name no option has. Enter takes the highlighted match, or
// creates; an empty query takes nothing, so no option is picked by accident.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/edit/cell_writes.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

struct ChoiceMatches {
    std::vector<std::size_t> matches;        // indexes into the choices, in choice order
    std::optional<std::string> create_name;  // the trimmed query, when no name equals it
};

// A choice matches when its lower-cased name contains the trimmed, lower-cased query (an empty
// query matches all); a new option may be made from a non-empty query no name equals.
ChoiceMatches filter_choices(const std::vector<model::SelectChoice>& choices,
                             std::string_view query);

// How many rows the picker lists for a query: the matches, plus the create row when shown.
std::size_t choice_option_count(const std::vector<model::SelectChoice>& choices,
                                std::string_view query);

// What Enter in the query asks for: the highlighted row — a match, or the create row just after
// the matches —, else the last match, else a new option; none for a blank query or when nothing
// matches and nothing may be created.
std::optional<ChoiceAction> choice_for_enter(const std::vector<model::SelectChoice>& choices,
                                             std::string_view query, std::size_t highlighted);

// The cell's ids that name choices of the field, in the cell's order.
std::vector<std::string> valid_choice_ids(const std::vector<model::SelectChoice>& choices,
                                          const std::vector<std::string>& cell_ids);

struct ChoicePickerProps {
    std::string id_prefix;  // "record" gives "record-picker", "record-choice:0", "record-create"
    const std::vector<model::SelectChoice>* choices = nullptr;
    std::vector<std::string> current_ids;
    std::string query;
    std::optional<std::size_t> highlighted;  // a row: a match, or the create row after them
    ui::AnyView query_input;
    bool dark_theme = false;
    std::function<void(ChoiceAction)> on_choose;
    std::function<void(std::size_t)> on_highlight;  // the pointer entered a row
};

// The picker: the query input, then one row per match, then the create row.
ui::Element render_choice_picker(const ui::Theme& theme, const ChoicePickerProps& props);

}  // namespace zevadev::app
