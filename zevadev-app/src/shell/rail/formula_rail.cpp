/*
 * Draws the side column around the formula editor: a header with icon, title and close button,
 * then the formula sheet. The visibility check comes first and also guarantees that an editor
 * exists before it is read. When the editor is changing an existing field, the grid supplies that
 * field's label, icon and column index, and a formula field also gets an output format dropdown
 * handed down to the sheet. The dropdown's trigger shows a fixed sample value run through the same
 * cell formatters the model offers, so what it shows follows the field's format.
 */
#include "shell/rail/formula_rail.hpp"

#include <algorithm>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/format_choices.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "shell/ui/controls.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/model/cell_display.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;
using ui::rems;

// 6 July 2026 15:05 UTC: a date whose day, month and time all show in any date format.
constexpr std::int64_t kDateSampleUtcMs = 1783350300000;
// Four whole digits and a fraction, so that both digit grouping and decimal places can show in the
// sample.
constexpr double kNumberSample = 1234.5;
constexpr double kRailWidth = 384;

// The Format dropdown of an existing formula field at column `column`: its trigger shows the
// present format's sample.
Element format_dropdown(const Shell& shell, const ui::Theme& theme, const model::FieldType& type,
                        std::size_t column);

}  // namespace

std::optional<std::string> output_format_sample(const model::FieldType& type) {
    // Plain number and date fields are settled first, from their own options; the rest of the
    // function concerns formulas only.
    if (const auto* number = type.if_number())
        return model::format_number_cell(kNumberSample, *number);
    if (const auto* date = type.if_date()) return model::format_date_cell(kDateSampleUtcMs, *date);
    const auto* formula = type.if_formula();
    if (!formula) return std::nullopt;
    // A format set on the formula wins over its result type. One that is neither a date nor a
    // number falls through to the result type check below.
    if (formula->format) {
        if (const auto* d = formula->format->if_date())
            return model::format_date_cell(kDateSampleUtcMs, *d);
        if (const auto* n = formula->format->if_number())
            return model::format_number_cell(kNumberSample, *n);
    }
    // Text and true/false results have no output format to choose.
    if (formula->result_type == model::FormulaResultType::Number ||
        formula->result_type == model::FormulaResultType::Date)
        return std::string("As computed");
    return std::nullopt;
}

namespace {

Element format_dropdown(const Shell& shell, const ui::Theme& theme, const model::FieldType& type,
                        std::size_t column) {
    // A type without an output format yields no sample, and the trigger then reads "As computed"
    // as well, so it is never blank.
    Element trigger = Element::div()
                          .flex_row()
                          .items_center()
                          .gap(px(6))
                          .px_(px(10))
                          .h(px(32))
                          .w(px(224))
                          .rounded(px(6))
                          .border(1, theme.color("border"))
                          .child(Element::text(output_format_sample(type).value_or("As computed"))
                                     .truncate()
                                     .grow())
                          .child(Element::icon("chevron-down").size(px(14)));
    // The menu is given the same 224 width as the trigger, so the two numbers should change
    // together.
    return controls::dropdown(
        shell, std::move(trigger), "formula-format", 224,
        formula_format_menu(field_format_choices(type, shell.regional_currency), column));
}

}  // namespace

bool formula_rail_visible(const Shell& shell) {
    // The editor is tested first because the last line reads its table id. The history panel takes
    // precedence: while it is open the rail is hidden, though the editor itself is kept.
    if (!shell.formula_editor || shell.history_panel_open) return false;
    if (shell.active_surface != kTableSurface) return false;
    const auto* active = shell.active_table_entry();
    // Compared by table id and not by position, so the editor stays tied to its table when the
    // list is reordered.
    return active && active->id == shell.formula_editor->table_id;
}

std::optional<Element> render_formula_rail(Shell& shell, ui::ViewContext<Shell>& cx) {
    if (!formula_rail_visible(shell)) return std::nullopt;
    const auto& theme = cx.app().theme();
    const auto& editor = *shell.formula_editor;
    std::string title = "Formula";
    std::string icon = "sigma";
    std::optional<Element> format_control;
    // The grid may still be showing another table, so its id has to match before its fields are
    // searched. A new formula, or a grid not yet on this table, keeps the default title and icon
    // and gets no format control.
    if (editor.editing_field && shell.grid && shell.grid_table_id == editor.table_id) {
        // The callback fills the locals above by reference, so this relies on the read running it
        // before it returns.
        shell.grid->read([&](const GridView& grid) {
            const auto& fields = grid.fields();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const auto& f = fields[i];
                if (f.id != editor.editing_field->first) continue;
                title = f.label;
                icon = std::string(field_type_icon(f.label, f.field_type));
                // The index is the field's position in the grid's field list, which the format
                // menu takes as its column. A field of another kind still lends its label and icon
                // but has no formula output to format.
                if (f.field_type.kind() == model::FieldType::Kind::Formula)
                    format_control = format_dropdown(shell, theme, f.field_type, i);
            }
        });
    }
    Element close = icon_button(theme, "formula-close", "x", "Close");
    // The handler holds the shell weakly, so a click arriving after the shell is released does
    // nothing.
    close.on_click(
        on_shell_click(cx.weak(), [](Shell& s, ui::Window&) { close_formula_editor(s); }));
    return Element::div()
        .id("formula-rail")
        .flex_col()
        .w(px(kRailWidth))
        .flex_none()
        .h_full()
        .bg(theme.color("background"))
        .border(1, theme.color("border"))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .p(px(12))
                   .child(Element::icon(icon).size(px(16)).text_color(theme.color("muted_text")))
                   .child(Element::text(title).font_weight(600).truncate().grow())
                   .child(std::move(close)))
        .child(render_formula_sheet(shell, cx, std::move(format_control)));
}

}  // namespace zevadev::app
