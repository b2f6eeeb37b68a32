// A filter row's value cell: a text input, or a choice or date picker hung from a trigger. The
// pickers' state lives in the value editor pools (what is picked, open or not) and in the
// panels' state (the highlighted entry, calendar or presets).

#include <chrono>
#include <string>

#include "shell/edit/choice_picker.hpp"
#include "shell/table/panels/filter_form.hpp"
#include "shell/table/panels/value_pickers.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/ui/values.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// Appends the number to the prefix, so "filter-value-" with row 2 becomes "filter-value-2" and two
// rows don't share an element id.
std::string numbered(std::string_view prefix, std::size_t n) {
    return std::string(prefix) + std::to_string(n);
}

// Grows the vector up to the row first: asking for row 3 of an empty one makes four default
// entries. The reference points into that vector, so don't hold it across another call that may
// grow it.
TablePanelsState::ValuePickerKeys& keys_of(Shell& s, std::size_t row) {
    auto& keys = s.table_panels.value_keys;
    if (keys.size() <= row) keys.resize(row + 1);
    return keys[row];
}

// The reading counterpart of keys_of: it leaves the vector as it is and gives null for a row that
// has no entry yet. Drawing goes through here, so callers must handle null as "no highlight,
// presets shown".
const TablePanelsState::ValuePickerKeys* keys_if(const Shell& s, std::size_t row) {
    const auto& keys = s.table_panels.value_keys;
    return row < keys.size() ? &keys[row] : nullptr;
}

// The row's picker kind and its target's choices, read from the grid.
struct RowTarget {
    // Stays false without a grid or when the row is past the filter rows; the key handlers below
    // then report the key as not handled.
    bool exists = false;
    ValuePickerKind kind = ValuePickerKind::Text;
    // A copy, so the choices can still be used after the grid read that produced them has ended.
    std::vector<model::SelectChoice> choices;
    bool multiple = false;
    bool between = false;
};
// Takes everything in one read of the grid and returns it by value. Click handlers call this again
// at press time, so they work with the operator and choices the row has then, not with those it
// had when it was drawn.
RowTarget row_target(const Shell& s, std::size_t row) {
    RowTarget out;
    if (!s.grid) return out;
    s.grid->read([&](const GridView& g) {
        const auto& st = g.view_state();
        if (row >= st.filter_rows.size()) return;
        const auto& r = st.filter_rows[row];
        out.exists = true;
        out.kind = value_picker_kind(st, r);
        if (const auto* c = filter_row_choices(st, r)) out.choices = *c;
        out.multiple = is_multiple_choice_operator(r.op);
        out.between = r.op == query::FilterOperator::Between;
    });
    return out;
}

// Editors are found by filter row position. None when the pool has fewer entries than the row
// needs, which callers treat as "no picker here".
std::optional<ui::Entity<ChoiceValueState>> choice_editor(ui::App& app, std::size_t row) {
    auto all = filter_choice_values(app);
    if (row >= all.size()) return std::nullopt;
    return all[row];
}
std::optional<ui::Entity<DateValueState>> date_editor(ui::App& app, std::size_t row) {
    auto all = filter_date_values(app);
    if (row >= all.size()) return std::nullopt;
    return all[row];
}

std::string search_text(const ChoiceValueState& c) {
    return c.search.read([](const ui::TextInput& t) { return t.text(); });
}

// The result holds positions in t.choices, not names. If the search leaves just the third choice,
// this returns {2}, and a highlight at position 0 of the drawn list means choice 2.
std::vector<std::size_t> matching_choices(const RowTarget& t, const ChoiceValueState& c) {
    return filter_choices(t.choices, search_text(c)).matches;
}

// The picker closed: the focus goes back to the form and the complete rows apply.
void after_close(Shell& s, ui::Window& w) {
    // The calendar is kept in the shell and not per row, so it is dropped on closing; the next
    // opening builds one with the date stored by then. A half-made range goes with it, otherwise
    // the next first press would count as its end.
    s.table_panels.calendar.reset();
    s.table_panels.range_start.reset();
    w.focus(s.table_panels.form_focus);
    apply_complete_filter(s, w.app());
}

