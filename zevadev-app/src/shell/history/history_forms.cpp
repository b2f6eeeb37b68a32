#include "shell/history/history_forms.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "shell/history/history_rows.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using storage::CommitFilterCondition;
using storage::CommitFilterField;
using storage::CommitFilterOperator;
using ui::Element;
using ui::px;
using ui::rems;

constexpr std::size_t kMaxFormRows = 5;
constexpr const char* kFilterPrefix = "history-filter";
constexpr const char* kSortPrefix = "history-sort";

CommitFilterCondition blank_condition() {
    return {{}, CommitFilterOperator::is_one_of, kHistoryFilterFields[0]};
}

std::string idx(const char* prefix, const char* what, std::size_t i) {
    return std::string(prefix) + "-" + what + "-" + std::to_string(i);
}

void reload(Shell& shell, ui::App& app) {
    // A new filter or sort shows its rows from the top.
    shell.history.scroll.set_offset({0, 0});
    refresh_history_panel(shell, app);
}

// Runs `f` on the shell from a click, then redraws.
template <class F>
std::function<void(const ui::ClickEvent&, ui::EventContext&)> on_click(ui::WeakEntity<Shell> self,
                                                                       F f) {
    return on_shell_click(std::move(self), std::move(f));
}

// The form's "Clear" and "Apply" buttons, each acting on the shell's history.
Element clear_and_apply(const ui::Theme& theme, const std::string& p,
                        const ui::WeakEntity<Shell>& self, void (*clear)(Shell&, ui::App&),
                        void (*apply)(Shell&, ui::App&)) {
    return Element::div()
        .flex_row()
        .gap(rems(0.5))
        .child(
            button_labeled(theme, p + "-clear", "Clear")
                .on_click(on_click(self, [clear](Shell& s, ui::Window& w) { clear(s, w.app()); })))
        .child(
            button_labeled(theme, p + "-apply", "Apply")
                .on_click(on_click(self, [apply](Shell& s, ui::Window& w) { apply(s, w.app()); })));
}

// A caption over a control; the captioned controls of a row share its width.
Element captioned(const ui::Theme& theme, std::string caption, Element control) {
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

// A drop-down: the trigger shows `text`; while it is the open one, `menu` hangs under it.
// The trigger acts on the state it was drawn with, so the press that closes an open menu
// from outside does not open it again on the same click.
Element dropdown(const ui::Theme& theme, Shell& shell, const ui::WeakEntity<Shell>& self,
                 std::string id, std::string text, const std::function<Element()>& menu,
                 bool disabled = false) {
    const bool open = shell.history.open_dropdown == id;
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
    if (disabled) return trigger;
    trigger.on_click(on_click(self, [id, open](Shell& s, ui::Window&) {
        s.history.open_dropdown = open ? std::nullopt : std::optional<std::string>(id);
    }));
    if (open) {
        auto box = menu();
        box.min_w(px(157.33))
            .p(px(4))
            .rounded(px(6))
            .bg(theme.color("popover"))
            .border(1, theme.color("border"))
            .on_press_outside([self, id](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                update_shell_weak(self, ecx.window(),
                                  [&](Shell& s, ui::Window&, ui::EntityContext& c) {
                                      if (s.history.open_dropdown == id) {
                                          s.history.open_dropdown.reset();
                                          c.notify();
                                      }
                                  });
            });
        trigger.overlay(std::move(box));
    }
    return trigger;
}

// One checked choice per option; a pick reports its index and closes the menu.
Element choice_menu(const ui::Theme& theme, const ui::WeakEntity<Shell>& self,
                    const std::string& id, const std::vector<std::string>& options,
                    std::size_t current, std::function<void(Shell&, std::size_t)> pick) {
    auto list = Element::div().flex_col();
    for (std::size_t k = 0; k < options.size(); ++k) {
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
                       .on_click(on_click(self, [k, pick](Shell& s, ui::Window&) {
                           s.history.open_dropdown.reset();
                           pick(s, k);
                       })));
    }
    return list;
}

std::vector<std::string> filter_field_labels() {
    std::vector<std::string> out;
    for (auto f : kHistoryFilterFields) out.emplace_back(storage::commit_filter_field_label(f));
    return out;
}

