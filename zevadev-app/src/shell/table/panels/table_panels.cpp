/*
 * Draws the fields, sort and filter panels and the views list, and carries out what their controls
 * do. Rendering reads the grid's view state; clicks change that state through change_tools and
 * then start a write, a query or a view command where one is due. Sort and filter edits stay
 * pending until they are applied, and typed filter values sit in separate editors that must be
 * synced into the rows before the rows change and rebuilt afterwards. Reordering by drag changes
 * the order in memory, and the drop saves it.
 */
#include "shell/table/panels/table_panels.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/column_actions.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/controls/fields.hpp"
#include "shell/table/controls/filter.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/panels/filter_form.hpp"
#include "shell/table/panels/panel_state.hpp"
#include "shell/table/panels/view_command_run.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "shell/ui/controls.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/ui/sortable_row.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
namespace vc = desktop_runtime::view_command;

std::string numbered(std::string_view prefix, std::size_t n) {
    return std::string(prefix) + std::to_string(n);
}

Element caption(const ui::Theme& theme, std::string text) {
    return Element::text(std::move(text))
        .text_size(rems(0.75))
        .h(px(20))
        .text_color(theme.color("muted_text"));
}

// The fixed width together with flex_none keeps a column of controls lined up from one row to the
// next, whatever the labels in them.
Element labelled(const ui::Theme& theme, std::string label, Element control, double width) {
    return Element::div()
        .flex_col()
        .w(px(width))
        .flex_none()
        .child(caption(theme, std::move(label)))
        .child(std::move(control));
}

// Disabling dims the button and drops the pointer cursor, but the click handler is the caller's
// matter: the callers that can be disabled attach theirs through when_enabled.
Element icon_text_button(const ui::Theme& theme, std::string id, std::string icon,
                         std::string label, bool disabled) {
    auto b = Element::div()
                 .id(std::move(id))
                 .flex_row()
                 .items_center()
                 .gap(px(6))
                 .h(px(28))
                 .px_(px(8))
                 .rounded(px(6))
                 .border(1, theme.color("border"))
                 .disabled(disabled)
                 .opacity(disabled ? 0.5f : 1.0f)
                 .child(Element::icon(std::move(icon)).size(px(14)))
                 .child(Element::text(std::move(label)).text_size(rems(0.875)));
    if (!disabled) b.cursor(ui::CursorStyle::Pointer);
    return b;
}

// A click that runs only on an enabled control.
template <class F>
Element& when_enabled(Element& e, bool disabled, ui::WeakEntity<Shell> self, F f) {
    // A disabled control gets no handler at all, so a click on it cannot reach the state.
    if (!disabled) e.on_click(on_shell_click(std::move(self), std::move(f)));
    return e;
}

// Clears the hovered row of `list` when the pointer leaves the element or the wheel scrolls it.
void clear_hovered_on_leave(Element& e, std::string list, ui::WeakEntity<Shell> self) {
    // The lists share one hovered_row, so it is cleared just when it belongs to this list. Leaving
    // one list must not wipe the hover of another that the pointer has already entered.
    auto clear = [self, list](ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            auto& hovered = s.table_panels.hovered_row;
            if (!hovered || hovered->first != list) return;
            hovered.reset();
            c.notify();
        });
    };
    e.on_hover([clear](bool entered, ui::EventContext& ecx) {
        if (!entered) clear(ecx);
    });
    // Scrolling moves the rows under a pointer that stands still, so the remembered row may no
    // longer be the one beneath it. It is dropped until a row reports the pointer again.
    e.on_scroll_wheel([clear](const ui::ScrollWheelEvent&, ui::EventContext& ecx) { clear(ecx); });
}

// Records (list, index) as the hovered row while nothing is dragged.
void track_hovered(Element& e, std::string list, std::size_t index, ui::WeakEntity<Shell> self) {
    e.on_hover([self, list, index](bool entered, ui::EventContext& ecx) {
        // Leaving a row is ignored here: entering the next one overwrites the value, and
        // clear_hovered_on_leave handles leaving the whole list. During a drag the highlight stays
        // as it was.
        if (!entered || ecx.window().drag_payload()) return;
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            auto next = std::pair{list, index};
            // The same row again needs no redraw.
            if (s.table_panels.hovered_row == next) return;
            s.table_panels.hovered_row = std::move(next);
            c.notify();
        });
    });
}

// The number means what the list recorded with track_hovered: a field index for "fields", a
// position for "views".
std::optional<std::size_t> hovered_in(const Shell& shell, std::string_view list) {
    const auto& h = shell.table_panels.hovered_row;
    if (h && h->first == list) return h->second;
    return std::nullopt;
}

// The position of the dragged row, if the drag belongs to this list. The renderers draw an empty
// gap there in place of the row.
std::optional<std::size_t> dragged_in(const Shell& shell, std::string_view list) {
    if (shell.list_drag && shell.list_drag->first == list) return shell.list_drag->second;
    return std::nullopt;
}

