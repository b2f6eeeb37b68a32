/*
 * Keeps a sort form's rows in two lists, applied and pending, and draws its trigger and panel.
 * Loading turns stored sort keys into applied rows. The panel's controls change the pending rows
 * only, until Apply commits them and emits the resulting keys; Clear empties the sort and emits
 * that at once. A row names its field by an index into field_ids, so the field lists and the rows
 * have to be rebuilt together, as load_sort_form does.
 */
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

// No path, the first offered field, ascending. When no fields are offered, index 0 lies past the
// end, and the bounds checks in sort_form_keys and render deal with it.
SortRow default_row() { return SortRow{std::nullopt, 0, true}; }

// Makes the pending rows match the applied ones, with a default row when there are none so that
// the panel has something to fill in. That row is not applied, so the trigger still counts 0
// sorts.
void reset_pending(SortForm& form) {
    form.edit_state.sort_rows = form.edit_state.applied_sort_rows;
    if (form.edit_state.sort_rows.empty()) form.edit_state.sort_rows.push_back(default_row());
}

}  // namespace

void load_sort_form(SortForm& form, const std::vector<model::Field>& fields,
                    const std::vector<query::SortKey>& keys) {
    form.field_ids.clear();
    form.field_labels.clear();
    for (const auto& f : fields) {
        // Skipping formulas makes an index into field_ids differ from one into `fields`: for a, a
        // formula b, and c, the field c gets index 1. A stored key on a formula field finds no
        // match below and is dropped.
        if (f.field_type.kind() == model::FieldType::Kind::Formula) continue;
        form.field_ids.push_back(f.id);
        form.field_labels.push_back(f.label);
    }
    // Starts from a fresh state, so pending changes from before the load are lost.
    form.edit_state = TableToolsState{};
    auto& rows = form.edit_state.applied_sort_rows;
    for (const auto& key : keys) {
        const bool ascending = key.direction == query::SortDirection::Ascending;
        if (system_time_field(key.field_id)) {
            // A system time key has no place in field_ids, so its id travels in the path slot,
            // marked by no_field. sort_form_keys turns it back: a descending "_created_at" row
            // gives a descending key on "_created_at" with no path.
            rows.push_back({key.field_id, no_field, ascending});
            continue;
        }
        auto it = std::ranges::find(form.field_ids, key.field_id);
        // A key whose field is not offered gets no row, so it is also missing from the keys the
        // form gives later.
        if (it == form.field_ids.end()) continue;
        rows.push_back(
            {key.json_path, static_cast<std::size_t>(it - form.field_ids.begin()), ascending});
    }
    reset_pending(form);
}

bool add_sort_key(SortForm& form) { return add_sort_row(form.edit_state, form.field_ids.size()); }

bool remove_sort_key(SortForm& form, std::size_t row) {
    return remove_sort_row(form.edit_state, row);
}

bool choose_sort_field(SortForm& form, std::size_t row, std::size_t option) {
    auto& rows = form.edit_state.sort_rows;
    if (row >= rows.size() || option >= form.field_ids.size()) return false;
    rows[row].field_index = option;
    return true;
}

// Option 0 is ascending and 1 descending, the order in which render lists them in the direction
// menu.
bool choose_sort_direction(SortForm& form, std::size_t row, std::size_t option) {
    auto& rows = form.edit_state.sort_rows;
    if (row >= rows.size() || option > 1) return false;
    rows[row].ascending = option == 0;
    return true;
}

// Reads the applied rows only; pending choices do not show in the result until they are committed.
std::vector<query::SortKey> sort_form_keys(const SortForm& form) {
    std::vector<query::SortKey> keys;
    for (const auto& row : form.edit_state.applied_sort_rows) {
        const auto direction =
            row.ascending ? query::SortDirection::Ascending : query::SortDirection::Descending;
        if (row.field_index == no_field) {
            if (row.path) keys.push_back({*row.path, std::nullopt, direction});
            continue;
        }
        // Leaves out a row whose index points at no offered field, such as a default row applied
        // while there are no fields.
        if (row.field_index >= form.field_ids.size()) continue;
        keys.push_back({form.field_ids[row.field_index], row.path, direction});
    }
    return keys;
}

std::vector<query::SortKey> apply_sort_form(SortForm& form) {
    // Has to come before the keys are read, which would otherwise still be those of the previous
    // sort.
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
    // Pending rows are reset on opening and not on closing, so changes left without Apply stay in
    // the state until the next opening discards them.
    if (open) reset_pending(form);
    form.open = open;
    form.picker.reset();
}