// Confirms choice `index` of the target: toggled under a list operator (the picker stays
// open), else the only pick (the picker closes).
void pick_choice(Shell& s, ui::Window& w, std::size_t row, const RowTarget& t,
                 std::optional<std::size_t> index) {
    // The row may have lost its editor between drawing and the press; the pick is then ignored.
    auto editor = choice_editor(w.app(), row);
    if (!editor) return;
    // The update only reports whether the picker ended up closed. Moving the focus and applying
    // the filter wait until the editor's update is over.
    const bool closed = editor->update([&](ChoiceValueState& c, ui::EntityContext& cx) {
        // No index, or one past the choices, changes no pick. This is how Enter with nothing to
        // confirm leaves an open picker as it was.
        if (index && *index < t.choices.size()) {
            // toggle_choice returns false for a single-choice operator, so picking the already
            // picked name again also closes the picker.
            if (!toggle_choice(c.selected, t.choices[*index].name, t.multiple)) c.open = false;
        }
        cx.notify();
        return !c.open;
    });
    if (closed) after_close(s, w);
}

// Stores preset `index`; one without a count closes the picker.
void pick_preset(Shell& s, ui::Window& w, std::size_t row, std::size_t index) {
    auto editor = date_editor(w.app(), row);
    const auto presets = date_presets();
    if (!editor || index >= presets.size()) return;
    const bool closed = editor->update([&](DateValueState& d, ui::EntityContext& cx) {
        // Replaces whatever date or preset the row held. A counted preset starts again at its
        // default count, even if the old value was the same preset with another count.
        d.text = date_preset_value(presets[index]);
        // A counted preset keeps the picker open so that the count row, which appears once such a
        // value is stored, can be used to change the number.
        if (!presets[index].takes_count) d.open = false;
        cx.notify();
        return !d.open;
    });
    if (closed) after_close(s, w);
}

// A day picked in the calendar: the date, or (for "between") the range's start and then its
// end; the picker closes once the value is whole.
void pick_day(Shell& s, ui::Window& w, std::size_t row, ui::CalendarDate day) {
    auto editor = date_editor(w.app(), row);
    if (!editor) return;
    // Read before anything is stored, because the same press means a whole value for a single date
    // and half of one for a range.
    const bool range = editor->read([](const DateValueState& d) { return d.range; });
    CalendarPick pick;
    if (range) {
        // First press of a range: the day waits in the shell's state and the editor's text is
        // untouched, so the old value stands until the second press.
        if (!s.table_panels.range_start) {
            s.table_panels.range_start = day;
            return;
        }
        // Start and end are passed on in the order of the presses: pressing the 3rd and then the
        // 10th gives start 3 and end 10.
        pick.is_range = true;
        pick.start = chrono_date(*s.table_panels.range_start);
        pick.end = chrono_date(day);
        // Cleared once used, so a further press would begin a new range instead of extending this
        // one.
        s.table_panels.range_start.reset();
    } else {
        pick.date = chrono_date(day);
    }
    date_text_from_calendar(*editor, pick);
    // date_text_from_calendar works on the editor itself, so the open flag is read again
    // afterwards to learn whether the value closed the picker.
    if (!editor->read([](const DateValueState& d) { return d.open; })) after_close(s, w);
}

// Gives the shell's one calendar, building it when there is none or when it belongs to another
// row. The reference points into the shell's state and ends with the next reset of that slot.
ui::Entity<ui::Calendar>& calendar_for(Shell& s, ui::Window& window, std::size_t row,
                                       const DateValueState& d) {
    auto& slot = s.table_panels.calendar;
    // The same calendar view is reused from frame to frame, so it is not rebuilt on every redraw.
    // Its initial day is therefore taken just at creation; a date changed later shows after the
    // slot has been reset.
    if (!slot || slot->first != row) {
        // Stays empty when the editor holds no calendar date, for example when its value is a
        // preset, and the calendar then opens with no day selected.
        std::optional<ui::CalendarDate> selected;
        if (d.calendar.date)
            selected = ui::CalendarDate{static_cast<int>(d.calendar.date->year()),
                                        static_cast<unsigned>(d.calendar.date->month()),
                                        static_cast<unsigned>(d.calendar.date->day())};
        auto self = s.self;
        // The press handler keeps the row number and a plain window pointer, so the calendar must
        // not outlive the window.
        slot.emplace(row, ui::make_entity<ui::Calendar>(
                              selected,
                              [self, w = &window, row](ui::CalendarDate day) {
                                  (void)self.update([&](Shell& sh, ui::EntityContext& cx) {
                                      pick_day(sh, *w, row, day);
                                      // The first day of a range is stored in the shell and not in
                                      // the editor, so the shell itself has to be redrawn for the
                                      // "Pick the last day" hint to appear.
                                      cx.notify();
                                  });
                              },
                              calendar_today()));
    }
    return slot->second;
}

