#pragma once

// The choice value picker of a dashboard filter row: a one-line trigger showing the chosen
// choices as coloured chips that opens a pop-up of a search field over the matching choices.
// Choices are kept by name, as the filters store them; a name that matches no choice of the
// list stays chosen but is not shown or used. UI thread only.

#include <string>
#include <string_view>
#include <vector>

#include "shell/table/view_query/value_editors.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// The chosen names that name a choice, in the order chosen: all of them with `multi`, else
// only the first.
std::vector<std::string> selected_choice_values(const std::vector<std::string>& values,
                                                const std::vector<model::SelectChoice>& choices,
                                                bool multi);

// A click on the choice `name`: with `multi` toggled (the pop-up stays open), else the only
// value (the pop-up closes).
void toggle_choice_value(ChoiceValueState& state, const std::string& name, bool multi);

// Opening empties the search and focuses it; closing only closes.
void set_choice_value_open(const ui::Entity<ChoiceValueState>& state, bool open,
                           ui::Window* window);

// A choice's name in the colours of its colour index.
ui::Element select_choice_chip(const ui::Theme& theme, const model::SelectChoice& choice);

// The row's value control "<id>": the chips of the chosen choices, or "Pick a value", with the
// pop-up "<id>-menu" while open (rows "choice-value-choice:<n>" in "choice-value-choices").
ui::Element render_choice_value_trigger(std::string id, const ui::Entity<ChoiceValueState>& state,
                                        const std::vector<model::SelectChoice>& choices, bool multi,
                                        const ui::Theme& theme);

}  // namespace zevadev::app
