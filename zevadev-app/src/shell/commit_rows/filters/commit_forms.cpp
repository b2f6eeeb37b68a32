/*
 * Draws the filter and sort forms of a commit list and holds the functions that change their
 * state. The render functions build elements from a `CommitForms` snapshot; a click on a field,
 * operator or value goes through `on_edit` to the host's `edit`, which runs a small mutator on the
 * live state, and the redraw shows the result. Clear and Apply call the host's own callbacks
 * instead. Filter rows exist only once `set_filter_form_open` has filled the working copy, which
 * rows and mutators address by index. Both forms share one `open_dropdown` id, so at most one menu
 * shows at a time.
 */
#include "shell/commit_rows/filters/commit_forms.hpp"

#include <algorithm>
#include <utility>

#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using storage::CommitFilterCondition;
using storage::CommitFilterOperator;
using ui::Element;
using ui::px;
using ui::rems;

// Limits adding only: the Add button is disabled at this count and `add_filter_condition` checks
// it again, while opening the form copies the applied conditions whatever their number.
constexpr std::size_t kMaxFormRows = 5;

// Holds no values, so `apply_commit_filter` drops the row unless the user ticks something. The
// field is the first one offered; `actor` stands in when none is, because `front()` of an empty
// span is undefined.
CommitFilterCondition blank_condition(const CommitFormConfig& config) {
    return {{},
            CommitFilterOperator::is_one_of,
            config.filter_fields.empty() ? storage::CommitFilterField::actor
                                         : config.filter_fields.front()};
}

// For example `idx("vc-filter", "field", 2)` gives "vc-filter-field-2". The drop-down ids built
// here are also what `open_dropdown` is compared with, so two drop-downs must not share one.
std::string idx(std::string_view prefix, const char* what, std::size_t i) {
    return std::string(prefix) + "-" + what + "-" + std::to_string(i);
}

using Click = std::function<void(const ui::ClickEvent&, ui::EventContext&)>;

// The handler runs on a later click, so it owns copies of the host's `edit` and of `f` instead of
// referring to the arguments of the draw. With an empty `edit` the click does nothing.
Click on_edit(const CommitFormHost& host, std::function<void(CommitForms&)> f) {
    return [edit = host.edit, f = std::move(f)](const ui::ClickEvent&, ui::EventContext& ecx) {
        if (edit) edit(ecx.window(), f);
    };
}

// Copies the callback for the same reason as `on_edit`, but passes it only the window: the host
// reaches its forms and its applied query by itself.
Click on_host(const std::function<void(ui::Window&)>& act) {
    return [act](const ui::ClickEvent&, ui::EventContext& ecx) {
        if (act) act(ecx.window());
    };
}

// Shared by both forms; the prefix keeps the ids apart, as in "history-filter-apply" and
// "history-sort-apply".
Element clear_and_apply(const ui::Theme& theme, std::string_view prefix,
                        const std::function<void(ui::Window&)>& clear,
                        const std::function<void(ui::Window&)>& apply) {
    const std::string p(prefix);
    return Element::div()
        .flex_row()
        .gap(rems(0.5))
        .child(button_labeled(theme, p + "-clear", "Clear").on_click(on_host(clear)))
        .child(button_labeled(theme, p + "-apply", "Apply").on_click(on_host(apply)));
}