// Picks of one field select: the pick options with the row's present one.
struct FieldPickChoices {
    FieldPickOptions options;
    // An index into the options; empty when the row's present field and path are not among them,
    // in which case the trigger shows no label.
    std::optional<std::size_t> current;
};
FieldPickChoices field_choices(const GridView& g, std::size_t field_index,
                               const std::optional<std::string>& path) {
    FieldPickChoices out;
    out.options = field_pick_options(g.fields(), g.column_info().icons, g.view_state());
    if (out.options.values)
        out.current = current_field_option(*out.options.values, field_index, path);
    return out;
}

// The highlighted row of a picker list one step up or down, stopping at the ends.
void move_field_pick(const ui::Entity<FieldPickerList>& list, bool down) {
    // With nothing highlighted, Down starts at the first match and Up at the last. With three
    // matches, Down from index 2 stays at 2 and Up from 0 stays at 0; with no matches the
    // highlight is left alone.
    list.update([&](FieldPickerList& l, ui::EntityContext& cx) {
        auto& picks = l.picks();
        const std::size_t n = picks.matches.size();
        if (n == 0) return;
        if (!picks.selected)
            picks.selected = down ? 0 : n - 1;
        else
            picks.selected = down ? std::min(*picks.selected + 1, n - 1)
                                  : (*picks.selected == 0 ? 0 : *picks.selected - 1);
        cx.notify();
    });
}

// A field or operator cell: the trigger shows the row's present choice; a click opens the row's
// pre-built picker list under it, which takes Up and Down before its search input does.
Element picker_cell(Shell& shell, ui::ViewContext<Shell>& cx, const std::string& id,
                    std::string label, FormMode mode, std::size_t row, std::uint8_t cell,
                    PickerKind kind, float popup_width) {
    // Works with the lists already built for the rows, so refresh_shell_field_pickers has to run
    // before the rows are drawn. The same function serves sort fields, filter fields and
    // operators; kind and row select the list.
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto list = field_picker(shell.field_pickers, kind, row);
    const auto& open_list = shell.field_pickers.open_picker;
    // Openness is not stored per cell but found by comparing this row's list with the one
    // open_picker. Opening another cell's list therefore closes this popup with the next draw.
    const bool open = list && open_list && open_list->id() == list->id();
    auto e = cell_trigger(theme, id, std::move(label), false, open);
    if (open) {
        auto body = popup_box(theme, popup_width)
                        .max_h(px(320))
                        .overflow_y_scroll()
                        .child(Element::view(*list));
        auto popup = ui::popover(id + "-popup", std::move(body), shell.table_panels.picker_focus,
                                 [self, w = &cx.window()] {
                                     (void)self.update([&](Shell& s, ui::EntityContext& c) {
                                         // Dismissing the popup hands the focus back to the form,
                                         // so the form's keys go on working from the cell that was
                                         // open.
                                         s.field_pickers.open_picker.reset();
                                         w->focus(s.table_panels.form_focus);
                                         c.notify();
                                     });
                                 });
        popup.capture_key_down([l = *list](const ui::KeyDownEvent& k, ui::EventContext& ecx) {
            const auto& key = k.keystroke;
            // With secondary, Alt or Shift held the arrows are not taken, so the search input can
            // still use them for its own editing.
            if ((key.key != "up" && key.key != "down") || key.modifiers.secondary ||
                key.modifiers.alt || key.modifiers.shift)
                return;
            move_field_pick(l, key.key == "down");
            ecx.stop_propagation();
        });
        e.overlay(std::move(popup));
    } else {
        // A click takes the same path as the keyboard, so the stored focus and the picker state
        // end up the same either way.
        e.on_click(on_shell_click(self, [mode, row, cell](Shell& s, ui::Window& w) {
            focus_form_cell(s, mode, row, cell, true, w);
        }));
    }
    return e;
}

// An empty string when there are no labels or the present choice is not among them, so the trigger
// is blank instead of naming a wrong field.
std::string field_label(const FieldPickChoices& picks) {
    const auto& labels = picks.options.labels;
    if (!labels || !picks.current || *picks.current >= labels->size()) return {};
    return (*labels)[*picks.current];
}

// ---- sort panel

void apply_sort_panel(Shell& s, ui::Window& w, bool clear) {
    // Clear and Apply share the ending: the panel closes and the query runs, even if the rows are
    // the same as before. The state has to change first, since the query is built from it.
    change_tools(s, [&](TableToolsState& st, GridView&) {
        clear ? clear_sort_rows(st) : commit_sort_rows(st);
        return 0;
    });
    s.sort_panel_open = false;
    apply_view_query(s, w.app());
}

}  // namespace

// ---- fields panel