// A row that switches what the date picker shows.
Element link_row(std::string id, std::string icon, std::string label) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(6))
        .h(px(28))
        .px_(px(8))
        .cursor(ui::CursorStyle::Pointer)
        .child(Element::icon(std::move(icon)).size(px(14)))
        .child(Element::text(std::move(label)).text_size(rems(0.875)));
}

// Highlighted and checked are independent: the first is where the keyboard stands, the second what
// is stored. A row can be either, both or neither.
Element list_row(const ui::Theme& theme, ui::ElementId id, std::string label, bool highlighted,
                 bool checked) {
    auto row = Element::div()
                   .id(std::move(id))
                   .flex_row()
                   .items_center()
                   .gap(px(6))
                   .h(px(28))
                   .px_(px(8))
                   .rounded(px(4))
                   .selected(highlighted)
                   .checked(checked)
                   .cursor(ui::CursorStyle::Pointer);
    if (highlighted) row.bg(theme.color("surface"));
    // The check icon is added to unchecked rows too, at opacity 0, so it takes up its space and
    // the labels stay in line.
    row.child(Element::icon("check").size(px(14)).opacity(checked ? 1.0f : 0.0f));
    row.child(Element::text(std::move(label)).text_size(rems(0.875)).grow().truncate());
    return row;
}

// Closes the row's pickers from a press outside or Escape.
std::function<void()> dismiss_value_picker(ui::WeakEntity<Shell> self, ui::Window* w,
                                           std::size_t row) {
    // Captures the row and not an editor: the editors are looked up when the picker is dismissed,
    // so a row that has none by then is skipped.
    return [self, w, row] {
        ui::App* app = &w->app();
        (void)self.update([&](Shell& s, ui::EntityContext& cx) {
            // The closure isn't told which kind of picker was open, so it closes both; clearing a
            // flag that is already false changes nothing.
            if (auto c = choice_editor(*app, row))
                c->update([](ChoiceValueState& v, ui::EntityContext& ccx) {
                    v.open = false;
                    ccx.notify();
                });
            if (auto d = date_editor(*app, row))
                d->update([](DateValueState& v, ui::EntityContext& dcx) {
                    v.open = false;
                    dcx.notify();
                });
            // A range with just its first day picked is abandoned here, and the editor's text
            // stays as it was before that press.
            s.table_panels.calendar.reset();
            s.table_panels.range_start.reset();
            // The picker had the focus. Without handing it back, the form's own keys would stop
            // working, since they need the focus inside the form.
            w->focus(s.table_panels.form_focus);
            cx.notify();
        });
    };
}

Element choice_popup(Shell& shell, ui::ViewContext<Shell>& cx, std::size_t row,
                     const RowTarget& t, const ChoiceValueState& c) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto* keys = keys_if(shell, row);
    const auto highlight = keys ? keys->highlight : std::nullopt;
    auto list = Element::div()
                    .id(std::string(kChoiceValueList))
                    .flex_col()
                    .overflow_y_scroll()
                    .max_h(px(240));
    // Computed afresh for each draw from the search text, so the list and the positions the
    // keyboard uses follow the typing.
    const auto matches = matching_choices(t, c);
    if (matches.empty())
        list.child(Element::text("No matches")
                       .id("choice-value-empty")
                       .px_(px(8))
                       .py(px(6))
                       .text_color(theme.color("muted_text")));
    // Two numberings meet here: pos is the place in the filtered list, used by the highlight and
    // the element ids, while matches[pos] is the place among all choices, used by pick_choice.
    // With choices A, B, C and a search matching C, pos is 0 and the index 2.
    for (std::size_t pos = 0; pos < matches.size(); ++pos) {
        const auto& choice = t.choices[matches[pos]];
        // Picks are stored by name, so they survive a change in the order of the choices or in the
        // search.
        const bool picked =
            std::find(c.selected.begin(), c.selected.end(), choice.name) != c.selected.end();
        const bool lit = highlight_in(highlight, kChoiceValueList) && highlight->position == pos;
        list.child(list_row(theme, ui::ElementId("choice-value-choice", static_cast<std::int64_t>(pos)),
                            choice.name, lit, picked)
                       .on_click(on_shell_click(self, [row, index = matches[pos]](Shell& s,
                                                                                 ui::Window& w) {
                           // The target is read again at the press, but the index comes from the
                           // draw; pick_choice checks it against the current choices.
                           pick_choice(s, w, row, row_target(s, row), index);
                       })));
    }
    auto body = popup_box(theme, 240)
                    .child(Element::div()
                               .h(px(30))
                               .px_(px(6))
                               .rounded(px(6))
                               .border(1, theme.color("border"))
                               .child(Element::view(c.search)))
                    .child(std::move(list));
    return ui::popover(numbered("choice-value-", row), std::move(body),
                       shell.table_panels.picker_focus,
                       dismiss_value_picker(self, &cx.window(), row));
}

