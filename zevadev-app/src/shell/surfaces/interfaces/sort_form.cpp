#include "shell/surfaces/interfaces/sort_form.hpp"

#include <algorithm>

#include "shell/table/panels/panel_state.hpp"
#include "shell/ui/shell_elements.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

bool system_time_field(std::string_view id) { return id == "_created_at" || id == "_modified_at"; }

SortRow default_row() { return SortRow{std::nullopt, 0, true}; }

void reset_pending(SortForm& form) {
    form.edit_state.sort_rows = form.edit_state.applied_sort_rows;
    if (form.edit_state.sort_rows.empty()) form.edit_state.sort_rows.push_back(default_row());
}

Element footer_button(const ui::Theme& theme, std::string id, std::string label, bool enabled) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .h(rems(1.75))
        .px_(rems(0.625))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .cursor(ui::CursorStyle::Pointer)
        .disabled(!enabled)
        .child(Element::text(std::move(label)).font_weight(400).text_size(rems(0.875)));
}

}  // namespace

void load_sort_form(SortForm& form, const std::vector<model::Field>& fields,
                    const std::vector<query::SortKey>& keys) {
    form.field_ids.clear();
    form.field_labels.clear();
    for (const auto& f : fields) {
        if (f.field_type.kind() == model::FieldType::Kind::Formula) continue;
        form.field_ids.push_back(f.id);
        form.field_labels.push_back(f.label);
    }
    form.edit_state = TableToolsState{};
    auto& rows = form.edit_state.applied_sort_rows;
    for (const auto& key : keys) {
        const bool ascending = key.direction == query::SortDirection::Ascending;
        if (system_time_field(key.field_id)) {
            rows.push_back({key.field_id, no_field, ascending});
            continue;
        }
        auto it = std::ranges::find(form.field_ids, key.field_id);
        if (it == form.field_ids.end()) continue;
        rows.push_back({key.json_path, static_cast<std::size_t>(it - form.field_ids.begin()),
                        ascending});
    }
    reset_pending(form);
}

bool add_sort_key(SortForm& form) {
    return add_sort_row(form.edit_state, form.field_ids.size());
}

bool remove_sort_key(SortForm& form, std::size_t row) {
    return remove_sort_row(form.edit_state, row);
}

bool choose_sort_field(SortForm& form, std::size_t row, std::size_t option) {
    auto& rows = form.edit_state.sort_rows;
    if (row >= rows.size() || option >= form.field_ids.size()) return false;
    rows[row].field_index = option;
    return true;
}

bool choose_sort_direction(SortForm& form, std::size_t row, std::size_t option) {
    auto& rows = form.edit_state.sort_rows;
    if (row >= rows.size() || option > 1) return false;
    rows[row].ascending = option == 0;
    return true;
}

std::vector<query::SortKey> sort_form_keys(const SortForm& form) {
    std::vector<query::SortKey> keys;
    for (const auto& row : form.edit_state.applied_sort_rows) {
        const auto direction =
            row.ascending ? query::SortDirection::Ascending : query::SortDirection::Descending;
        if (row.field_index == no_field) {
            if (row.path) keys.push_back({*row.path, std::nullopt, direction});
            continue;
        }
        if (row.field_index >= form.field_ids.size()) continue;
        keys.push_back({form.field_ids[row.field_index], row.path, direction});
    }
    return keys;
}

std::vector<query::SortKey> apply_sort_form(SortForm& form) {
    commit_sort_rows(form.edit_state);
    form.open = false;
    return sort_form_keys(form);
}

std::vector<query::SortKey> clear_sort_form(SortForm& form) {
    clear_sort_rows(form.edit_state);
    form.open = false;
    return {};
}

void sort_form_open_changed(SortForm& form, bool open) {
    if (open) reset_pending(form);
    form.open = open;
    form.picker.reset();
    form.picker_menu.reset();
}