// The value drop-down's text: the labels of the chosen values among the options, in the
// options' order, or "Select".
std::string value_text(const TableHistory& h, const CommitFilterCondition& c) {
    std::string out;
    for (const auto& o : h.facets) {
        if (o.field != c.field) continue;
        if (std::find(c.values.begin(), c.values.end(), o.value) == c.values.end()) continue;
        if (!out.empty()) out += ", ";
        out += o.label;
    }
    return out.empty() ? "Select" : out;
}

Element facet_list(const ui::Theme& theme, const TableHistory& h, const ui::WeakEntity<Shell>& self,
                   std::size_t row) {
    const auto& c = h.filter_draft[row];
    auto list = Element::div().flex_col().max_h(px(280)).overflow_y_scroll();
    const std::string prefix = std::string(kFilterPrefix) + "-" + std::to_string(row) + "-";
    bool any = false;
    for (const auto& o : h.facets) {
        if (o.field != c.field) continue;
        any = true;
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
        list.child(Element::div()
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
                       .on_click(on_click(self, [row, value = o.value](Shell& s, ui::Window&) {
                           toggle_history_facet_value(s.history, row, value);
                       })));
    }
    if (!any)
        list.child(Element::text("Nothing to filter yet")
                       .id(prefix + "none")
                       .p(px(6))
                       .text_color(theme.color("muted_text")));
    return list;
}

Element filter_row(const ui::Theme& theme, Shell& shell, const ui::WeakEntity<Shell>& self,
                   std::size_t i) {
    const auto& h = shell.history;
    const auto& c = h.filter_draft[i];
    const auto fields = filter_field_labels();
    std::size_t current = 0;
    for (std::size_t k = 0; k < std::size(kHistoryFilterFields); ++k)
        if (kHistoryFilterFields[k] == c.field) current = k;
    const std::string field_id = idx(kFilterPrefix, "field", i);
    const std::string op_id = idx(kFilterPrefix, "operator", i);
    const std::string value_id = idx(kFilterPrefix, "value", i);
    const std::vector<std::string> ops = {"Is one of", "Is none of"};
    const std::size_t op = c.op == CommitFilterOperator::is_none_of ? 1 : 0;
    const bool several = h.filter_draft.size() >= 2;
    return Element::div()
        .flex_row()
        .items(ui::Align::End)
        .gap(rems(0.5))
        .child(captioned(theme, i == 0 ? "Where" : "AND",
                         dropdown(theme, shell, self, field_id, fields[current],
                                  [&] {
                                      return choice_menu(theme, self, field_id, fields, current,
                                                         [i](Shell& s, std::size_t k) {
                                                             pick_history_filter_field(s.history, i,
                                                                                       k);
                                                         });
                                  })))
        .child(captioned(theme, "Operator",
                         dropdown(theme, shell, self, op_id, ops[op],
                                  [&] {
                                      return choice_menu(theme, self, op_id, ops, op,
                                                         [i](Shell& s, std::size_t k) {
                                                             pick_history_filter_operator(s.history,
                                                                                          i, k);
                                                         });
                                  })))
        .child(captioned(theme, "Value",
                         dropdown(theme, shell, self, value_id, value_text(h, c),
                                  [&] { return facet_list(theme, h, self, i); })))
        .child(icon_button(theme, idx(kFilterPrefix, "trash", i), "trash", "Delete condition")
                   .disabled(!several)
                   .on_click(on_click(self, [i](Shell& s, ui::Window&) {
                       remove_history_filter_condition(s.history, i);
                   })));
}

Element filter_form(const ui::Theme& theme, Shell& shell, const ui::WeakEntity<Shell>& self) {
    auto rows = Element::div().flex_col().gap(rems(0.75));
    for (std::size_t i = 0; i < shell.history.filter_draft.size(); ++i)
        rows.child(filter_row(theme, shell, self, i));
    const std::string p = kFilterPrefix;
    return Element::div()
        .flex_col()
        .w(px(560))
        .py(rems(0.75))
        .px_(rems(1))
        .gap(rems(1))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"))
        .child(std::move(rows))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .justify(ui::Justify::SpaceBetween)
                   .child(button_labeled(theme, p + "-add", "Add condition")
                              .disabled(shell.history.filter_draft.size() >= kMaxFormRows)
                              .on_click(on_click(self,
                                                 [](Shell& s, ui::Window&) {
                                                     if (s.history.filter_draft.size() <
                                                         kMaxFormRows)
                                                         add_history_filter_condition(s.history);
                                                 })))
                   .child(clear_and_apply(theme, p, self, clear_history_filter,
                                          apply_history_filter)));
}

