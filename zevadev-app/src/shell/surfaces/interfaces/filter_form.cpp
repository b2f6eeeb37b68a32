/*
 * Keeps a filter form's pending rows, their value editors and the conditions in force in step, and
 * draws the form. Most edits follow one path: the editors' texts are copied into the pending rows,
 * the rows are changed, and the editors are filled again from the rows, so skipping the first step
 * would lose what was just typed. Applying commits the pending rows and clearing empties them;
 * both then build the resulting group, which the click handlers in render emit as an event. The
 * conditions of the page's date range stay outside the rows throughout and are joined to the group
 * when it is built.
 */
#include "shell/surfaces/interfaces/filter_form.hpp"

#include <algorithm>
#include <utility>

#include "shell/table/controls/fields.hpp"
#include "shell/table/panels/panel_state.hpp"
#include "shell/table/panels/value_pickers.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "shell/ui/choice_value.hpp"
#include "shell/ui/values.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/filter_editor.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

bool is_range_condition(const query::FilterCondition& c, std::string_view field_id) {
    // A condition on a JSON sub-path of the field is never part of the range, even if its operator
    // and value would fit.
    if (c.field_id != field_id || c.json_path) return false;
    using Op = query::FilterOperator;
    using Kind = query::FilterValue::Kind;
    const Kind kind = c.value.kind();
    // Operator and value kind must match as a pair. "Is" with a fixed date or "between" with two
    // numbers is therefore an ordinary condition and stays among the rows.
    return (c.op == Op::Is && kind == Kind::RelativeDate) ||
           (c.op == Op::Between && kind == Kind::DateRange) ||
           ((c.op == Op::Lte || c.op == Op::Gte) && kind == Kind::Number);
}

RangeSplit split_range_conditions(query::FilterGroup group, std::string_view field_id) {
    RangeSplit out;
    std::vector<query::FilterCondition> kept;
    // Only the group's own conditions are sorted out, in their original order; nested groups are
    // not searched, so a range-like condition inside one stays where it is.
    for (auto& c : group.conditions) {
        if (is_range_condition(c, field_id))
            out.range.push_back(std::move(c));
        else
            kept.push_back(std::move(c));
    }
    group.conditions = std::move(kept);
    // The combinator and the nested groups travel along in rest, as only the conditions were
    // replaced.
    out.rest = std::move(group);
    return out;
}

query::FilterGroup build_filter_group(const query::FilterGroup& root,
                                      const std::optional<std::string>& range_field_id,
                                      const std::vector<query::FilterCondition>& range_conditions) {
    // Without a range to add, the root is returned untouched, including any range-like conditions
    // it already holds.
    if (!range_field_id || range_conditions.empty()) return root;
    // The range conditions split off here are dropped, so the given ones replace them instead of
    // piling up. A root of "A and date lte 7" with the range "date gte 3" gives "A and date gte
    // 3".
    RangeSplit split = split_range_conditions(root, *range_field_id);
    query::FilterGroup out;
    out.combinator = query::FilterCombinator::And;
    // Judged after the split, on what is left. An "and" root with a nested group is not flat
    // either and gets wrapped whole.
    const bool flat =
        split.rest.combinator == query::FilterCombinator::And && split.rest.groups.empty();
    if (flat) {
        out.conditions = std::move(split.rest.conditions);
    } else if (!split.rest.conditions.empty() || !split.rest.groups.empty()) {
        // An "or" root whose conditions were all range conditions has nothing left and no groups,
        // so it is skipped and no empty nested group is added.
        out.groups.push_back(std::move(split.rest));
    }
    for (const auto& c : range_conditions) out.conditions.push_back(c);
    return out;
}

// ---- the form