Element render_fields_panel(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    ui::Window* window = &cx.window();
    auto root = Element::div().id("fields-panel-body").flex_col().gap(px(6)).w(px(288));
    if (!shell.grid) return root;
    // The lists are copied out of the grid so that the elements can be built after the read has
    // ended.
    std::vector<std::size_t> order;
    std::vector<bool> visible;
    std::vector<std::string> titles, icons;
    shell.grid->read([&](const GridView& g) {
        order = g.view_state().view_column_order;
        visible = g.view_state().column_visible;
        titles = g.column_info().titles;
        icons = g.column_info().icons;
    });

    auto header = Element::div().flex_row().gap(px(6));
    header.child(icon_text_button(theme, "show-all", "eye", "Show all", false)
                     .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                         // The state changes first and reports which fields were hidden before;
                         // just those are handed on to be written, not the whole table.
                         auto shown = change_tools(s, [](TableToolsState& st, GridView&) {
                             return show_all_fields(st);
                         });
                         set_columns_visible(s, shown, true, w.app());
                     })));
    header.child(icon_text_button(theme, "hide-all", "eye-off", "Hide all", false)
                     .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                         auto hidden = change_tools(s, [](TableToolsState& st, GridView& g) {
                             std::vector<bool> provider;
                             // An enrichment field counts as a provider column. hide_all_fields
                             // uses these flags to leave an ordinary field visible where there is
                             // one.
                             for (const auto& f : g.fields())
                                 provider.push_back(f.field_type.if_enrichment() != nullptr);
                             return hide_all_fields(st, provider);
                         });
                         set_columns_visible(s, hidden, false, w.app());
                     })));
    root.child(std::move(header));

    auto list = Element::div()
                    .id("fields-list")
                    .flex_col()
                    .overflow_y_scroll()
                    .max_h(px(panel_list_max_height(window->size().height)));
    clear_hovered_on_leave(list, "fields", self);
    // By the time of the drop the new order must already be in memory, put there by the move
    // callback of sortable_row below, so this just saves the layout. The drag is ended for a row
    // of another list too, but then nothing is saved.
    list.on_drop<ReorderDrag>([self](const ReorderDrag& drag, ui::Point, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            s.list_drag.reset();
            if (drag.list == "fields") save_column_layout(s, w.app());
            c.notify();
        });
    });
    const auto gap = dragged_in(shell, "fields");
    const auto hovered = hovered_in(shell, "fields");
    // Two numbers are in play: `pos` is the place in the display order and is used for dragging,
    // while `f` is the field itself and is used for ids, hover and visibility. Mixing them up
    // works until the first reorder.
    for (std::size_t pos = 0; pos < order.size(); ++pos) {
        const std::size_t f = order[pos];
        // The dragged row is left out and a gap of the same height, 36 px, takes its place, so the
        // rest of the list does not jump.
        if (gap == pos) {
            list.child(Element::div().id(numbered("field-gap-", f)).w_full().h(px(36)));
            continue;
        }
        // The order, flags, titles and icons are separate lists that may differ in length. A field
        // without a flag is drawn as hidden, and one without a title gets an empty label.
        const bool shown = f < visible.size() && visible[f];
        const std::string label = f < titles.size() ? titles[f] : std::string();
        const std::optional<std::string> icon =
            f < icons.size() ? std::optional(icons[f]) : std::nullopt;
        auto row = Element::div()
                       .id(numbered("field-row-", f))
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .h(px(36))
                       .px_(px(8))
                       .flex_none()
                       .rounded(px(6));
        if (hovered == f) row.bg(theme.color("surface"));
        if (icon) row.child(Element::icon(*icon).size(px(14)).text_color(theme.color("muted_text")));
        row.child(Element::text(label)
                      .grow()
                      .truncate()
                      .text_color(shown ? theme.color("text") : theme.color("muted_text")));
        auto eye = icon_button(theme, numbered("field-eye-", f), shown ? "eye" : "eye-off",
                               shown ? "Hide field" : "Show field")
                       .on_click(on_shell_click(self, [f](Shell& s, ui::Window& w) {
                           // Returns the new flag, or nothing for a field without one, in which
                           // case there is nothing to write either.
                           auto now = change_tools(s, [f](TableToolsState& st, GridView&) {
                               return toggle_field_visible(st, f);
                           });
                           if (now) set_columns_visible(s, {f}, *now, w.app());
                       }));
        // The eye of a shown field is made transparent instead of being left out, so the label
        // keeps its width when the pointer arrives. A hidden field shows its crossed eye all the
        // time.
        if (shown && hovered != f) eye.opacity(0.0f);
        row.child(std::move(eye));
        track_hovered(row, "fields", f, self);
        list.child(sortable_row(std::move(row), "fields", pos, label, icon, {260, 36}, self,
                                window, [](Shell& s, std::size_t from, std::size_t to) {
                                    return change_tools(s, [&](TableToolsState& st, GridView&) {
                                        return move_display_field(st, from, to);
                                    });
                                }));
    }
    root.child(std::move(list));
    return root;
}

// ---- sort panel