// A drop-down: the trigger shows `text`; while it is the open one, `menu` hangs under it. The
// trigger acts on the state it was drawn with, so the press that closes an open menu from
// outside does not open it again on the same click.
Element dropdown(const ui::Theme& theme, const CommitForms& forms, const CommitFormHost& host,
                 std::string id, std::string text, const std::function<Element()>& menu,
                 bool disabled = false) {
    // The state holds a single id, so opening one drop-down replaces the id of another and thereby
    // closes it.
    const bool open = forms.open_dropdown == id;
    auto trigger =
        Element::div()
            .id(id)
            .flex_row()
            .items_center()
            .justify(ui::Justify::SpaceBetween)
            .gap(px(4))
            .h(px(30))
            .px_(px(8))
            .rounded(px(6))
            .border(1, theme.color("border"))
            .cursor(ui::CursorStyle::Pointer)
            .disabled(disabled)
            .child(Element::text(std::move(text)).text_size(rems(0.875)).truncate())
            .child(
                Element::icon("chevron-down").size(px(14)).text_color(theme.color("muted_text")));
    // Returns before a handler or a menu is attached, so a disabled drop-down shows no menu even
    // if its id is the open one.
    if (disabled) return trigger;
    trigger.on_click(on_edit(host, [id, open](CommitForms& f) {
        f.open_dropdown = open ? std::nullopt : std::optional<std::string>(id);
    }));
    if (open) {
        // `menu` is called during the draw and not kept, which is why callers can pass lambdas
        // that capture their locals by reference.
        auto box = menu();
        box.min_w(px(157.33))
            .p(px(4))
            .rounded(px(6))
            .bg(theme.color("popover"))
            .border(1, theme.color("border"))
            .on_press_outside(
                [edit = host.edit, id](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                    if (!edit) return;
                    edit(ecx.window(), [id](CommitForms& f) {
                        // Clears the id only while it is still this menu's own; if another
                        // drop-down has become the open one by the time the edit runs, that one
                        // stays open.
                        if (f.open_dropdown == id) f.open_dropdown.reset();
                    });
                });
        trigger.overlay(std::move(box));
    }
    return trigger;
}

// One checked choice per option; a pick reports its index and closes the menu.
Element build_choice_menu(const ui::Theme& theme, const CommitFormHost& host, const std::string& id,
                          const std::vector<std::string>& options, std::size_t current,
                          std::function<void(CommitForms&, std::size_t)> pick) {
    // Everything the click handlers need is captured by value, `k` and `pick` included, because
    // `options` and the other arguments may be gone when an option is clicked.
    auto list = Element::div().flex_col();
    for (std::size_t k = 0; k < options.size(); ++k) {
        // Options that are not chosen get an empty box of the check icon's size, so the labels
        // line up.
        list.child(Element::div()
                       .id(ui::ElementId(id + "-option", static_cast<std::int64_t>(k)))
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .h(px(32))
                       .px_(px(6))
                       .rounded(px(4))
                       .cursor(ui::CursorStyle::Pointer)
                       .checked(k == current)
                       .hover(ui::StyleRefinement{theme.color("surface"), std::nullopt,
                                                  std::nullopt, std::nullopt})
                       .child(k == current ? Element::icon("check").size(px(14))
                                           : Element::div().size(px(14)))
                       .child(Element::text(options[k]).text_size(rems(0.875)))
                       .on_click(on_edit(host, [k, pick](CommitForms& f) {
                           // Closing and picking happen in one edit. The menu closes even when the
                           // pick changes nothing, such as choosing the current option again.
                           f.open_dropdown.reset();
                           pick(f, k);
                       })));
    }
    return list;
}

// The value drop-down's text: the labels of the chosen values among the options, in the
// options' order, or "Select".
std::string value_text(const std::vector<storage::CommitFacetOption>& facets,
                       const CommitFilterCondition& c) {
    // With options a "Ann" and b "Ben", the values {b, a} read "Ann, Ben", whatever order they
    // were ticked in. A chosen value without a matching option adds no text, so "Select" can also
    // stand over a condition that holds values.
    std::string out;
    for (const auto& o : facets) {
        // The options of all fields come in one list, and the same value text may occur under two
        // fields, so the field has to match before the value is looked up.
        if (o.field != c.field) continue;
        if (std::find(c.values.begin(), c.values.end(), o.value) == c.values.end()) continue;
        if (!out.empty()) out += ", ";
        out += o.label;
    }
    return out.empty() ? "Select" : out;
}