namespace {

using ui::Element;
using ui::px;
using ui::rems;

// The row number becomes part of the element id: form id "f" and row 2 give "f-value-input-2".
ui::Entity<ui::TextInput> new_value_input(const std::string& id, std::size_t row) {
    ui::TextInput::Options options;
    options.id = id + "-value-input-" + std::to_string(row);
    options.placeholder = "Value";
    return ui::make_entity<ui::TextInput>(options);
}

// Pending := applied (one default row when nothing is in force).
void reset_pending(FilterForm& form) {
    // Rows and combinators are copied together because a grouped row refers to its entry in
    // group_combinators by index. The default row goes into the pending rows alone, so the count
    // on the button stays at 0 when nothing is applied.
    auto& st = form.edit_state;
    st.filter_rows = st.applied_rows;
    st.root_combinator = st.applied_root_combinator;
    st.group_combinators = st.applied_group_combinators;
    if (st.filter_rows.empty()) st.filter_rows.push_back(default_filter_row(st));
}

// Keeps the order of field_options, so a position found in this list can be used directly as an
// index into field_options.
std::vector<FieldPickValue> option_values(const FilterForm& form) {
    std::vector<FieldPickValue> values;
    for (const auto& o : form.field_options) values.push_back({o.field_index, o.json_path});
    return values;
}

}  // namespace

void load_filter_form(FilterForm& form, const std::vector<model::Field>& fields,
                      const query::FilterGroup& group) {
    form.fields = fields;
    form.field_ids.clear();
    for (const auto& f : fields) form.field_ids.push_back(f.id);
    // The state is made anew and given its columns before json_path_entries is read below, which
    // the loop indexes by field position.
    form.edit_state = new_grid_view_state(fields.size());
    set_column_fields(form.edit_state, fields);
    form.field_options.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& targets = form.edit_state.json_path_entries[i];
        // A field with sub-path targets is offered through those targets and not as a whole. A
        // field "Meta" with the targets "city" and "zip" gives two options, both with the same
        // field_index; a plain field gives one option without a path.
        if (targets.empty()) {
            form.field_options.push_back({fields[i].label, std::nullopt, i});
            continue;
        }
        for (const auto& t : targets)
            form.field_options.push_back({fields[i].label + " \u203A " + t.label, t.path, i});
    }
    form.range_field_id.reset();
    if (form.date_range_mode)
        for (const auto& f : fields)
            if (f.field_type.kind() == model::FieldType::Kind::Date) {
                // Stops at the first date field in table order. If there is none, range_field_id
                // stays unset, no split takes place and the whole group goes to the rows.
                form.range_field_id = f.id;
                break;
            }
    query::FilterGroup rest = group;
    form.range_conditions.clear();
    if (form.range_field_id) {
        RangeSplit split = split_range_conditions(group, *form.range_field_id);
        rest = std::move(split.rest);
        form.range_conditions = std::move(split.range);
    }
    // Just the remainder is loaded, so the date range never shows up as an editable row.
    load_tools_from_query(form.edit_state, fields, query::FilterSpec{std::move(rest)}, {});
    // The pending rows have to be reset before the editors are synced at the end, because the
    // editors take their number and their texts from the pending rows.
    reset_pending(form);
    form.picker.reset();
    sync_filter_editors(form);
}

query::FilterGroup build_filter_group(const FilterForm& form) {
    const ViewQuery built = build_view_query(form.edit_state, form.fields);
    return build_filter_group(built.filter.root, form.range_field_id, form.range_conditions);
}

// Gathers the texts by position, so entry i belongs to row i. It has to run before rows are added,
// removed or changed: sync_filter_editors afterwards overwrites each editor with its row's stored
// text, and text typed since the last sync would be lost.
void sync_filter_values(FilterForm& form) {
    FilterEditorTexts texts;
    for (const auto& input : form.value_inputs)
        texts.text_inputs.push_back(input.read([](const ui::TextInput& t) { return t.text(); }));
    for (const auto& choice : form.choice_values)
        texts.choice_names.emplace_back(
            choice.read([](const ChoiceValueState& c) { return c.selected; }));
    for (const auto& date : form.date_values)
        texts.date_texts.emplace_back(date.read([](const DateValueState& d) { return d.text; }));
    sync_filter_value_texts(form.edit_state, texts);
}