Element render_sort_panel(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto root = Element::div().id("sort-panel-body").flex_col().gap(px(8)).w(px(480));
    // Attached before the grid is checked, so keys such as Escape also work on a panel that has no
    // rows to show.
    attach_form_actions(root, shell, self, FormMode::Sort);
    if (!shell.grid) return root;
    // Brings the per-row picker lists up to date; picker_cell below looks them up by row index.
    refresh_shell_field_pickers(shell, cx.app());
    std::vector<SortRow> rows;
    std::vector<FieldPickChoices> picks;
    shell.grid->read([&](const GridView& g) {
        rows = g.view_state().sort_rows;
        // One entry per row in the same order, so picks[i] belongs to rows[i] in the loop below.
        for (const auto& r : rows) picks.push_back(field_choices(g, r.field_index, r.path));
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto line = Element::div().flex_row().items_center().gap(px(8));
        line.child(labelled(theme, "Field",
                            picker_cell(shell, cx, numbered("sort-field-", i),
                                        field_label(picks[i]), FormMode::Sort, i, 0,
                                        PickerKind::SortField, shell.field_pickers.popup_width),
                            260));
        std::vector<controls::SelectChoice> directions;
        // The order of the choices fixes the selected index passed to the select below: Ascending
        // is 0 and Descending is 1.
        for (bool ascending : {true, false})
            directions.push_back({ascending ? "Ascending" : "Descending", "",
                                  [i, ascending](Shell& s, ui::Window&) {
                                      change_tools(s, [&](TableToolsState& st, GridView&) {
                                          // The row number was captured when the panel was drawn,
                                          // and the row may be gone when the choice is made, so it
                                          // is checked again.
                                          if (i < st.sort_rows.size())
                                              st.sort_rows[i].ascending = ascending;
                                          return 0;
                                      });
                                  }});
        line.child(labelled(theme, "Direction",
                            controls::select(shell, theme, numbered("sort-direction-", i),
                                             std::move(directions), rows[i].ascending ? 0 : 1,
                                             false, 140),
                            140));
        // The mouse cannot remove the last row, in line with remove_sort_row, which refuses it
        // too. The delete key of the form resets the lone row instead.
        const bool lone = rows.size() < 2;
        auto trash = icon_button(theme, numbered("sort-trash-", i), "trash", "Delete sort")
                         .disabled(lone);
        when_enabled(trash, lone, self, [i](Shell& s, ui::Window&) {
            change_tools(s, [i](TableToolsState& st, GridView&) { return remove_sort_row(st, i); });
        });
        line.child(std::move(trash));
        root.child(std::move(line));
    }
    auto buttons = Element::div().flex_row().gap(px(6));
    // The same limit that add_sort_row checks; here it greys out the button, there it protects the
    // state when the call comes from a key.
    const bool full = rows.size() >= kMaxSortRows;
    auto add = icon_text_button(theme, "sort-add", "plus", "Add sort", full);
    when_enabled(add, full, self, [](Shell& s, ui::Window&) {
        change_tools(s, [](TableToolsState& st, GridView& g) {
            return add_sort_row(st, g.fields().size());
        });
    });
    buttons.child(std::move(add));
    // Clear does not wait for Apply: it empties the applied sort as well, closes the panel and
    // runs the query.
    buttons.child(ui::button(theme, "sort-clear", "Clear")
                      .on_click(on_shell_click(
                          self, [](Shell& s, ui::Window& w) { apply_sort_panel(s, w, true); })));
    buttons.child(ui::button(theme, "sort-apply", "Apply")
                      .on_click(on_shell_click(
                          self, [](Shell& s, ui::Window& w) { apply_sort_panel(s, w, false); })));
    root.child(std::move(buttons));
    return root;
}

// ---- filter panel

void rebuild_filter_inputs(Shell& shell, ui::App& app) {
    // Editors are loaded from the rows, so whatever was typed and not synced into them is lost
    // here. Callers that want to keep it run sync_filter_inputs first. The picker state goes too,
    // since it belongs to the old set of rows.
    shell.table_panels.value_keys.clear();
    shell.table_panels.calendar.reset();
    shell.table_panels.range_start.reset();
    if (!shell.grid) return;
    shell.grid->read([&](const GridView& g) { load_filter_value_editors(app, g.view_state()); });
    // One entry per pending row, matched by index. focus_form_cell later empties the entries
    // without changing their number.
    shell.table_panels.value_keys.resize(
        shell.grid->read([](const GridView& g) { return g.view_state().filter_rows.size(); }));
}

void open_filter_panel(Shell& shell, ui::Window& window) {
    // The sort panel is closed because both forms use the same form_focus and the same open
    // picker.
    shell.filter_panel_open = true;
    shell.sort_panel_open = false;
    change_tools(shell, [](TableToolsState& st, GridView&) {
        reset_filter_rows(st);
        return 0;
    });
    // Has to follow the reset of the rows; otherwise the editors would still show values from the
    // last time the panel was open.
    rebuild_filter_inputs(shell, window.app());
    // The form is drawn by the next frame; the focus moves into it then.
    shell.pending_focus = shell.table_panels.form_focus;
}

namespace {

// A change of the pending rows' count: the typed values are kept in the rows, then every row
// gets its editor again.
template <class F>
void change_filter_rows(Shell& s, ui::App& app, F f) {
    // f tells whether it changed the rows. When it refuses, for instance at the row limit, the
    // editors stay as they are; the typed values have been synced into the rows all the same.
    const bool changed = change_tools(s, [&](TableToolsState& st, GridView&) {
        sync_filter_inputs(app, st);
        return f(st);
    });
    if (changed) rebuild_filter_inputs(s, app);
}

void apply_filter_panel(Shell& s, ui::Window& w) {
    // Apply is all or nothing: a single incomplete row stops the commit, and the applied filter
    // stays as it was. The typed values are synced first because completeness is judged on the
    // rows, not on the editors.
    const bool complete = change_tools(s, [&](TableToolsState& st, GridView&) {
        sync_filter_inputs(w.app(), st);
        for (const auto& row : st.filter_rows)
            if (!is_condition_complete(st, row)) return false;
        // Reached once all the rows have passed; it runs in the same change as the check, so
        // nothing can alter the rows in between.
        commit_filter_rows(st);
        return true;
    });
    // An incomplete row keeps the panel open; the user completes or deletes it.
    if (!complete) return;
    s.filter_panel_open = false;
    apply_view_query(s, w.app());
}

// The typed values are not synced here, as they are meant to go. The editors are rebuilt from the
// default row, so the old text does not come back when they are next shown.
void clear_filter_panel(Shell& s, ui::Window& w) {
    change_tools(s, [](TableToolsState& st, GridView&) {
        clear_filter_rows(st);
        return 0;
    });
    rebuild_filter_inputs(s, w.app());
    s.filter_panel_open = false;
    apply_view_query(s, w.app());
}

// Draws one condition as join, field, operator, value and delete button. `i` is the index in the
// flat filter_rows, also for a row inside a group; the pickers, editors and handlers all use that
// index.
Element filter_row_element(Shell& shell, ui::ViewContext<Shell>& cx, const GridView& g,
                           std::size_t i, bool first_of_scope) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto& st = g.view_state();
    const FilterRow& row = st.filter_rows[i];
    auto line = Element::div().id(numbered("filter-row-", i)).flex_row().items_center().gap(px(8));
    // The first row of a scope has nothing before it to be joined to, so it reads "Where". The box
    // has the same width as the join control of the other rows, which keeps the columns aligned.
    if (first_of_scope) {
        line.child(Element::div().w(px(84)).h(px(32)).flex_none().child(Element::text("Where")));
    } else {
        // The join belongs to the scope and not to the row. Changing it on one row changes it for
        // the whole group, or for the whole top level. A group index without a combinator is shown
        // as OR.
        const bool and_join =
            row.group ? (*row.group < st.group_combinators.size() && st.group_combinators[*row.group])
                      : st.root_combinator;
        std::vector<controls::SelectChoice> joins;
        for (bool join : {true, false})
            joins.push_back({join ? "AND" : "OR", "", [i, join](Shell& s, ui::Window&) {
                                 change_tools(s, [&](TableToolsState& t, GridView&) {
                                     return set_row_combinator(t, i, join);
                                 });
                             }});
        line.child(Element::div().w(px(84)).flex_none().child(
            controls::select(shell, theme, numbered("filter-match-", i), std::move(joins),
                             and_join ? 0 : 1, false, 96)));
    }
    line.child(labelled(theme, "Field",
                        picker_cell(shell, cx, numbered("filter-field-", i),
                                    field_label(field_choices(g, row.field_index, row.path)),
                                    FormMode::Filter, i, 0, PickerKind::FilterField,
                                    shell.field_pickers.popup_width),
                        170));
    const auto ops = filter_row_operator_options(st, i);
    // An operator that the field does not offer leaves the trigger blank, instead of showing the
    // label at ops.position as though it had been chosen.
    const bool offered = std::find(ops.operators.begin(), ops.operators.end(), row.op) !=
                         ops.operators.end();
    line.child(labelled(theme, "Operator",
                        picker_cell(shell, cx, numbered("filter-operator-", i),
                                    offered && ops.position < ops.labels.size()
                                        ? ops.labels[ops.position]
                                        : std::string(),
                                    FormMode::Filter, i, 1, PickerKind::FilterOperator, 200),
                        150));
    auto value = Element::div().flex_col().grow();
    // An operator without a value leaves this box empty but still in the line, where it grows to
    // fill the space and holds the delete button at the right edge. Such a row has two cells for
    // the keyboard.
    if (!is_no_value_operator(row.op)) {
        value.child(caption(theme, "Value"));
        value.child(render_value_cell(shell, cx, st, i));
    }
    line.child(std::move(value));
    const bool lone = st.filter_rows.size() < 2;
    auto trash =
        icon_button(theme, numbered("filter-trash-", i), "trash", "Delete condition").disabled(lone);
    when_enabled(trash, lone, self, [i](Shell& s, ui::Window& w) {
        // Goes through change_filter_rows, so values typed in the other rows move along with them
        // when the indexes shift.
        change_filter_rows(s, w.app(), [i](TableToolsState& t) { return remove_filter_row(t, i); });
    });
    line.child(std::move(trash));
    return line;
}


}  // namespace