Element date_popup(Shell& shell, ui::ViewContext<Shell>& cx, std::size_t row,
                   const DateValueState& d) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    const auto* keys = keys_if(shell, row);
    const auto highlight = keys ? keys->highlight : std::nullopt;
    // Without an entry for the row the presets are shown, as the flag defaults to false.
    const bool calendar = keys && keys->calendar;
    auto body = popup_box(theme, 260);
    if (calendar) {
        // Drawing can create the calendar here, as a side effect on the shell's state.
        body.child(Element::view(calendar_for(shell, cx.window(), row, d)));
        if (d.range)
            body.child(Element::text(shell.table_panels.range_start ? "Pick the last day"
                                                                    : "Pick the first day")
                           .id("date-value-range-step")
                           .text_size(rems(0.75))
                           .text_color(theme.color("muted_text")));
        body.child(link_row("date-value-presets-back", "chevron-left", "Presets")
                       .on_click(on_shell_click(self, [row](Shell& s, ui::Window&) {
                           // Going back also drops the calendar and a first range day, so choosing
                           // the calendar again starts clean.
                           keys_of(s, row).calendar = false;
                           s.table_panels.calendar.reset();
                           s.table_panels.range_start.reset();
                       })));
    } else {
        auto list = Element::div().id(std::string(kDatePresetList)).flex_col();
        const auto presets = date_presets();
        for (std::size_t k = 0; k < presets.size(); ++k) {
            const bool lit = highlight_in(highlight, kDatePresetList) && highlight->position == k;
            // A preset without a count is stored as its bare template, so equal text means it is
            // the current one. Counted presets hold a number in place of {n} and get no check; the
            // count row below shows them instead.
            const bool stored = !presets[k].takes_count && d.text == presets[k].token_template;
            list.child(list_row(theme, ui::ElementId("date-value-preset", static_cast<std::int64_t>(k)),
                                std::string(presets[k].label), lit, stored)
                           .on_click(on_shell_click(self, [row, k](Shell& s, ui::Window& w) {
                               pick_preset(s, w, row, k);
                           })));
        }
        body.child(std::move(list));
        // A step of 0 serves as a test: it returns a value just for a counted preset, so the count
        // row is left out for dates, uncounted presets and an empty value.
        if (step_preset_count(d.text, 0)) {
            auto step = [&](std::string id, std::string icon, int delta) {
                return icon_button(theme, std::move(id), std::move(icon),
                                   delta < 0 ? "Fewer" : "More")
                    .on_click(on_shell_click(self, [row, delta](Shell&, ui::Window& w) {
                        if (auto e = date_editor(w.app(), row))
                            e->update([&](DateValueState& v, ui::EntityContext& ecx) {
                                // Steps from the text held at the press, so quick presses add up
                                // even before a redraw: 7, 8, 9. If the value is no longer a
                                // counted preset, it stays unchanged.
                                if (auto next = step_preset_count(v.text, delta)) v.text = *next;
                                ecx.notify();
                            });
                    }));
            };
            body.child(Element::div()
                           .id("date-value-count")
                           .flex_row()
                           .items_center()
                           .gap(px(6))
                           .child(step("date-value-count-less", "minus", -1))
                           .child(Element::text(d.text).id("date-value-count-text").grow())
                           .child(step("date-value-count-more", "plus", 1)));
        }
        body.child(link_row("date-value-calendar", "calendar",
                            d.range ? "Pick dates…" : "Pick a date…")
                       .on_click(on_shell_click(self, [row](Shell& s, ui::Window&) {
                           auto& k = keys_of(s, row);
                           k.calendar = true;
                           // The calendar has no highlighted entry. Clearing it here keeps a
                           // preset marked earlier from being confirmed by Enter after a return to
                           // the presets.
                           k.highlight.reset();
                           s.table_panels.range_start.reset();
                       })));
    }
    return ui::popover(numbered("date-value-", row), std::move(body),
                       shell.table_panels.picker_focus,
                       dismiss_value_picker(self, &cx.window(), row));
}

}  // namespace