void sync_filter_editors(FilterForm& form) {
    const auto& rows = form.edit_state.filter_rows;
    const std::size_t n = rows.size();
    // Shrinking cuts editors off the end, whichever row was removed. After removing B from A, B,
    // C, the third editor goes and the second is refilled with C's text below. Editor ids thus
    // keep matching row positions.
    if (form.value_inputs.size() > n) form.value_inputs.resize(n);
    if (form.date_values.size() > n) form.date_values.resize(n);
    if (form.choice_values.size() > n) form.choice_values.resize(n);
    // The current size is the index of the row being served, so it doubles as the number in the
    // new input's id.
    while (form.value_inputs.size() < n)
        form.value_inputs.push_back(new_value_input(form.id, form.value_inputs.size()));
    while (form.date_values.size() < n)
        form.date_values.push_back(ui::make_entity<DateValueState>());
    while (form.choice_values.size() < n)
        form.choice_values.push_back(ui::make_entity<ChoiceValueState>());
    // Makes the next draw subscribe to the editors afresh, since entities may have been added or
    // dropped here.
    form.editors_changed = true;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& text = rows[i].value_text;
        form.value_inputs[i].update([&](ui::TextInput& t, ui::EntityContext& cx) {
            t.set_text(text, true, cx);
            cx.notify();
        });
        form.date_values[i].update([&](DateValueState& d, ui::EntityContext& cx) {
            d.text = text;
            cx.notify();
        });
        // A row that carries picked choices hands them over as they are; otherwise the selection
        // is worked out from the row's text.
        if (const auto* picked = picked_choices_of(rows[i]))
            form.choice_values[i].update([&](ChoiceValueState& c, ui::EntityContext& cx) {
                c.selected = *picked;
                cx.notify();
            });
        else
            set_choice_values_from_text(form.choice_values[i], text);
    }
}

bool add_filter_condition(FilterForm& form) {
    // Done before the limit check, so typed text reaches the rows even when no row is added.
    sync_filter_values(form);
    // The limit bounds adding, not loading: a group that arrives with seven conditions keeps its
    // seven rows but gets no eighth.
    if (form.edit_state.filter_rows.size() >= kMaxFormConditions) return false;
    form.edit_state.filter_rows.push_back(default_filter_row(form.edit_state));
    sync_filter_editors(form);
    return true;
}

bool remove_filter_condition(FilterForm& form, std::size_t row) {
    sync_filter_values(form);
    const bool removed = remove_filter_row(form.edit_state, row);
    // Runs even if nothing was removed. The texts were saved just above, so refilling the editors
    // then changes nothing the user typed.
    sync_filter_editors(form);
    return removed;
}

bool choose_filter_field(FilterForm& form, std::size_t row, std::size_t option) {
    // Both indices are checked before anything is touched, so a refused call leaves rows and
    // editors as they were.
    if (row >= form.edit_state.filter_rows.size() || option >= form.field_options.size())
        return false;
    sync_filter_values(form);
    const auto& o = form.field_options[option];
    // One option sets both the field and its sub-path, which is how two options of the same field
    // are told apart.
    pick_filter_field(form.edit_state, row, o.field_index, o.json_path);
    sync_filter_editors(form);
    return true;
}

bool choose_filter_operator(FilterForm& form, std::size_t row, std::size_t position) {
    if (row >= form.edit_state.filter_rows.size()) return false;
    // The position counts within the operators this row offers at present, so it is checked
    // against that row's own list and not a common one.
    const auto options = filter_row_operator_options(form.edit_state, row);
    if (position >= options.operators.size()) return false;
    sync_filter_values(form);
    pick_filter_operator(form.edit_state, row, position);
    sync_filter_editors(form);
    return true;
}

void set_filter_combinator(FilterForm& form, bool and_join) {
    // Affects how top-level rows are joined; the combinators of nested groups are left alone. No
    // row value changes, so the editors need no sync, and nothing is in force until the form is
    // applied.
    form.edit_state.root_combinator = and_join;
}

std::optional<query::FilterGroup> apply_filter_form(FilterForm& form) {
    sync_filter_values(form);
    // Every row is checked before the commit, so one incomplete row leaves the applied rows
    // untouched and the panel open. The typed texts have already been copied into the pending rows
    // by then.
    for (const auto& row : form.edit_state.filter_rows)
        if (!is_condition_complete(form.edit_state, row)) return std::nullopt;
    commit_filter_rows(form.edit_state);
    form.open = false;
    form.picker.reset();
    // Must follow the commit, so that the group returned reflects the rows just put in force.
    return build_filter_group(form);
}

