#pragma once

// What the dashboard's sort and filter forms draw alike: the toolbar trigger with its count, the
// popover panel with its footer, a captioned column of a row, a picker trigger with the menu it
// opens, and a row's delete button. Builders over the theme; the forms add their own listeners.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// "<id>-trigger": icon and label, then, with a count of 1 or more, the count badge in the given
// colours and a 1 px border.
ui::Element form_trigger(const ui::Theme& theme, const std::string& id, std::string icon,
                         std::string label, std::size_t count, ui::Rgba badge_bg,
                         ui::Rgba badge_text);

// A footer button: 1.75 rem high, 0.625 rem padding, weight 400.
ui::Element form_footer_button(const ui::Theme& theme, std::string id, std::string label,
                               bool enabled);

// A column of a form row: the 20 px caption line over the 32 px control, growing equally with
// its siblings.
ui::Element captioned_control(ui::Element caption, ui::Element control);
// The caption text of a column: 0.75 rem, weight 400, muted.
ui::Element caption_text(const ui::Theme& theme, std::string text);

// A full-width 32 px box showing `shown`, tooltip "<tip>: <shown>".
ui::Element picker_trigger(const ui::Theme& theme, std::string id, const std::string& shown,
                           const std::string& tip);

// The row's delete button "<id>", 32 × 32 px, trash icon.
ui::Element form_delete_button(const ui::Theme& theme, std::string id, std::string tooltip,
                               bool enabled);

// The panel "<id>-panel": `width` px, the rows 0.75 rem apart over a footer whose left holds
// `add` and whose right holds `clear` and `apply`.
ui::Element form_panel(const ui::Theme& theme, const std::string& id, double width,
                       std::vector<ui::Element> rows, ui::Element add, ui::Element clear,
                       ui::Element apply);

// The picker menu a form opened on one of its rows: which row and column it serves.
struct FormPicker {
    std::size_t row = 0;
    int column = 0;
    ui::Entity<ui::ContextMenu> menu;
};

// A menu "<picker id>-menu" of `labels` with entries "<picker id>-option-<k>", the current one
// checked, at least `width` px wide. `pick(k)` runs on a pick; `dismiss` when it closes.
ui::Entity<ui::ContextMenu> form_picker_menu(const std::string& picker_id,
                                             const std::vector<std::string>& labels,
                                             std::optional<std::size_t> current, double width,
                                             std::function<void(std::size_t)> pick,
                                             std::function<void()> dismiss);

// A click handler that runs f(form, cx) through the form's weak handle and redraws the form;
// nothing once the form is released.
template <class Form, class F>
std::function<void(const ui::ClickEvent&, ui::EventContext&)> form_click(ui::WeakEntity<Form> self,
                                                                         F f) {
    return [self, f](const ui::ClickEvent&, ui::EventContext&) {
        (void)self.update([&](Form& form, ui::EntityContext& c) {
            f(form, c);
            c.notify();
        });
    };
}

// Opens `form`'s picker (row, column) as the menu `form_picker_menu` makes, or closes it when it
// is the one open (pressing an open picker's trigger closes it). A pick closes the menu before
// `choose(form, k)`; either way the form redraws through `self`.
template <class Form>
void toggle_form_picker(Form& form, ui::WeakEntity<Form> self, std::size_t row, int column,
                        const std::string& picker_id, const std::vector<std::string>& labels,
                        std::optional<std::size_t> current, double width,
                        std::function<void(Form&, std::size_t)> choose) {
    if (form.picker && form.picker->row == row && form.picker->column == column) {
        form.picker.reset();
        return;
    }
    auto menu = form_picker_menu(
        picker_id, labels, current, width,
        [self, choose = std::move(choose)](std::size_t k) {
            (void)self.update([&](Form& g, ui::EntityContext& gc) {
                g.picker.reset();
                choose(g, k);
                gc.notify();
            });
        },
        [self] {
            (void)self.update([](Form& g, ui::EntityContext& gc) {
                g.picker.reset();
                gc.notify();
            });
        });
    form.picker = FormPicker{row, column, std::move(menu)};
}

// The picker's trigger with its menu hung under it while `picker` is open on (row, column).
inline ui::Element with_open_picker(ui::Element trigger, const std::optional<FormPicker>& picker,
                                    std::size_t row, int column) {
    if (picker && picker->row == row && picker->column == column)
        trigger.overlay(ui::Element::view(picker->menu));
    return trigger;
}

}  // namespace zevadev::app