// The placeholder flag changes the text colour alone; the caller passes the words to show in
// either case.
Element cell_trigger(const ui::Theme& theme, std::string id, std::string text, bool placeholder,
                bool open) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(6))
        .h(px(32))
        .px_(px(8))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .selected(open)
        .cursor(ui::CursorStyle::Pointer)
        .child(Element::text(std::move(text))
                   .grow()
                   .truncate()
                   .text_color(placeholder ? theme.color("muted_text") : theme.color("text")))
        .child(Element::icon("chevron-down").size(px(14)).text_color(theme.color("muted_text")));
}

// The shared frame of both popups, with the width in pixels. It starts empty and stacks what the
// caller adds from top to bottom.
Element popup_box(const ui::Theme& theme, double width) {
    return Element::div()
        .flex_col()
        .gap(px(4))
        .p(px(6))
        .w(px(width))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"));
}

// Picks the widget by the row's picker kind and falls back to the text input when the matching
// editor is missing. The row must be a valid position in state.filter_rows, as it is indexed
// without a check.
Element render_value_cell(Shell& shell, ui::ViewContext<Shell>& cx, const TableToolsState& state,
                          std::size_t row) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    ui::App& app = cx.app();
    const FilterRow& r = state.filter_rows[row];
    const std::string id = numbered("filter-value-", row);
    // Opening is left to focus_form_cell, so a press takes the form's own route into the cell
    // instead of setting the open flag here.
    auto open_cell = on_shell_click(self, [row](Shell& s, ui::Window& w) {
        focus_form_cell(s, FormMode::Filter, row, 2, true, w);
    });
    switch (value_picker_kind(state, r)) {
        case ValuePickerKind::Choice: {
            auto editor = choice_editor(app, row);
            if (!editor) break;
            // Filled from the state passed in, without reading the grid. Only the choices matter
            // to the popup; its click handlers read a full target of their own.
            RowTarget t;
            // The pointer can't be null here: value_picker_kind answers Choice only for a list
            // that exists and has entries.
            t.choices = *filter_row_choices(state, r);
            t.multiple = is_multiple_choice_operator(r.op);
            return editor->read([&](const ChoiceValueState& c) {
                const bool none = c.selected.empty();
                auto e = cell_trigger(theme, id, none ? "Select an option" : join_list_text(c.selected),
                                 none, c.open);
                // The trigger gets either the popup or the click handler. While the picker is
                // open, a press on the trigger has no opening handler to run.
                if (c.open)
                    e.overlay(choice_popup(shell, cx, row, t, c));
                else
                    e.on_click(std::move(open_cell));
                return e;
            });
        }
        case ValuePickerKind::Date: {
            auto editor = date_editor(app, row);
            if (!editor) break;
            return editor->read([&](const DateValueState& d) {
                // Shows the stored text as it is, so a preset appears by its key.
                auto e = cell_trigger(theme, id, d.text.empty() ? "Pick a date" : d.text,
                                 d.text.empty(), d.open);
                if (d.open)
                    e.overlay(date_popup(shell, cx, row, d));
                else
                    e.on_click(std::move(open_cell));
                return e;
            });
        }
        case ValuePickerKind::Text:
            break;
    }
    auto inputs = filter_value_inputs(app);
    // The text input draws its own border.
    auto box = Element::div().id(id).h(px(32)).flex_col().justify_center();
    // With no input for the row yet, an empty box of the same height is drawn, which keeps the
    // layout steady.
    if (row < inputs.size()) box.child(Element::view(inputs[row]));
    return box;
}