// A click toggles the value and leaves `open_dropdown` alone, so the menu stays open for ticking
// several values, unlike the choice menus, which close on a pick.
Element render_facet_item(const ui::Theme& theme, std::size_t row, const CommitFilterCondition& c,
                          const std::string& prefix, const storage::CommitFacetOption& o,
                          const CommitFormHost& host) {
    const bool ticked = std::find(c.values.begin(), c.values.end(), o.value) != c.values.end();
    auto box = Element::div()
                   .id("check")
                   .size(px(14))
                   .flex_none()
                   .rounded(px(3))
                   .border(1, theme.color("border"))
                   .checked(ticked)
                   .tooltip(ticked ? "Selected" : "Not selected");
    if (ticked) box.child(Element::icon("check").size(px(12)));
    // The id comes from the option's value and not from its position, so it does not change when
    // the options are reordered.
    return Element::div()
        .id(ui::ElementId::prefixed(prefix, o.value))
        .flex_row()
        .items_center()
        .gap(px(6))
        .h(px(32))
        .px_(px(6))
        .cursor(ui::CursorStyle::Pointer)
        .checked(ticked)
        .child(Element::div().id("toggle").child(std::move(box)))
        .child(Element::text(o.label).grow().text_size(rems(0.875)))
        .child(Element::text(format_count_grouped(o.count))
                   .text_size(rems(0.75))
                   .text_color(theme.color("muted_text")))
        .on_click(on_edit(
            host, [row, value = o.value](CommitForms& f) { toggle_facet_value(f, row, value); }));
}

// Lists only the options of the condition's current field and scrolls beyond the maximum height.
Element render_facet_list(const ui::Theme& theme, std::size_t row, const CommitFilterCondition& c,
                          const std::vector<storage::CommitFacetOption>& facets,
                          std::string_view filter_prefix, const CommitFormHost& host) {
    auto list = Element::div().flex_col().max_h(px(280)).overflow_y_scroll();
    // Row 2 of the version-control form gives "vc-filter-2-", which separates the items of rows
    // that filter by the same field.
    const std::string prefix = std::string(filter_prefix) + "-" + std::to_string(row) + "-";
    // Tracks matches for this field; testing `facets` for emptiness would miss the case where only
    // other fields have options.
    bool any = false;
    for (const auto& o : facets) {
        if (o.field != c.field) continue;
        any = true;
        list.child(render_facet_item(theme, row, c, prefix, o, host));
    }
    if (!any)
        list.child(Element::text("Nothing to filter yet")
                       .id(prefix + "none")
                       .p(px(6))
                       .text_color(theme.color("muted_text")));
    return list;
}

// The handlers of a row carry its index `i` in the working copy. The mutators check that index
// against the current size, so a click from an outdated draw cannot reach past the end.
Element render_commit_filter_row(const ui::Theme& theme, std::size_t i,
                                 const CommitFilterCondition& c, const CommitFormConfig& config,
                                 const CommitForms& forms,
                                 const std::vector<storage::CommitFacetOption>& facets,
                                 bool several, const CommitFormHost& host) {
    std::vector<std::string> fields;
    // Stays 0 when the condition's field is not among the offered ones: the trigger then shows the
    // first offered label, while the condition keeps its own field until another is picked.
    std::size_t current = 0;
    for (std::size_t k = 0; k < config.filter_fields.size(); ++k) {
        fields.emplace_back(storage::commit_filter_field_label(config.filter_fields[k]));
        if (config.filter_fields[k] == c.field) current = k;
    }
    // Keeps `fields[current]` valid when the host offers no fields. Picking this lone entry
    // changes nothing, since `pick_filter_field` checks the index against the empty offer.
    if (fields.empty()) fields.emplace_back(storage::commit_filter_field_label(c.field));
    const std::string field_id = idx(config.filter_prefix, "field", i);
    const std::string op_id = idx(config.filter_prefix, "operator", i);
    const std::string value_id = idx(config.filter_prefix, "value", i);
    // The order is tied to `pick_filter_operator`, which reads item 1 as `is_none_of`; reordering
    // the labels means changing the mapping there and on the next line too.
    const std::vector<std::string> ops = {"Is one of", "Is none of"};
    const std::size_t op = c.op == CommitFilterOperator::is_none_of ? 1 : 0;
    const CommitFormConfig* cfg = &config;  // the configs are constants that outlive any form
    return Element::div()
        .flex_row()
        .items(ui::Align::End)
        .gap(rems(0.5))
        .child(captioned_control(theme, i == 0 ? "Where" : "AND",
                                 dropdown(theme, forms, host, field_id, fields[current],
                                          [&] {
                                              // Two lifetimes meet here: the outer lambda runs
                                              // within this draw and may use references, whereas
                                              // the inner one runs on a click and so captures `i`
                                              // and `cfg` by value.
                                              return build_choice_menu(
                                                  theme, host, field_id, fields, current,
                                                  [i, cfg](CommitForms& f, std::size_t k) {
                                                      pick_filter_field(f, *cfg, i, k);
                                                  });
                                          })))
        .child(captioned_control(theme, "Operator",
                                 dropdown(theme, forms, host, op_id, ops[op],
                                          [&] {
                                              return build_choice_menu(
                                                  theme, host, op_id, ops, op,
                                                  [i](CommitForms& f, std::size_t k) {
                                                      pick_filter_operator(f, i, k);
                                                  });
                                          })))
        .child(captioned_control(theme, "Value",
                                 dropdown(theme, forms, host, value_id, value_text(facets, c),
                                          [&] {
                                              return render_facet_list(theme, i, c, facets,
                                                                       config.filter_prefix, host);
                                          })))
        .child(
            icon_button(theme, idx(config.filter_prefix, "trash", i), "trash", "Delete condition")
                .disabled(!several)
                .on_click(on_edit(host, [i](CommitForms& f) { remove_filter_condition(f, i); })));
}