Element render_filter_panel(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto root = Element::div().id("filter-panel-body").flex_col().gap(px(8)).w(px(640));
    // As in the sort panel, the keys are attached before the early return for a missing grid.
    attach_form_actions(root, shell, self, FormMode::Filter);
    if (!shell.grid) return root;
    refresh_shell_field_pickers(shell, cx.app());
    // Rows added from outside the panel (a cell's condition) get their inputs here.
    const std::size_t rows =
        shell.grid->read([](const GridView& g) { return g.view_state().filter_rows.size(); });
    // Done before the rows are drawn, because each value cell expects an editor at its row's
    // index.
    if (rows != filter_value_inputs(cx.app()).size()) rebuild_filter_inputs(shell, cx.app());
    shell.grid->read([&](const GridView& g) {
        const auto& st = g.view_state();
        // Counts the rows in groups as well, so at five conditions all the add buttons are
        // disabled together, those inside the groups included.
        const bool full = st.filter_rows.size() >= kMaxFilterRows;
        bool first = true;
        for (std::size_t i = 0; i < st.filter_rows.size(); ++i) {
            // Top-level rows come first and the groups follow in boxes, so the order on screen can
            // differ from the index. Rows {top, group 0, top} are drawn as 0, 2 and then 1.
            if (st.filter_rows[i].group) continue;
            root.child(filter_row_element(shell, cx, g, i, first));
            first = false;
        }
        for (std::size_t gi = 0; gi < st.group_combinators.size(); ++gi) {
            auto box = Element::div()
                           .id(numbered("filter-group-", gi))
                           .flex_col()
                           .gap(px(6))
                           .p(px(8))
                           .rounded(px(6))
                           .border(1, theme.color("border"))
                           .child(caption(theme, st.root_combinator ? "And" : "Or"));
            // Each group is a scope of its own and starts again with "Where". The caption of the
            // box shows the top-level join, since that is what ties the group to the rest.
            bool first_in_group = true;
            for (std::size_t i = 0; i < st.filter_rows.size(); ++i) {
                if (st.filter_rows[i].group != gi) continue;
                box.child(filter_row_element(shell, cx, g, i, first_in_group));
                first_in_group = false;
            }
            auto add = icon_text_button(theme, numbered("filter-group-add-", gi), "plus",
                                        "Add condition", full);
            // The group index is captured at drawing time; add_filter_condition checks it again
            // and refuses a group that has gone since.
            when_enabled(add, full, self, [gi](Shell& s, ui::Window& w) {
                change_filter_rows(s, w.app(),
                                   [gi](TableToolsState& t) { return add_filter_condition(t, gi); });
            });
            box.child(std::move(add));
            root.child(std::move(box));
        }
        // Groups held in carried_groups have no rows in this form, so the note is what shows that
        // they exist.
        if (!st.carried_groups.empty())
            root.child(Element::text(kept_groups_note(st.carried_groups.size()))
                           .id("filter-kept-groups")
                           .text_size(rems(0.75))
                           .text_color(theme.color("muted_text")));
        auto buttons = Element::div().flex_row().gap(px(6));
        auto add_group =
            icon_text_button(theme, "filter-add-group", "plus", "Add condition group", full);
        when_enabled(add_group, full, self, [](Shell& s, ui::Window& w) {
            change_filter_rows(s, w.app(), [](TableToolsState& t) { return add_filter_group(t); });
        });
        auto add = icon_text_button(theme, "filter-add", "plus", "Add condition", full);
        when_enabled(add, full, self, [](Shell& s, ui::Window& w) {
            change_filter_rows(
                s, w.app(), [](TableToolsState& t) { return add_filter_condition(t, std::nullopt); });
        });
        buttons.child(std::move(add_group)).child(std::move(add));
        buttons.child(ui::button(theme, "filter-clear", "Clear")
                          .on_click(on_shell_click(self, clear_filter_panel)));
        // Apply here requires all the rows to be complete and closes the panel, whereas Enter in
        // the form goes through apply_complete_filter and leaves it open.
        buttons.child(ui::button(theme, "filter-apply", "Apply")
                          .on_click(on_shell_click(self, apply_filter_panel)));
        root.child(std::move(buttons));
    });
    return root;
}