Element SortForm::render(ui::ViewContext<SortForm>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const std::size_t applied = edit_state.applied_sort_rows.size();
    auto trigger = icon_label_button(theme, id + "-trigger", "arrow-up-down", "Sort")
                       .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                           (void)self.update([](SortForm& f, ui::EntityContext& c) {
                               sort_form_open_changed(f, !f.open);
                               c.notify();
                           });
                       });
    if (applied > 0) {
        trigger.child(count_badge(applied, theme.color("surface"), theme.color("text")));
        trigger.border(1, theme.color("border"));
    }
    if (!open) return trigger;

    auto update = [self](auto f) {
        return [self, f](const ui::ClickEvent&, ui::EventContext&) {
            (void)self.update([&](SortForm& form, ui::EntityContext& c) {
                f(form, c);
                c.notify();
            });
        };
    };
    auto list = Element::div().flex_col().gap(rems(0.75));
    const auto& rows = edit_state.sort_rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const std::string field_label =
            row.field_index < field_labels.size() ? field_labels[row.field_index] : std::string();
        const std::string direction = row.ascending ? "Ascending" : "Descending";
        auto column = [&](std::string caption, std::string picker_id, std::string shown,
                          std::string tip, int which) {
            auto control = Element::div()
                               .id(picker_id)
                               .flex_row()
                               .items_center()
                               .w_full()
                               .h(px(32))
                               .px_(px(8))
                               .rounded(px(6))
                               .border(1, theme.color("border"))
                               .cursor(ui::CursorStyle::Pointer)
                               .tooltip(tip + ": " + shown)
                               .child(Element::text(shown).truncate())
                               .on_click([self, r, which](const ui::ClickEvent&, ui::EventContext&) {
                                   (void)self.update([&](SortForm& f, ui::EntityContext& c) {
                                       f.picker = std::pair{r, which};
                                       std::vector<ui::MenuEntry> entries;
                                       const std::vector<std::string> options =
                                           which == 0 ? f.field_labels
                                                      : std::vector<std::string>{"Ascending",
                                                                                 "Descending"};
                                       for (std::size_t k = 0; k < options.size(); ++k) {
                                           ui::MenuEntry e;
                                           e.id = f.id + (which == 0 ? "-field-" : "-direction-") +
                                                  std::to_string(r) + "-option-" +
                                                  std::to_string(k);
                                           e.caption = options[k];
                                           e.on_select = [self, r, which, k](ui::Window&) {
                                               (void)self.update([&](SortForm& g,
                                                                     ui::EntityContext& gc) {
                                                   if (which == 0)
                                                       choose_sort_field(g, r, k);
                                                   else
                                                       choose_sort_direction(g, r, k);
                                                   gc.notify();
                                               });
                                           };
                                           entries.push_back(std::move(e));
                                       }
                                       auto menu_id = f.id + (which == 0 ? "-field-" : "-direction-") +
                                                      std::to_string(r) + "-menu";
                                       f.picker_menu = ui::make_entity<ui::ContextMenu>(
                                           menu_id, std::move(entries), [self] {
                                               (void)self.update([](SortForm& g,
                                                                    ui::EntityContext& gc) {
                                                   g.picker.reset();
                                                   g.picker_menu.reset();
                                                   gc.notify();
                                               });
                                           });
                                       f.picker_menu->update([](ui::ContextMenu& m, auto&) {
                                           m.set_min_width(200);
                                       });
                                       c.notify();
                                   });
                               });
            if (picker == std::pair{r, which} && picker_menu)
                control.overlay(Element::view(*picker_menu));
            return Element::div()
                .flex_col()
                .grow()
                .shrink()
                .basis(px(0))
                .min_w(px(0))
                .gap(rems(0.25))
                .child(Element::div().h(px(20)).flex_row().items_center().child(
                    Element::text(std::move(caption))
                        .text_size(rems(0.75))
                        .font_weight(400)
                        .text_color(theme.color("muted_text"))))
                .child(std::move(control));
        };
        auto trash = Element::div()
                         .id(id + "-trash-" + std::to_string(r))
                         .size(px(32))
                         .flex_none()
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .rounded(px(6))
                         .tooltip("Delete sort")
                         .disabled(rows.size() < 2)
                         .child(Element::icon("trash").size(px(16)));
        if (rows.size() >= 2)
            trash.on_click(update([r](SortForm& f, ui::EntityContext&) { remove_sort_key(f, r); }));
        list.child(Element::div()
                       .flex_row()
                       .w_full()
                       .items(ui::Align::End)
                       .gap(rems(0.5))
                       .child(column("Field", id + "-field-" + std::to_string(r), field_label,
                                     "Sort field", 0))
                       .child(column("Direction", id + "-direction-" + std::to_string(r),
                                     direction, "Sort direction", 1))
                       .child(std::move(trash)));
    }
    auto add = footer_button(theme, id + "-add", "Add sort", rows.size() < kMaxSortRows);
    if (rows.size() < kMaxSortRows)
        add.on_click(update([](SortForm& f, ui::EntityContext&) { add_sort_key(f); }));
    auto clear = footer_button(theme, id + "-clear", "Clear", true)
                     .on_click(update([](SortForm& f, ui::EntityContext& c) {
                         c.emit_event(SortFormChanged{clear_sort_form(f)});
                     }));
    auto apply = footer_button(theme, id + "-apply", "Apply", true)
                     .on_click(update([](SortForm& f, ui::EntityContext& c) {
                         c.emit_event(SortFormChanged{apply_sort_form(f)});
                     }));
    auto panel = Element::div()
                     .id(id + "-panel")
                     .w(px(480))
                     .flex_col()
                     .gap(rems(1))
                     .py(rems(0.75))
                     .px_(rems(1))
                     .bg(theme.color("popover"))
                     .border(1, theme.color("border"))
                     .rounded(px(8))
                     .on_press_outside([self](const ui::MouseDownEvent&, ui::EventContext&) {
                         (void)self.update([](SortForm& f, ui::EntityContext& c) {
                             if (f.picker_menu) return;  // the picker closes first
                             sort_form_open_changed(f, false);
                             c.notify();
                         });
                     })
                     .child(std::move(list))
                     .child(Element::div()
                                .flex_row()
                                .w_full()
                                .justify_between()
                                .items_center()
                                .child(std::move(add))
                                .child(Element::div()
                                           .flex_row()
                                           .gap(rems(0.5))
                                           .child(std::move(clear))
                                           .child(std::move(apply))));
    return std::move(trigger).overlay(std::move(panel));
}

}  // namespace zevadev::app