// The bordered card both forms are drawn in.
Element form_card(const ui::Theme& theme, double width) {
    return Element::div()
        .flex_col()
        .w(px(width))
        .py(rems(0.75))
        .px_(rems(1))
        .gap(rems(1))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"));
}

}  // namespace

// Counts conditions, not values: one condition with three values and one with none give 1.
std::size_t applied_condition_count(const std::vector<CommitFilterCondition>& applied) {
    return static_cast<std::size_t>(
        std::count_if(applied.begin(), applied.end(),
                      [](const CommitFilterCondition& c) { return !c.values.empty(); }));
}

void set_filter_form_open(CommitForms& forms, const CommitFormConfig& config,
                          const std::vector<CommitFilterCondition>& applied, bool open) {
    // Done for closing as well as opening, so a form never reappears with a menu left open from
    // before.
    forms.open_dropdown.reset();
    if (!open) {
        forms.filter_open = false;
        return;
    }
    // Replaces whatever the copy held, so edits that were not applied are lost here and not at
    // closing. Calling this with `open` true on a form already open discards its edits too.
    forms.working_copy = applied;
    // The form needs at least one row to fill in, and `remove_filter_condition` relies on the same
    // minimum.
    if (forms.working_copy.empty()) forms.working_copy.push_back(blank_condition(config));
    forms.filter_open = true;
    forms.sort_open = false;
}

void set_sort_form_open(CommitForms& forms, const storage::CommitSort& applied, bool open) {
    forms.open_dropdown.reset();
    if (!open) {
        forms.sort_open = false;
        return;
    }
    // Discards an unapplied sort in the same way as the filter form discards its rows.
    forms.sort_working_copy = applied;
    forms.sort_open = true;
    forms.filter_open = false;
}

void pick_filter_field(CommitForms& forms, const CommitFormConfig& config, std::size_t row,
                       std::size_t item) {
    if (row >= forms.working_copy.size() || item >= config.filter_fields.size()) return;
    auto& c = forms.working_copy[row];
    const auto field = config.filter_fields[item];
    // Picking the field already set must return early, or the reset below would throw away the
    // ticked values.
    if (c.field == field) return;
    // The values were chosen among the old field's options and mean nothing for the new one. For
    // example, "action type is none of {x}" becomes "actor is one of {}" when actor is picked.
    c.values.clear();
    c.op = CommitFilterOperator::is_one_of;
    c.field = field;
}

// Item 1 selects `is_none_of` and every other index `is_one_of`. The values are kept, so the same
// selection can be inverted.
void pick_filter_operator(CommitForms& forms, std::size_t row, std::size_t item) {
    if (row >= forms.working_copy.size()) return;
    forms.working_copy[row].op =
        item == 1 ? CommitFilterOperator::is_none_of : CommitFilterOperator::is_one_of;
}

