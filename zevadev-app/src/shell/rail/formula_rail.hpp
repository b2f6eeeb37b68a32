#pragma once

// The formula rail's frame: the 384 px column right of the centre in which a formula field of
// the active table is written or changed. The frame owns when the rail shows, its header, the
// body it picks (an extraction's captions and fallback input, or the formula editor's body with
// the output format control), the error line and the footer; the editor's working parts and the
// save itself belong to the formula editor, which reaches the frame through `FormulaRailState`.
//
// Design notes
// - The state lives in the shell (`formula_rail`) and survives while the rail is hidden: another
//   table or surface active, or the history panel open. Only Close, Cancel or the editor's end
//   of a save drop it.
// - The frame never writes: Save hands the state to the editor's `save` and shows "Saving…"
//   until the editor clears `saving`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class App;
struct Theme;
template <class V>
class ViewContext;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// A field that extracts a value from a JSON field.
struct FormulaExtraction {
    std::string source_field_name;
    std::string json_path;
    std::string value_type;                             // the value type control's current choice
    std::optional<ui::Entity<ui::TextInput>> fallback;  // made on first drawing
};

// One format the output format control offers in place of the current one.
struct FormulaFormatChoice {
    std::string key;  // element id "formula-format-" + key
    std::string label;
};

struct FormulaRailState {
    std::string table_id;
    std::optional<std::string> field_id;  // none: a new formula field
    std::optional<FormulaExtraction> extraction;
    std::string formula;  // the expression as the editor holds it
    bool saving = false;
    std::optional<std::string> error;
    std::vector<FormulaFormatChoice> format_choices;  // the other formats for the regional settings
    bool format_menu_open = false;
    // The editor's side; each may be empty.
    std::function<void(Shell&, ui::App&)> save;
    std::function<void(Shell&, const std::string& key)> choose_format;
};

// The sample the output format control shows for a field's type: "As computed" for a formula
// whose format leaves values as computed, the instant 1783350300000 in the date options for a
// date output, 1234.5 in the number format otherwise; none when the type has no output format.
std::optional<std::string> output_format_sample(const model::FieldType& type);

// True while the rail is drawn: the table surface is active, its table is the active table and
// the history panel is closed.
bool formula_rail_visible(const Shell& shell);

// What the frame needs to know about the field being changed (none: a new field, or a field no
// longer in the table).
struct RailField {
    std::string name;
    std::string icon;
    std::optional<std::string> format_sample;
};

// What the frame's controls do; each gets the event context of the click.
struct RailHandlers {
    std::function<void(ui::EventContext&)> close;  // Close and Cancel
    std::function<void(ui::EventContext&)> save;
    std::function<void(ui::EventContext&)> toggle_format_menu;
    std::function<void(const std::string& key, ui::EventContext&)> choose_format;
};

// The frame "formula-rail" for `state`; `field` is the field being changed when it was found in
// the active table's fields.
ui::Element render_formula_rail_frame(FormulaRailState& state,
                                      const std::optional<RailField>& field, const ui::Theme& theme,
                                      const RailHandlers& handlers);

// The rail as the shell draws it right of the centre; none while it is hidden or closed.
std::optional<ui::Element> render_formula_rail(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