// Takes effect at once, without a separate apply. range_conditions is not touched, so the page's
// date range survives and is joined to the returned group again.
query::FilterGroup clear_filter_form(FilterForm& form) {
    clear_filter_rows(form.edit_state);
    form.open = false;
    form.picker.reset();
    sync_filter_editors(form);
    return build_filter_group(form);
}

void filter_form_open_changed(FilterForm& form, bool open) {
    form.picker.reset();
    // Closing leaves the pending rows as they are; unapplied edits are discarded at the next
    // opening, when reset_pending copies the applied rows over them.
    if (!open) {
        form.open = false;
        return;
    }
    reset_pending(form);
    // Needed after the reset, or the editors would still show the texts of the abandoned edits.
    sync_filter_editors(form);
    form.open = true;
    form.range_menu_open = false;
}

std::optional<query::FilterGroup> replace_filter_range(FilterForm& form,
                                                       std::vector<query::FilterCondition> range) {
    if (!form.range_field_id) return std::nullopt;
    // An empty list removes the range: build_filter_group then returns the root without adding
    // anything. The rows are not committed here, so replacing the range is independent of applying
    // row edits.
    form.range_conditions = std::move(range);
    form.open = false;
    form.range_menu_open = false;
    form.picker.reset();
    return build_filter_group(form);
}

std::optional<query::FilterGroup> filter_form_date_range_picked(FilterForm& form,
                                                                const std::string& start,
                                                                const std::string& end) {
    // A half-picked span changes nothing; both ends are needed for a "between" condition.
    if (!form.range_field_id || start.empty() || end.empty()) return std::nullopt;
    query::FilterCondition c;
    c.field_id = *form.range_field_id;
    c.op = query::FilterOperator::Between;
    // The ends are ordered by comparing text, which matches the calendar for year-first,
    // zero-padded dates: a start of "2024-11-30" and an end of "2024-02-01" are stored as
    // 2024-02-01 to 2024-11-30.
    c.value = {query::FilterValue::DateRange{std::min(start, end), std::max(start, end)}};
    return replace_filter_range(form, {std::move(c)});
}

std::optional<std::string> filter_row_date_message(const FilterForm& form, std::size_t row) {
    const auto& rows = form.edit_state.filter_rows;
    if (row >= rows.size() || row >= form.date_values.size()) return std::nullopt;
    if (value_picker_kind(form.edit_state, rows[row]) != ValuePickerKind::Date) return std::nullopt;
    // Reads the editor and not the row's stored text, so the message follows what is being typed
    // before any sync has copied it over.
    const std::string text =
        form.date_values[row].read([](const DateValueState& d) { return d.text; });
    if (model::trim_white_space(text).empty()) return std::nullopt;
    const auto op = rows[row].op;
    // The operator takes part in both parsing and checking, so the same text may be judged
    // differently after the operator changes.
    return query::check_filter_date_condition(op, parse_date_filter_value(op, text));
}

// ---- drawing