Element sort_form(const ui::Theme& theme, Shell& shell, const ui::WeakEntity<Shell>& self) {
    const auto& draft = shell.history.sort_draft;
    std::vector<std::string> fields;
    std::size_t current = 0;
    for (std::size_t k = 0; k < std::size(kHistorySortFields); ++k) {
        fields.emplace_back(storage::commit_sort_field_label(kHistorySortFields[k]));
        if (kHistorySortFields[k] == draft.field) current = k;
    }
    const std::vector<std::string> directions =
        draft.field == storage::CommitSortField::time
            ? std::vector<std::string>{"Oldest first", "Newest first"}
            : std::vector<std::string>{"Ascending", "Descending"};
    const std::size_t direction = draft.ascending ? 0 : 1;
    const std::string p = kSortPrefix;
    const std::string field_id = p + "-field-0";
    const std::string direction_id = p + "-direction-0";
    return Element::div()
        .flex_col()
        .w(px(480))
        .py(rems(0.75))
        .px_(rems(1))
        .gap(rems(1))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"))
        .child(Element::div()
                   .flex_row()
                   .items(ui::Align::End)
                   .gap(rems(0.5))
                   .child(captioned(theme, "Field",
                                    dropdown(theme, shell, self, field_id, fields[current],
                                             [&] {
                                                 return choice_menu(
                                                     theme, self, field_id, fields, current,
                                                     [](Shell& s, std::size_t k) {
                                                         if (k < std::size(kHistorySortFields))
                                                             s.history.sort_draft.field =
                                                                 kHistorySortFields[k];
                                                     });
                                             })))
                   .child(captioned(
                       theme, "Direction",
                       dropdown(theme, shell, self, direction_id, directions[direction],
                                [&] {
                                    return choice_menu(theme, self, direction_id, directions,
                                                       direction, [](Shell& s, std::size_t k) {
                                                           s.history.sort_draft.ascending = k == 0;
                                                       });
                                })))
                   .child(icon_button(theme, p + "-trash-0", "trash", "Delete sort").disabled()))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .justify(ui::Justify::SpaceBetween)
                   .child(button_labeled(theme, p + "-add", "Add sort").disabled())
                   .child(clear_and_apply(theme, p, self, clear_history_sort, apply_history_sort)));
}

// The header button with its badge and, while open, its form in a popover under it.
Element form_button(Shell& shell, ui::ViewContext<Shell>& cx, const char* id, const char* icon,
                    const char* tooltip, std::size_t badge, bool open,
                    void (*set_open)(Shell&, bool),
                    Element (*form)(const ui::Theme&, Shell&, const ui::WeakEntity<Shell>&)) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto button = icon_button(theme, id, icon, tooltip)
                      .on_click(on_click(self, [open, set_open](Shell& s, ui::Window& w) {
                          set_open(s, !open);
                          if (!open) w.focus(s.history.form_focus);
                      }));
    auto wrap = Element::div().flex_none().child(std::move(button));
    if (badge > 0)
        wrap.child(count_badge(badge, theme.color("highlight"), ui::rgb(255, 255, 255))
                       .id(std::string(id) + "-badge")
                       .absolute()
                       .top(px(-4))
                       .right(px(-4)));
    if (open)
        wrap.overlay(ui::popover(std::string(id) + "-form", form(theme, shell, self),
                                 shell.history.form_focus,
                                 [self, set_open] {
                                     (void)self.update([&](Shell& s, ui::EntityContext& c) {
                                         set_open(s, false);
                                         c.notify();
                                     });
                                 }),
                     history_overlay_anchor());
    return wrap;
}

}  // namespace

