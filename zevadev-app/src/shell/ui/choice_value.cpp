/*
 * Draws a filter row's choice value as chips and, while open, hangs a searchable list of choices
 * from it. All of it works on one shared `ChoiceValueState`: clicks change its chosen names or its
 * open flag and notify, and the next drawing reads them back. Names are matched against the
 * current choices at drawing time, so a stored name without a choice stays in the state and is
 * merely left out of the chips.
 */
#include "shell/ui/choice_value.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/edit/choice_picker.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/panels/value_pickers.hpp"
#include "shell/ui/values.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

std::string search_text(const ChoiceValueState& c) {
    return c.search.read([](const ui::TextInput& t) { return t.text(); });
}

// Builds the pop-up anew from the state at each drawing, so typing in the search field narrows the
// rows without a separate list of results to keep in step.
Element choice_menu(const ui::Entity<ChoiceValueState>& state, const ChoiceValueState& c,
                    std::shared_ptr<const std::vector<model::SelectChoice>> choices, bool multi,
                    const ui::Theme& theme) {
    auto weak = state.downgrade();
    auto list = Element::div()
                    .id(std::string(kChoiceValueList))
                    .flex_col()
                    .max_h(px(264))
                    .overflow_y_scroll();
    // `matches` holds positions in `choices`, while row ids count the matches: if only choice 4
    // matches, it is drawn as row 0.
    const auto matches = filter_choices(*choices, search_text(c)).matches;
    for (std::size_t r = 0; r < matches.size(); ++r) {
        const auto& choice = (*choices)[matches[r]];
        const bool chosen = std::ranges::find(c.selected, choice.name) != c.selected.end();
        auto row = Element::div()
                       .id(ui::ElementId("choice-value-choice", static_cast<std::int64_t>(r)))
                       .flex_row()
                       .w_full()
                       .h(px(32))
                       .px_(rems(0.5))
                       .gap(rems(0.5))
                       .items_center()
                       .rounded(px(6))
                       .cursor(ui::CursorStyle::Pointer)
                       .checked(chosen)
                       .hover(ui::StyleRefinement{theme.color("surface"), std::nullopt,
                                                  std::nullopt, std::nullopt})
                       .child(select_choice_chip(theme, choice))
                       .child(Element::div().grow());
        if (chosen)
            row.child(Element::icon("check").size(px(14)).text_color(theme.color("highlight")));
        // The name is captured rather than the row number, since the same row can stand for
        // another choice once the search changes. The weak handle keeps the click handler from
        // holding the state alive.
        row.on_click([weak, name = choice.name, multi](const ui::ClickEvent&, ui::EventContext&) {
            (void)weak.update([&](ChoiceValueState& v, ui::EntityContext& cx) {
                toggle_choice_value(v, name, multi);
                cx.notify();
            });
        });
        list.child(std::move(row));
    }
    auto search = Element::div()
                      .flex_row()
                      .h(rems(1.75))
                      .px_(rems(0.5))
                      .gap(rems(0.625))
                      .items_center()
                      .border(1, theme.color("border"))
                      .rounded(rems(0.5))
                      .bg(theme.color("background"))
                      .text_color(theme.color("muted_text"))
                      .child(Element::icon("search").size(rems(0.875)))
                      .child(Element::view(c.search).grow());
    return Element::div()
        .flex_col()
        .w(px(220))
        .gap(rems(0.25))
        .font_weight(400)
        .p(px(4))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"))
        .child(std::move(search))
        .child(std::move(list));
}

}  // namespace

// Keeps the order of `values`, not that of `choices`. With choices A and B, the values {Gone, B,
// A} give {B, A} with `multi` and {B} without.
std::vector<std::string> selected_choice_values(const std::vector<std::string>& values,
                                                const std::vector<model::SelectChoice>& choices,
                                                bool multi) {
    std::vector<std::string> out;
    for (const auto& v : values) {
        // Unknown names are skipped before the single-value stop below, so a stale first name does
        // not hide a valid later one.
        if (!std::ranges::any_of(choices, [&](const auto& c) { return c.name == v; })) continue;
        out.push_back(v);
        if (!multi) break;
    }
    return out;
}