// Ticks a missing value and unticks a present one. A new value goes to the end, which does not
// affect the displayed text, since `value_text` follows the options' order.
void toggle_facet_value(CommitForms& forms, std::size_t row, const std::string& value) {
    if (row >= forms.working_copy.size()) return;
    auto& values = forms.working_copy[row].values;
    if (auto it = std::find(values.begin(), values.end(), value); it != values.end()) {
        values.erase(it);
    } else {
        values.push_back(value);
    }
}

// A copy already at or above the limit is left as it is, not trimmed.
void add_filter_condition(CommitForms& forms, const CommitFormConfig& config) {
    if (forms.working_copy.size() < kMaxFormRows)
        forms.working_copy.push_back(blank_condition(config));
}

// The last remaining row cannot be removed; the disabled trash button shows the same rule. Later
// rows move up by one: removing row 0 of [A, B, C] makes B row 0, and its caption changes from
// "AND" to "Where".
void remove_filter_condition(CommitForms& forms, std::size_t row) {
    if (forms.working_copy.size() < 2 || row >= forms.working_copy.size()) return;
    forms.working_copy.erase(forms.working_copy.begin() + static_cast<std::ptrdiff_t>(row));
}

// Changes the field only, so the direction carries over: "Newest first" on time becomes
// "Descending" on actor.
void pick_sort_field(CommitForms& forms, const CommitFormConfig& config, std::size_t item) {
    if (item < config.sort_fields.size()) forms.sort_working_copy.field = config.sort_fields[item];
}

// Item 0 is the ascending label in both label lists of `render_commit_sort_form`.
void pick_sort_direction(CommitForms& forms, std::size_t item) {
    forms.sort_working_copy.ascending = item == 0;
}

// Rows are copied, not moved, so the working copy keeps its blank rows until the next opening
// replaces it. For example, [actor {a}, table {}] applies one condition, and a form with only
// blank rows applies none, which removes the filter.
void apply_commit_filter(CommitForms& forms, std::vector<CommitFilterCondition>& applied) {
    forms.filter_open = false;
    forms.open_dropdown.reset();
    applied.clear();
    for (const auto& c : forms.working_copy)
        if (!c.values.empty()) applied.push_back(c);
}

// Takes effect on `applied` at once, with no Apply needed afterwards. The blank row left in the
// copy keeps the form usable.
void clear_commit_filter(CommitForms& forms, const CommitFormConfig& config,
                         std::vector<CommitFilterCondition>& applied) {
    forms.open_dropdown.reset();
    forms.working_copy = {blank_condition(config)};
    applied.clear();
}

void apply_commit_sort(CommitForms& forms, storage::CommitSort& applied) {
    forms.sort_open = false;
    forms.open_dropdown.reset();
    applied = forms.sort_working_copy;
}

// Both sorts return to the default values of `CommitSort`, so the open form and the list agree
// without an Apply.
void clear_commit_sort(CommitForms& forms, storage::CommitSort& applied) {
    forms.open_dropdown.reset();
    forms.sort_working_copy = {};
    applied = {};
}

// Growing from a zero basis shares out the row's width without counting the length of each text,
// so the columns start equal. The trash button is not wrapped in this and takes no such share.
Element captioned_control(const ui::Theme& theme, std::string caption, Element control) {
    return Element::div()
        .flex_col()
        .grow()
        .basis(px(0))
        .gap(rems(0.25))
        .child(Element::text(std::move(caption))
                   .text_size(rems(0.75))
                   .h(px(20))
                   .text_color(theme.color("muted_text")))
        .child(std::move(control));
}