Element FilterForm::render(ui::ViewContext<FilterForm>& cx) {
    const ui::Theme& theme = cx.app().theme();
    // The callbacks below keep a weak handle, so a handler or subscription that outlives the form
    // does not keep it alive.
    auto self = cx.weak();
    if (editors_changed) {
        editors_changed = false;
        // The old subscriptions are dropped first, or an editor that stayed would trigger several
        // redraws per change. Text inputs are not watched because they are embedded as views of
        // their own.
        editor_watch.clear();
        auto redraw = [self] {
            (void)self.update([](FilterForm&, ui::EntityContext& c) { c.notify(); });
        };
        for (const auto& d : date_values) editor_watch.push_back(d.observe(redraw));
        for (const auto& ch : choice_values) editor_watch.push_back(ch.observe(redraw));
    }
    // The badge counts applied rows, so it does not move while pending rows are edited.
    auto trigger = form_trigger(theme, id, "list-filter", "Filter", edit_state.applied_rows.size(),
                                theme.color("highlight"), theme.color("background"))
                       .on_click(form_click(self, [](FilterForm& f, ui::EntityContext&) {
                           filter_form_open_changed(f, !f.open);
                       }));
    if (!open) return trigger;

    auto update = [self](auto f) { return form_click(self, f); };
    // Opens row r's field (0), operator (1) or combinator (2) menu.
    auto open_picker = [self](std::size_t r, int which) {
        return [self, r, which](const ui::ClickEvent&, ui::EventContext&) {
            (void)self.update([&](FilterForm& f, ui::EntityContext& c) {
                // The handler was made for an earlier draw, and the row may have been removed
                // since, so its index is checked again at click time.
                if (r >= f.edit_state.filter_rows.size()) return;
                const auto& row = f.edit_state.filter_rows[r];
                std::vector<std::string> labels;
                std::optional<std::size_t> current;
                std::string stem;
                if (which == 0) {
                    for (const auto& o : f.field_options) labels.push_back(o.label);
                    // The labels above and these values come from the same options in the same
                    // order, so the current position marks the right label.
                    const auto values = option_values(f);
                    current = current_field_option(values, row.field_index, row.path);
                    stem = "-field-";
                } else if (which == 1) {
                    const auto ops = filter_row_operator_options(f.edit_state, r);
                    labels = ops.labels;
                    if (!labels.empty()) current = ops.position;
                    stem = "-operator-";
                } else {
                    labels = {"AND", "OR"};
                    current = f.edit_state.root_combinator ? 0 : 1;
                    stem = "-match-";
                }
                // The chosen index k refers to the labels just built. For a field or an operator
                // it is passed straight on as the option; for the combinator 0 means AND,
                // following the order of the two labels.
                toggle_form_picker<FilterForm>(
                    f, self, r, which, f.id + stem + std::to_string(r), labels, current,
                    which == 2 ? 120 : 157.333, [r, which](FilterForm& g, std::size_t k) {
                        if (which == 0)
                            choose_filter_field(g, r, k);
                        else if (which == 1)
                            choose_filter_operator(g, r, k);
                        else
                            set_filter_combinator(g, k == 0);
                    });
                c.notify();
            });
        };
    };

    std::vector<Element> list;
    const auto& rows = edit_state.filter_rows;
    const auto values = option_values(*this);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const FilterRow& row = rows[r];
        const std::string n = std::to_string(r);
        const auto position = current_field_option(values, row.field_index, row.path);
        const std::string field_label =
            position && *position < field_options.size() ? field_options[*position].label : "";
        // Like the field label above, the operator label falls back to empty text when no position
        // matches, so a row with an unknown choice still draws.
        const auto ops = filter_row_operator_options(edit_state, r);
        const std::string op_label =
            ops.position < ops.labels.size() ? ops.labels[ops.position] : std::string();

        Element where = caption_text(theme, "Where");
        // Grouped rows show their group's combinator as plain text, while later top-level rows
        // show the root combinator with a menu. With an OR root and an AND group, two top-level
        // rows and one grouped row read "Where", "OR", "AND (group)". The root combinator is
        // shared, so changing it on one row changes the caption on all of them.
        if (row.group) {
            // A group index beyond the combinator list is shown as AND instead of reading past the
            // end.
            const bool and_join = *row.group >= edit_state.group_combinators.size() ||
                                  edit_state.group_combinators[*row.group];
            where = caption_text(theme, and_join ? "AND (group)" : "OR (group)");
        } else if (r > 0) {
            where = with_open_picker(
                Element::div()
                    .id(id + "-match-" + n)
                    .flex_row()
                    .items_center()
                    .gap(px(4))
                    .cursor(ui::CursorStyle::Pointer)
                    .child(caption_text(theme, edit_state.root_combinator ? "AND" : "OR"))
                    .child(Element::icon("chevron-down").size(px(12)))
                    .on_click(open_picker(r, 2)),
                picker, r, 2);
        }

        // An empty box of the same height as the editors stays in place for operators that take no
        // value, so the row keeps its layout.
        Element value = Element::div().w_full().h(px(32));
        if (!is_no_value_operator(row.op)) {
            const auto kind = value_picker_kind(edit_state, row);
            if (kind == ValuePickerKind::Choice && r < choice_values.size()) {
                const auto* choices = filter_row_choices(edit_state, row);
                // The choices may be missing, in which case the picker opens on an empty list.
                value = render_choice_value_trigger(
                    id + "-choice-" + n, choice_values[r],
                    choices ? *choices : std::vector<model::SelectChoice>{},
                    is_multiple_choice_operator(row.op), theme);
            } else if (kind == ValuePickerKind::Date && r < date_values.size()) {
                value = render_date_value_trigger(id + "-date-" + n, date_values[r],
                                                  row.op == query::FilterOperator::Between,
                                                  filter_row_date_message(*this, r), theme);
            } else if (r < value_inputs.size()) {
                // The text input draws its own border.
                value = Element::div()
                            .id(id + "-value-" + n)
                            .w_full()
                            .h(px(32))
                            .flex_col()
                            .justify_center()
                            .child(Element::view(value_inputs[r]));
            }
        }

        auto trash =
            form_delete_button(theme, id + "-trash-" + n, "Delete condition", rows.size() >= 2);
        // The last remaining row gets a delete button without a click handler, in line with
        // remove_filter_condition, which keeps at least one row.
        if (rows.size() >= 2)
            trash.on_click(
                update([r](FilterForm& f, ui::EntityContext&) { remove_filter_condition(f, r); }));
        list.push_back(
            Element::div()
                .flex_row()
                .w_full()
                .items(ui::Align::End)
                .gap(rems(0.5))
                .child(captioned_control(
                    std::move(where), with_open_picker(picker_trigger(theme, id + "-field-" + n,
                                                                      field_label, "Filter field")
                                                           .on_click(open_picker(r, 0)),
                                                       picker, r, 0)))
                .child(captioned_control(
                    caption_text(theme, "Operator"),
                    with_open_picker(
                        picker_trigger(theme, id + "-operator-" + n, op_label, "Filter operator")
                            .on_click(open_picker(r, 1)),
                        picker, r, 1)))
                .child(captioned_control(caption_text(theme, "Value"), std::move(value)))
                .child(std::move(trash)));
    }
    // The same limit as in add_filter_condition, used here so the button is drawn disabled and
    // inert at five rows.
    const bool can_add = rows.size() < kMaxFormConditions;
    auto add = form_footer_button(theme, id + "-add", "Add condition", can_add);
    if (can_add)
        add.on_click(update([](FilterForm& f, ui::EntityContext&) { add_filter_condition(f); }));
    // Clearing always emits an event, whereas applying emits one only if apply_filter_form
    // returned a group; with an incomplete row the owner hears nothing.
    auto clear = form_footer_button(theme, id + "-clear", "Clear", true)
                     .on_click(update([](FilterForm& f, ui::EntityContext& c) {
                         c.emit_event(FilterFormChanged{clear_filter_form(f)});
                     }));
    auto apply = form_footer_button(theme, id + "-apply", "Apply", true)
                     .on_click(update([](FilterForm& f, ui::EntityContext& c) {
                         if (auto group = apply_filter_form(f))
                             c.emit_event(FilterFormChanged{std::move(*group)});
                     }));
    auto panel = form_panel(theme, id, 560, std::move(list), std::move(add), std::move(clear),
                            std::move(apply))
                     .on_press_outside([self](const ui::MouseDownEvent&, ui::EventContext&) {
                         (void)self.update([](FilterForm& f, ui::EntityContext& c) {
                             if (f.picker) return;  // the picker closes first
                             // A value pop-up hangs outside the panel: a press in it is no
                             // press outside the form.
                             for (const auto& d : f.date_values)
                                 if (d.read([](const DateValueState& v) { return v.open; })) return;
                             for (const auto& ch : f.choice_values)
                                 if (ch.read([](const ChoiceValueState& v) { return v.open; }))
                                     return;
                             // Goes through the common close path, so pending edits are not
                             // applied by pressing outside the panel.
                             filter_form_open_changed(f, false);
                             c.notify();
                         });
                     });
    return std::move(trigger).overlay(std::move(panel));
}

}  // namespace zevadev::app