// ---- views list

void start_view_rename(Shell& shell, const std::string& view_id, ui::Window& window) {
    // Begins renaming in place: finds the name, creates the input the first time, fills it in and
    // focuses it. An unknown id or the default view leaves everything as it was.
    if (!shell.grid) return;
    std::optional<std::string> name;
    shell.grid->read([&](const GridView& g) {
        for (const auto& v : g.view_state().view_tabs)
            if (v.id == view_id && !v.is_default) {
                name = v.name;
                return;
            }
    });
    if (!name) return;
    auto& panels = shell.table_panels;
    // The input and its subscription are made once and used again for later renames. Subscribing
    // on each rename would make one Enter run the commit several times.
    if (!panels.view_rename_input) {
        ui::TextInput::Options options;
        options.id = "view-rename-input";
        auto input = ui::make_entity<ui::TextInput>(options);
        // The handler holds the shell weakly, because the shell itself keeps the subscription; a
        // strong handle would keep the two alive through each other.
        auto self = shell_weak(shell);
        ui::App* app = &window.app();
        panels.view_rename_events.push_back(input.subscribe<ui::TextInputEvent>(
            [self, app](const ui::TextInputEvent& e) {
                using Kind = ui::TextInputEvent::Kind;
                if (e.kind != Kind::Enter && e.kind != Kind::FocusLost) return;
                (void)self.update([&](Shell& s, ui::EntityContext& c) {
                    if (e.kind == Kind::Enter) {
                        commit_view_rename(s, *app);
                    } else if (!s.table_panels.pointer_in_rename) {
                        // A press on the editor's own buttons moves the focus first; the
                        // button decides.
                        cancel_view_rename(s);
                    }
                    c.notify();
                });
            }));
        panels.view_rename_input = std::move(input);
    }
    // The id marks the rename as open and is what the commit later reads, so it is set before the
    // input takes the focus.
    panels.renaming_view_id = view_id;
    panels.view_rename_input->update(
        [&](ui::TextInput& t, ui::EntityContext& c) { t.set_text(*name, true, c); });
    window.focus(panels.view_rename_input->read(
        [](const ui::TextInput& t) { return t.focus_handle(); }));
}

