#pragma once

// The formula rail: the 384 px column right of the centre that holds the formula editor while
// it is open for the active table. The editor survives while the rail is hidden (another table
// or surface active, or the history panel open); only Close, Cancel or a successful save end it.

#include <optional>
#include <string>

#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
template <class V>
class ViewContext;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// The sample the output format control shows for a field's type: "As computed" for a formula
// whose format leaves values as computed, the instant 1783350300000 in the date options for a
// date output, 1234.5 in the number format otherwise; none when the type has no output format.
std::optional<std::string> output_format_sample(const model::FieldType& type);

// True while the rail is drawn: the table surface is active, its table is the active table and
// the history panel is closed.
bool formula_rail_visible(const Shell& shell);

// The rail as the shell draws it right of the centre; none while it is hidden or closed.
std::optional<ui::Element> render_formula_rail(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
