#include "shell/rail/formula_rail.hpp"

#include <algorithm>
#include <utility>

#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/grid_view.hpp"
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
constexpr double kNumberSample = 1234.5;
constexpr double kRailWidth = 384;

Element field_caption(const ui::Theme& theme, std::string label, std::string value) {
    return Element::div()
        .flex_col()
        .gap(px(2))
        .child(Element::text(std::move(label))
                   .text_size(rems(0.75))
                   .text_color(theme.color("muted_text")))
        .child(Element::text(std::move(value)).monospace().truncate());
}

Element section_label(const ui::Theme& theme, std::string text) {
    return Element::text(std::move(text))
        .text_size(rems(0.75))
        .font_weight(600)
        .text_color(theme.color("muted_text"));
}

Element clickable(Element e, const std::function<void(ui::EventContext&)>& f) {
    if (f) e.on_click([f](const ui::ClickEvent&, ui::EventContext& ecx) { f(ecx); });
    return e;
}

Element format_control(FormulaRailState& state, const std::string& sample, const ui::Theme& theme,
                       const RailHandlers& handlers) {
    Element control = Element::div().flex_col().gap(px(4));
    control.child(
        clickable(small_text_button(theme, "formula-format", sample), handlers.toggle_format_menu));
    if (state.format_menu_open) {
        Element menu = Element::div()
                           .id("dropdown-menu:formula-format")
                           .flex_col()
                           .py(px(4))
                           .rounded(px(6))
                           .border(1, theme.color("border"))
                           .bg(theme.color("background"));
        for (const auto& choice : state.format_choices) {
            Element item = Element::div()
                               .id("formula-format-" + choice.key)
                               .px_(px(8))
                               .py(px(4))
                               .cursor(ui::CursorStyle::Pointer)
                               .child(Element::text(choice.label));
            if (handlers.choose_format)
                item.on_click([f = handlers.choose_format, key = choice.key](
                                  const ui::ClickEvent&, ui::EventContext& ecx) { f(key, ecx); });
            menu.child(std::move(item));
        }
        control.child(std::move(menu));
    }
    return control;
}

}  // namespace

std::optional<std::string> output_format_sample(const model::FieldType& type) {
    if (const auto* number = type.if_number())
        return model::format_number_cell(kNumberSample, *number);
    if (const auto* date = type.if_date()) return model::format_date_cell(kDateSampleUtcMs, *date);
    const auto* formula = type.if_formula();
    if (!formula) return std::nullopt;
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

bool formula_rail_visible(const Shell& shell) {
    if (!shell.formula_rail || shell.history_panel_open) return false;
    if (shell.active_surface != kTableSurface) return false;
    const auto* active = shell.active_table_entry();
    return active && active->id == shell.formula_rail->table_id;
}

Element render_formula_rail_frame(FormulaRailState& state, const std::optional<RailField>& field,
                                  const ui::Theme& theme, const RailHandlers& handlers) {
    const bool existing = state.field_id.has_value();
    const std::string title = existing && field ? field->name : std::string("Formula");
    const std::string icon = existing && field ? field->icon : std::string("sigma");

    Element rail = Element::div()
                       .id("formula-rail")
                       .flex_col()
                       .w(px(kRailWidth))
                       .flex_none()
                       .h_full()
                       .bg(theme.color("background"))
                       .border(1, theme.color("border"))
                       .p(px(12))
                       .gap(px(12));

    rail.child(
        Element::div()
            .flex_row()
            .items_center()
            .gap(px(8))
            .child(Element::icon(icon).size(px(16)).text_color(theme.color("muted_text")))
            .child(Element::text(title).font_weight(600).truncate().grow())
            .child(clickable(icon_button(theme, "formula-close", "x", "Close"), handlers.close)));

    Element body = Element::div().flex_col().gap(px(10)).grow().overflow_y_scroll();
    if (state.extraction) {
        auto& x = *state.extraction;
        if (!x.fallback) {
            ui::TextInput::Options options;
            options.id = "formula-fallback";
            options.placeholder = "Value when empty";
            x.fallback = ui::make_entity<ui::TextInput>(options);
        }
        body.child(field_caption(theme, "Source field", x.source_field_name))
            .child(field_caption(theme, "JSON path", x.json_path))
            .child(section_label(theme, "Value type"))
            .child(Element::text(x.value_type).id("formula-value-type"))
            .child(small_text_button(theme, "formula-duplicate", "Duplicate as stored field"))
            .child(section_label(theme, "When empty"))
            .child(Element::div().h(rems(1.75)).child(Element::view(ui::AnyView(*x.fallback))));
    } else {
        body.child(Element::text(state.formula).id("formula-expression").monospace());
        // Only a field that exists, still in the table, with a format another one can replace.
        if (existing && field && field->format_sample && !state.format_choices.empty())
            body.child(format_control(state, *field->format_sample, theme, handlers));
    }
    rail.child(std::move(body));

    if (state.error)
        rail.child(
            Element::text(*state.error).id("formula-error").text_color(theme.color("danger")));

    rail.child(
        Element::div()
            .flex_row()
            .justify(ui::Justify::End)
            .gap(px(8))
            .py(rems(0.5))
            .child(clickable(button_labeled(theme, "formula-cancel", "Cancel"), handlers.close))
            .child(
                clickable(Element::div()
                              .id("formula-save")
                              .flex_row()
                              .items_center()
                              .px_(px(12))
                              .py(px(6))
                              .rounded(px(6))
                              .bg(theme.color("text"))
                              .text_color(theme.color("background"))
                              .cursor(ui::CursorStyle::Pointer)
                              .child(Element::text(state.saving ? "Saving\u2026" : "Save changes")),
                          handlers.save)));
    return rail;
}

std::optional<Element> render_formula_rail(Shell& shell, ui::ViewContext<Shell>& cx) {
    if (!formula_rail_visible(shell)) return std::nullopt;
    auto& state = *shell.formula_rail;
    std::optional<RailField> field;
    if (state.field_id && shell.grid && shell.grid_table_id == state.table_id) {
        shell.grid->read([&](const GridView& grid) {
            const auto& fields = grid.fields();
            auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const model::Field& f) { return f.id == *state.field_id; });
            if (it == fields.end()) return;
            field = RailField{it->label, std::string(field_type_icon(it->label, it->field_type)),
                              output_format_sample(it->field_type)};
        });
    }
    const ui::WeakEntity<Shell> self = cx.weak();
    auto on_shell = [self](auto f) {
        return [self, f](ui::EventContext& ecx) {
            update_shell_weak(self, ecx.window(),
                              [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  f(s, w);
                                  c.notify();
                              });
        };
    };
    RailHandlers handlers;
    // Closing drops the unsaved content: nothing is written.
    handlers.close = on_shell([](Shell& s, ui::Window&) { s.formula_rail.reset(); });
    handlers.toggle_format_menu = on_shell([](Shell& s, ui::Window&) {
        if (s.formula_rail) s.formula_rail->format_menu_open = !s.formula_rail->format_menu_open;
    });
    handlers.save = on_shell([](Shell& s, ui::Window& w) {
        if (!s.formula_rail || s.formula_rail->saving || !s.formula_rail->save) return;
        s.formula_rail->saving = true;
        auto save = s.formula_rail->save;
        save(s, w.app());
    });
    handlers.choose_format = [self](const std::string& key, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            if (!s.formula_rail) return;
            s.formula_rail->format_menu_open = false;
            if (auto choose = s.formula_rail->choose_format) choose(s, key);
            c.notify();
        });
    };
    return render_formula_rail_frame(state, field, cx.app().theme(), handlers);
}

}  // namespace zevadev::app