void commit_view_rename(Shell& shell, ui::App& app) {
    auto& panels = shell.table_panels;
    if (!panels.view_rename_input) return;
    // Taking the id out at once ends the rename whatever happens next. If the input then loses the
    // focus and reports it, cancel_view_rename finds nothing left to undo, and a second commit
    // returns below.
    auto view_id = std::exchange(panels.renaming_view_id, std::nullopt);
    panels.pointer_in_rename = false;
    if (!view_id || !shell.grid) return;
    // Surrounding white space is dropped, so a name of blanks counts as empty and adding a
    // trailing space counts as no change.
    const std::string typed = std::string(model::trim_white_space(
        panels.view_rename_input->read([](const ui::TextInput& t) { return t.text(); })));
    bool send = false;
    shell.grid->read([&](const GridView& g) {
        for (const auto& v : g.view_state().view_tabs)
            if (v.id == *view_id) {
                // Stays false for an empty name, for the old name and for a view that is no longer
                // in the list; the rename then ends without a command.
                send = !typed.empty() && typed != v.name;
                return;
            }
    });
    if (send) run_view_command(shell, vc::Rename{*view_id, typed}, app);
}

// Resets the pointer flag along with the id. The editor disappears with the rename, and a flag
// left at true would make the next rename ignore a lost focus.
void cancel_view_rename(Shell& shell) {
    shell.table_panels.renaming_view_id.reset();
    shell.table_panels.pointer_in_rename = false;
}