Element SortForm::render(ui::ViewContext<SortForm>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // The count is that of the applied rows, so it stays the same while rows are edited in the
    // panel.
    auto trigger =
        form_trigger(theme, id, "arrow-up-down", "Sort", edit_state.applied_sort_rows.size(),
                     theme.color("surface"), theme.color("text"))
            .on_click(form_click(
                self, [](SortForm& f, ui::EntityContext&) { sort_form_open_changed(f, !f.open); }));
    if (!open) return trigger;

    // Handlers built here go through the weak handle, since they can outlive this draw of the
    // form.
    auto update = [self](auto f) { return form_click(self, f); };
    // Opens the field (0) or direction (1) menu of row r.
    auto open_picker = [self](std::size_t r, int which) {
        return [self, r, which](const ui::ClickEvent&, ui::EventContext&) {
            (void)self.update([&](SortForm& f, ui::EntityContext& c) {
                // The rows can have changed between the draw that made this handler and the click,
                // so r is checked again.
                if (r >= f.edit_state.sort_rows.size()) return;
                const auto& row = f.edit_state.sort_rows[r];
                const std::vector<std::string> options =
                    which == 0 ? f.field_labels
                               : std::vector<std::string>{"Ascending", "Descending"};
                const std::optional<std::size_t> current =
                    which == 0 ? std::optional(row.field_index)
                               : std::optional<std::size_t>(row.ascending ? 0 : 1);
                const std::string picker_id =
                    f.id + (which == 0 ? "-field-" : "-direction-") + std::to_string(r);
                // The pair r and `which` identifies the open picker. The same pair goes to
                // with_open_picker below, which ties the menu to the control that opened it.
                toggle_form_picker<SortForm>(f, self, r, which, picker_id, options, current, 200,
                                             [r, which](SortForm& g, std::size_t k) {
                                                 // For the field menu, k can be used directly as the
                                                 // field index because field_labels and field_ids are
                                                 // filled side by side.
                                                 if (which == 0)
                                                     choose_sort_field(g, r, k);
                                                 else
                                                     choose_sort_direction(g, r, k);
                                             });
                c.notify();
            });
        };
    };
    std::vector<Element> list;
    const auto& rows = edit_state.sort_rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // An index past the labels shows as an empty label and is not read from the vector.
        const std::string field_label =
            row.field_index < field_labels.size() ? field_labels[row.field_index] : std::string();
        const std::string direction = row.ascending ? "Ascending" : "Descending";
        const std::string n = std::to_string(r);
        // The last row can't be deleted: with one row the button is drawn disabled and gets no
        // handler. Clear is the way to remove the only sort.
        auto trash = form_delete_button(theme, id + "-trash-" + n, "Delete sort", rows.size() >= 2);
        if (rows.size() >= 2)
            trash.on_click(update([r](SortForm& f, ui::EntityContext&) { remove_sort_key(f, r); }));
        list.push_back(
            Element::div()
                .flex_row()
                .w_full()
                .items(ui::Align::End)
                .gap(rems(0.5))
                .child(captioned_control(caption_text(theme, "Field"),
                                         with_open_picker(picker_trigger(theme, id + "-field-" + n,
                                                                         field_label, "Sort field")
                                                              .on_click(open_picker(r, 0)),
                                                          picker, r, 0)))
                .child(captioned_control(
                    caption_text(theme, "Direction"),
                    with_open_picker(
                        picker_trigger(theme, id + "-direction-" + n, direction, "Sort direction")
                            .on_click(open_picker(r, 1)),
                        picker, r, 1)))
                .child(std::move(trash)));
    }
    // The same limit governs the button's look and its handler, so at kMaxSortRows rows a click
    // adds nothing.
    auto add = form_footer_button(theme, id + "-add", "Add sort", rows.size() < kMaxSortRows);
    if (rows.size() < kMaxSortRows)
        add.on_click(update([](SortForm& f, ui::EntityContext&) { add_sort_key(f); }));
    auto clear = form_footer_button(theme, id + "-clear", "Clear", true)
                     .on_click(update([](SortForm& f, ui::EntityContext& c) {
                         // The form is changed first and the event carries the outcome, an empty
                         // key list. Only Clear and Apply emit; adding, deleting or choosing in a
                         // row does not.
                         c.emit_event(SortFormChanged{clear_sort_form(f)});
                     }));
    auto apply = form_footer_button(theme, id + "-apply", "Apply", true)
                     .on_click(update([](SortForm& f, ui::EntityContext& c) {
                         c.emit_event(SortFormChanged{apply_sort_form(f)});
                     }));
    // A press outside closes the panel without an event, which leaves the applied sort in force.
    auto panel = form_panel(theme, id, 480, std::move(list), std::move(add), std::move(clear),
                            std::move(apply))
                     .on_press_outside([self](const ui::MouseDownEvent&, ui::EventContext&) {
                         (void)self.update([](SortForm& f, ui::EntityContext& c) {
                             if (f.picker) return;  // the picker closes first
                             sort_form_open_changed(f, false);
                             c.notify();
                         });
                     });
    return std::move(trigger).overlay(std::move(panel));
}

}  // namespace zevadev::app