std::size_t history_filter_count(const TableHistory& history) {
    return static_cast<std::size_t>(
        std::count_if(history.query.conditions.begin(), history.query.conditions.end(),
                      [](const CommitFilterCondition& c) { return !c.values.empty(); }));
}

bool history_filters_active(const TableHistory& history) {
    return history_filter_count(history) > 0;
}

void set_history_filter_open(Shell& shell, bool open) {
    auto& h = shell.history;
    h.open_dropdown.reset();
    if (!open) {
        shell.history_filter_menu_open = false;
        return;
    }
    h.filter_draft = h.query.conditions;
    if (h.filter_draft.empty()) h.filter_draft.push_back(blank_condition());
    shell.history_filter_menu_open = true;
    shell.history_sort_menu_open = false;
}

void set_history_sort_open(Shell& shell, bool open) {
    shell.history.open_dropdown.reset();
    if (!open) {
        shell.history_sort_menu_open = false;
        return;
    }
    shell.history.sort_draft = shell.history.query.sort;
    shell.history_sort_menu_open = true;
    shell.history_filter_menu_open = false;
}

void pick_history_filter_field(TableHistory& h, std::size_t row, std::size_t item) {
    if (row >= h.filter_draft.size() || item >= std::size(kHistoryFilterFields)) return;
    auto& c = h.filter_draft[row];
    const auto field = kHistoryFilterFields[item];
    if (c.field == field) return;
    c.values.clear();
    c.op = CommitFilterOperator::is_one_of;
    c.field = field;
}

void pick_history_filter_operator(TableHistory& h, std::size_t row, std::size_t item) {
    if (row >= h.filter_draft.size()) return;
    h.filter_draft[row].op =
        item == 1 ? CommitFilterOperator::is_none_of : CommitFilterOperator::is_one_of;
}

void toggle_history_facet_value(TableHistory& h, std::size_t row, const std::string& value) {
    if (row >= h.filter_draft.size()) return;
    auto& values = h.filter_draft[row].values;
    if (auto it = std::find(values.begin(), values.end(), value); it != values.end()) {
        values.erase(it);
    } else {
        values.push_back(value);
    }
}

void add_history_filter_condition(TableHistory& h) { h.filter_draft.push_back(blank_condition()); }

void remove_history_filter_condition(TableHistory& h, std::size_t row) {
    if (h.filter_draft.size() < 2 || row >= h.filter_draft.size()) return;
    h.filter_draft.erase(h.filter_draft.begin() + static_cast<std::ptrdiff_t>(row));
}

void apply_history_filter(Shell& shell, ui::App& app) {
    auto& h = shell.history;
    shell.history_filter_menu_open = false;
    h.open_dropdown.reset();
    h.query.conditions.clear();
    for (const auto& c : h.filter_draft)
        if (!c.values.empty()) h.query.conditions.push_back(c);
    reload(shell, app);
}

void clear_history_filter(Shell& shell, ui::App& app) {
    auto& h = shell.history;
    h.open_dropdown.reset();
    h.filter_draft = {blank_condition()};
    h.query.conditions.clear();
    reload(shell, app);
}

void apply_history_sort(Shell& shell, ui::App& app) {
    shell.history_sort_menu_open = false;
    shell.history.open_dropdown.reset();
    shell.history.query.sort = shell.history.sort_draft;
    reload(shell, app);
}

void clear_history_sort(Shell& shell, ui::App& app) {
    shell.history.open_dropdown.reset();
    shell.history.sort_draft = {};
    shell.history.query.sort = {};
    reload(shell, app);
}

Element render_history_filter_button(Shell& shell, ui::ViewContext<Shell>& cx) {
    return form_button(shell, cx, kFilterPrefix, "filter", "Filter table history",
                       history_filter_count(shell.history), shell.history_filter_menu_open,
                       &set_history_filter_open, &filter_form);
}

Element render_history_sort_button(Shell& shell, ui::ViewContext<Shell>& cx) {
    return form_button(shell, cx, kSortPrefix, "arrow-up-down", "Sort table history",
                       shell.history.query.sort.is_default() ? 0 : 1, shell.history_sort_menu_open,
                       &set_history_sort_open, &sort_form);
}

}  // namespace zevadev::app