Element render_views_list(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    ui::Window* window = &cx.window();
    auto root = Element::div().id("views-list-body").flex_col().gap(px(4)).w(px(260));
    // Copied out of the grid, so the rows below are built from one consistent state after the read
    // has ended.
    std::vector<ViewTab> views;
    std::size_t active = 0;
    std::optional<std::string> error;
    if (shell.grid)
        shell.grid->read([&](const GridView& g) {
            views = g.view_state().view_tabs;
            active = g.view_state().active_view_index;
            error = g.view_state().views_error;
        });
    const auto& panels = shell.table_panels;
    // The rename is stored by view id and turned into a position at each draw, so the editor stays
    // with its view when the order changes. If the view is gone, no editor is drawn.
    std::optional<std::size_t> renaming;
    if (panels.renaming_view_id)
        for (std::size_t i = 0; i < views.size(); ++i)
            if (views[i].id == *panels.renaming_view_id) renaming = i;
    const bool rename_open = renaming.has_value();

    root.child(Element::div()
                   .flex_row()
                   .items_center()
                   .h(px(24))
                   .child(Element::text("Table views").text_size(rems(0.75)).grow())
                   .child(icon_button(theme, "new-view", "plus", "New view")
                              .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                  // The names are read at the time of the click and not taken from
                                  // the drawn list, so a view added since then is counted when the
                                  // new name is chosen.
                                  std::vector<ViewTab> tabs;
                                  if (s.grid)
                                      s.grid->read(
                                          [&](const GridView& g) { tabs = g.view_state().view_tabs; });
                                  run_view_command(s, vc::Create{next_view_name(tabs)}, w.app());
                              }))));

    auto list = Element::div()
                    .id("views-list")
                    .flex_col()
                    .overflow_y_scroll()
                    .max_h(px(panel_list_max_height(window->size().height)));
    clear_hovered_on_leave(list, "views", self);
    list.on_drop<ReorderDrag>([self](const ReorderDrag& drag, ui::Point, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            s.list_drag.reset();
            // A drag that came from another list is ended but not saved here.
            if (drag.list != "views" || !s.grid) return;
            std::vector<std::string> ids;
            // The tabs were already moved in memory by the callback of sortable_row, so their
            // present order is the new order, and all the ids are sent in it.
            s.grid->read([&](const GridView& g) {
                for (const auto& v : g.view_state().view_tabs) ids.push_back(v.id);
            });
            run_view_command(s, vc::Reorder{std::move(ids)}, w.app());
            c.notify();
        });
    });
    const auto gap = dragged_in(shell, "views");
    const auto hovered = hovered_in(shell, "views");
    for (std::size_t i = 0; i < views.size(); ++i) {
        // The gap stands in for the dragged row, with the same 36 px height as the rows.
        if (gap == i) {
            list.child(Element::div().id("view-gap").w_full().h(px(36)));
            continue;
        }
        const ViewTab& view = views[i];
        auto row = Element::div()
                       .id(numbered("view-row-", i))
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .h(px(36))
                       .px_(px(8))
                       .flex_none()
                       .rounded(px(6))
                       .selected(i == active);
        if (hovered == i) row.bg(theme.color("surface"));
        // The check mark is drawn in each row and made transparent on the inactive ones, so the
        // names start at the same place.
        row.child(Element::icon("check").size(px(14)).opacity(i == active ? 1.0f : 0.0f));
        if (renaming == i && panels.view_rename_input) {
            auto editor =
                Element::div()
                    .id("view-rename")
                    .flex_row()
                    .items_center()
                    .gap(px(4))
                    .grow()
                    .child(Element::div().grow().child(Element::view(*panels.view_rename_input)))
                    .child(icon_button(theme, "view-rename-save", "check", "Save name")
                               .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                   commit_view_rename(s, w.app());
                               })))
                    .child(icon_button(theme, "view-rename-cancel", "x", "Cancel")
                               .on_click(on_shell_click(
                                   self, [](Shell& s, ui::Window&) { cancel_view_rename(s); })));
            // Records whether the pointer is over the editor, buttons included. The FocusLost
            // handler reads it: without it, pressing Save would first move the focus, cancel the
            // rename and leave nothing to save.
            editor.on_hover([self](bool entered, ui::EventContext& ecx) {
                update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext&) {
                    s.table_panels.pointer_in_rename = entered;
                });
            });
            editor.on_key_down([self](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
                if (e.keystroke.key != "escape") return;
                // Stopped here so that Escape ends the rename without also acting on the elements
                // around the editor.
                ecx.stop_propagation();
                update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
                    cancel_view_rename(s);
                    c.notify();
                });
            });
            row.child(std::move(editor));
        } else {
            auto name = Element::text(view.name).id(numbered("view-name-", i)).grow().truncate();
            // While a rename is open the names do not react to clicks, so a press beside the
            // editor ends the rename without also switching the view.
            if (!rename_open)
                name.cursor(ui::CursorStyle::Pointer)
                    .on_click(on_shell_click(self, [id = view.id, i](Shell& s, ui::Window& w) {
                        bool shown = false;
                        if (s.grid)
                            s.grid->read([&](const GridView& g) {
                                const auto& st = g.view_state();
                                // Whether the view is already shown is checked at the time of the
                                // click and by id, since positions may have changed since the row
                                // was drawn. Clicking the active view sends no command.
                                shown = st.active_view_index < st.view_tabs.size() &&
                                        st.view_tabs[st.active_view_index].id == id;
                            });
                        (void)i;
                        if (!shown) run_view_command(s, vc::SetActive{id}, w.app());
                    }));
            row.child(std::move(name));
        }
        // The buttons appear on the hovered row and stay away during a rename. The default view
        // can be duplicated but gets no rename or delete button; start_view_rename refuses it as
        // well.
        if (hovered == i && !rename_open) {
            if (!view.is_default)
                row.child(icon_button(theme, numbered("view-rename-", i), "pencil", "Rename view")
                              .on_click(on_shell_click(self, [id = view.id](Shell& s, ui::Window& w) {
                                  start_view_rename(s, id, w);
                              })));
            row.child(icon_button(theme, numbered("view-copy-", i), "copy", "Duplicate view")
                          .on_click(on_shell_click(self, [id = view.id](Shell& s, ui::Window& w) {
                              run_view_command(s, vc::Duplicate{id}, w.app());
                          })));
            if (!view.is_default)
                row.child(icon_button(theme, numbered("view-delete-", i), "trash", "Delete view")
                              .on_click(on_shell_click(self, [id = view.id](Shell& s, ui::Window& w) {
                                  run_view_command(s, vc::Delete{id}, w.app());
                              })));
        }
        // Here the hover is recorded by position, while the fields list records the field index.
        track_hovered(row, "views", i, self);
        list.child(sortable_row(std::move(row), "views", i, view.name, std::nullopt, {240, 36},
                                self, window, [](Shell& s, std::size_t from, std::size_t to) {
                                    // Moves the tab in memory and adjusts the active index with
                                    // it, so the check mark stays on the same view while rows
                                    // change places. Saving is left to the drop.
                                    return change_tools(s, [&](TableToolsState& st, GridView&) {
                                        return move_view_entry(st.view_tabs, st.active_view_index,
                                                               from, to);
                                    });
                                }));
    }
    root.child(std::move(list));
    // The error text comes from the view state and is shown beneath the list, which stays usable.
    if (error)
        root.child(Element::div()
                       .id("views-error")
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .child(Element::icon("circle-alert").size(px(14)).text_color(theme.color("danger")))
                       .child(Element::text(*error).text_size(rems(0.75))));
    return root;
}

}  // namespace zevadev::app