Element render_commit_filter_form(const ui::Theme& theme, const CommitFormConfig& config,
                                  const CommitForms& forms,
                                  const std::vector<storage::CommitFacetOption>& facets,
                                  const CommitFormHost& host) {
    auto rows = Element::div().flex_col().gap(rems(0.75));
    // Computed once for the form and passed to each row, where it enables the trash button.
    const bool several = forms.working_copy.size() >= 2;
    for (std::size_t i = 0; i < forms.working_copy.size(); ++i)
        rows.child(render_commit_filter_row(theme, i, forms.working_copy[i], config, forms, facets,
                                            several, host));
    const std::string p(config.filter_prefix);
    // The handler keeps this pointer after the call returns, so a config passed here must not be a
    // local or a temporary.
    const CommitFormConfig* cfg = &config;
    return form_card(theme, 560)
        .child(std::move(rows))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .justify(ui::Justify::SpaceBetween)
                   .child(button_labeled(theme, p + "-add", "Add condition")
                              .disabled(forms.working_copy.size() >= kMaxFormRows)
                              .on_click(on_edit(
                                  host, [cfg](CommitForms& f) { add_filter_condition(f, *cfg); })))
                   .child(clear_and_apply(theme, p, host.clear_filter, host.apply_filter)));
}

// `CommitForms` holds a single sort, and the form draws one row for it; the add and delete buttons
// are drawn disabled and have no handler.
Element render_commit_sort_form(const ui::Theme& theme, const CommitFormConfig& config,
                                const CommitForms& forms, const CommitFormHost& host) {
    const auto& draft = forms.sort_working_copy;
    std::vector<std::string> fields;
    // A field the host does not offer shows as its first.
    std::size_t current = 0;
    for (std::size_t k = 0; k < config.sort_fields.size(); ++k) {
        fields.emplace_back(storage::commit_sort_field_label(config.sort_fields[k]));
        if (config.sort_fields[k] == draft.field) current = k;
    }
    // As in the filter row, keeps index 0 valid when no sort fields are offered.
    if (fields.empty()) fields.emplace_back(storage::commit_sort_field_label(draft.field));
    // Only the wording depends on the field. Both lists put the ascending label first, as
    // `direction` and `pick_sort_direction` expect: a time sort with `ascending` false takes index
    // 1, "Newest first".
    const std::vector<std::string> directions =
        draft.field == storage::CommitSortField::time
            ? std::vector<std::string>{"Oldest first", "Newest first"}
            : std::vector<std::string>{"Ascending", "Descending"};
    const std::size_t direction = draft.ascending ? 0 : 1;
    const std::string p(config.sort_prefix);
    // The row number is fixed at 0, giving ids such as "history-sort-field-0" that differ from the
    // filter form's through the prefix.
    const std::string field_id = p + "-field-0";
    const std::string direction_id = p + "-direction-0";
    const CommitFormConfig* cfg = &config;
    return form_card(theme, 480)
        .child(Element::div()
                   .flex_row()
                   .items(ui::Align::End)
                   .gap(rems(0.5))
                   .child(captioned_control(theme, "Field",
                                            dropdown(theme, forms, host, field_id, fields[current],
                                                     [&] {
                                                         return build_choice_menu(
                                                             theme, host, field_id, fields, current,
                                                             [cfg](CommitForms& f, std::size_t k) {
                                                                 pick_sort_field(f, *cfg, k);
                                                             });
                                                     })))
                   .child(captioned_control(
                       theme, "Direction",
                       dropdown(theme, forms, host, direction_id, directions[direction],
                                [&] {
                                    return build_choice_menu(theme, host, direction_id, directions,
                                                             direction,
                                                             [](CommitForms& f, std::size_t k) {
                                                                 pick_sort_direction(f, k);
                                                             });
                                })))
                   .child(icon_button(theme, p + "-trash-0", "trash", "Delete sort").disabled()))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .justify(ui::Justify::SpaceBetween)
                   .child(button_labeled(theme, p + "-add", "Add sort").disabled())
                   .child(clear_and_apply(theme, p, host.clear_sort, host.apply_sort)));
}

ui::OverlayAnchor commit_form_anchor(const CommitFormConfig& config) {
    ui::OverlayAnchor anchor;
    // With `kHistoryFormConfig` this gives `BelowRight`, with `kVersionControlFormConfig`
    // `BelowLeft`; the other anchor settings keep their defaults.
    anchor.corner = config.placement ? ui::OverlayAnchor::Corner::BelowRight
                                     : ui::OverlayAnchor::Corner::BelowLeft;
    return anchor;
}

}  // namespace zevadev::app