// Asks both pools directly, whatever the row's current kind, so it needs no grid.
bool value_picker_open(const Shell& shell, ui::App& app, std::size_t row) {
    (void)shell;
    if (auto c = choice_editor(app, row); c && c->read([](const ChoiceValueState& v) { return v.open; }))
        return true;
    if (auto d = date_editor(app, row); d && d->read([](const DateValueState& v) { return v.open; }))
        return true;
    return false;
}

// True means the open picker took the key, even if nothing moved; false leaves the key to the
// caller, as when the picker is closed or the row is a text input.
bool move_value_highlight(Shell& shell, ui::Window& window, std::size_t row, bool down) {
    const RowTarget t = row_target(shell, row);
    if (!t.exists) return false;
    ui::App& app = window.app();
    if (t.kind == ValuePickerKind::Choice) {
        auto editor = choice_editor(app, row);
        if (!editor || !editor->read([](const ChoiceValueState& c) { return c.open; })) return false;
        // Counts the matches and not all choices, so the highlight can't move past the entries
        // that are drawn.
        const auto n = editor->read([&](const ChoiceValueState& c) { return matching_choices(t, c).size(); });
        move_picker_highlight(keys_of(shell, row).highlight, kChoiceValueList, n, down);
        return true;
    }
    if (t.kind == ValuePickerKind::Date) {
        auto editor = date_editor(app, row);
        if (!editor || !editor->read([](const DateValueState& d) { return d.open; })) return false;
        auto& keys = keys_of(shell, row);
        // In calendar mode the key is still reported as handled, but the preset highlight behind
        // it stays where it is.
        if (!keys.calendar)
            move_picker_highlight(keys.highlight, kDatePresetList, date_presets().size(), down);
        return true;
    }
    return false;
}

// Returns by the same rule as move_value_highlight: true whenever a picker is open, including when
// there was nothing to confirm.
bool confirm_value_pick(Shell& shell, ui::Window& window, std::size_t row) {
    const RowTarget t = row_target(shell, row);
    if (!t.exists) return false;
    ui::App& app = window.app();
    if (t.kind == ValuePickerKind::Choice) {
        auto editor = choice_editor(app, row);
        if (!editor || !editor->read([](const ChoiceValueState& c) { return c.open; })) return false;
        // The index is worked out inside the read and used after it, because pick_choice updates
        // the same editor.
        const auto index = editor->read([&](const ChoiceValueState& c) {
            const auto matches = matching_choices(t, c);
            const auto* keys = keys_if(shell, row);
            return choice_to_confirm(matches, keys ? keys->highlight : std::nullopt, search_text(c));
        });
        pick_choice(shell, window, row, t, index);
        return true;
    }
    if (t.kind == ValuePickerKind::Date) {
        auto editor = date_editor(app, row);
        if (!editor || !editor->read([](const DateValueState& d) { return d.open; })) return false;
        const auto* keys = keys_if(shell, row);
        // Dates have no fallback like the choices' first match: a preset is stored just when the
        // highlight is in the preset list and the presets are showing.
        if (keys && !keys->calendar && highlight_in(keys->highlight, kDatePresetList) &&
            keys->highlight->position < date_presets().size())
            pick_preset(shell, window, row, keys->highlight->position);
        return true;
    }
    return false;
}

// Looks at the highlight alone; it doesn't check that the picker is open or that the position
// still has a match.
bool choice_highlight_in_list(const Shell& shell, std::size_t row) {
    const auto* keys = keys_if(shell, row);
    return keys && highlight_in(keys->highlight, kChoiceValueList);
}

// A row or editor that can't be found counts as not empty, so false doesn't prove there is a
// value.
bool value_cell_empty(const Shell& shell, ui::App& app, std::size_t row) {
    const RowTarget t = row_target(shell, row);
    if (!t.exists) return false;
    if (t.kind == ValuePickerKind::Choice) {
        auto editor = choice_editor(app, row);
        return editor && editor->read([](const ChoiceValueState& c) {
                   // Search text counts as content: with no pick but "ab" typed, the cell is not
                   // empty.
                   return c.selected.empty() && search_text(c).empty();
               });
    }
    if (t.kind == ValuePickerKind::Date) {
        auto editor = date_editor(app, row);
        return editor && editor->read([](const DateValueState& d) { return d.text.empty(); });
    }
    auto inputs = filter_value_inputs(app);
    return row < inputs.size() &&
           inputs[row].read([](const ui::TextInput& i) { return i.text().empty(); });
}

}  // namespace zevadev::app