// `toggle_choice` edits the chosen names in place, and a false result closes the pop-up. The
// caller notifies, as this runs inside an update of the state.
void toggle_choice_value(ChoiceValueState& state, const std::string& name, bool multi) {
    if (!toggle_choice(state.selected, name, multi)) state.open = false;
}

// Opening needs the window, because `open_choice_value` also prepares the search field. Without a
// window, or when closing, just the flag changes and the search text is left as it is.
void set_choice_value_open(const ui::Entity<ChoiceValueState>& state, bool open,
                           ui::Window* window) {
    if (open && window) {
        open_choice_value(state, *window);
        return;
    }
    state.update([&](ChoiceValueState& c, ui::EntityContext& cx) {
        c.open = open;
        cx.notify();
    });
}

// The chip's background and text colours come as a pair from the choice's colour index and the
// theme's light or dark mode.
Element select_choice_chip(const ui::Theme& theme, const model::SelectChoice& choice) {
    const ChipColors colors = choice_chip_colors(choice.color, theme.mode == ui::Appearance::Dark);
    return Element::div()
        .flex_none()
        .px_(px(6))
        .rounded(px(9999))
        .bg(ui::to_rgba(colors.background))
        .text_color(ui::to_rgba(colors.text))
        .child(Element::text(choice.name));
}

// Draws from a read of the state, while its handlers take a weak handle and change the state
// later, when they run. The pop-up is built only while `open` is set.
Element render_choice_value_trigger(std::string id, const ui::Entity<ChoiceValueState>& state,
                                    const std::vector<model::SelectChoice>& choices, bool multi,
                                    const ui::Theme& theme) {
    auto weak = state.downgrade();
    auto shared = std::make_shared<const std::vector<model::SelectChoice>>(choices);
    return state.read([&](const ChoiceValueState& c) {
        auto chips =
            Element::div().flex_row().grow().items_center().gap(rems(0.25)).overflow_hidden();
        const auto shown = selected_choice_values(c.selected, choices, multi);
        for (const auto& name : shown) {
            // The search cannot fail: `selected_choice_values` let through only names that are in
            // this same list, so the iterator can be dereferenced unchecked.
            auto it =
                std::ranges::find_if(choices, [&](const auto& ch) { return ch.name == name; });
            chips.child(select_choice_chip(theme, *it));
        }
        // This tests the names that were shown, so a state holding nothing but unknown names also
        // gets the placeholder.
        if (shown.empty())
            chips.child(Element::text("Pick a value").text_color(theme.color("muted_text")));
        auto button = Element::div()
                          .id(id)
                          .flex_row()
                          .items_center()
                          .w_full()
                          .h(px(30))
                          .px_(rems(0.5))
                          .text_size(rems(0.875))
                          .cursor(ui::CursorStyle::Pointer)
                          .selected(c.open)
                          .child(std::move(chips))
                          .on_click([weak](const ui::ClickEvent&, ui::EventContext& ecx) {
                              // The state may be gone by the time of the click, in which case
                              // there is nothing to open.
                              auto s = weak.upgrade();
                              if (!s) return;
                              // Pressing the trigger of an open pop-up closes it.
                              const bool was_open =
                                  s.read([](const ChoiceValueState& v) { return v.open; });
                              set_choice_value_open(s, !was_open, &ecx.window());
                          });
        if (c.open) {
            // Dismissing the pop-up passes no window, as closing moves no focus here. The chosen
            // names were already stored at each click, so nothing is lost or left to confirm.
            button.overlay(ui::popover(id + "-menu", choice_menu(state, c, shared, multi, theme),
                                       c.popover_focus, [weak] {
                                           if (auto s = weak.upgrade())
                                               set_choice_value_open(s, false, nullptr);
                                       }));
        }
        return value_trigger_box(theme, std::move(button), false);
    });
}

}  // namespace zevadev::app
