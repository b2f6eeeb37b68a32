/*
 * Matches a typed query against a select field's choices and draws the rows that result. Counting,
 * Enter and drawing all take their rows from the same filter, so a row number means the same in
 * each: matches from 0 on, then the create row. Drawing keeps no state of its own; clicks and
 * hovers go out through the callbacks in the props, and the owner passes the new highlight back in
 * with the next render.
 */
#include "shell/edit/choice_picker.hpp"

#include <algorithm>

#include "shell/table/choice_colors.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

ChoiceMatches filter_choices(const std::vector<model::SelectChoice>& choices,
                             std::string_view query) {
    ChoiceMatches out;
    const std::string_view trimmed = model::trim_white_space(query);
    const std::string needle = model::unicode_lower(trimmed);
    bool exact = false;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const std::string name = model::unicode_lower(choices[i].name);
        // An empty needle is found in every name, which is how a blank query lists all choices.
        // The index is kept, not the choice, so callers look it up in the same vector.
        if (name.find(needle) != std::string::npos) out.matches.push_back(i);
        // Equality is tested on the trimmed name, so a choice stored as " Red " still stops the
        // query "red" from offering a second one.
        if (model::unicode_lower(model::trim_white_space(choices[i].name)) == needle) exact = true;
    }
    // The offered name keeps the typed case: " Blue " offers "Blue", although matching used
    // "blue".
    if (!trimmed.empty() && !exact) out.create_name = std::string(trimmed);
    return out;
}

std::size_t choice_option_count(const std::vector<model::SelectChoice>& choices,
                                std::string_view query) {
    const auto found = filter_choices(choices, query);
    return found.matches.size() + (found.create_name ? 1 : 0);
}

std::optional<ChoiceAction> choice_for_enter(const std::vector<model::SelectChoice>& choices,
                                             std::string_view query, std::size_t highlighted) {
    // This test has to come first: a blank query matches every choice, so a highlight of 0 would
    // otherwise pick the first one.
    if (model::trim_white_space(query).empty()) return std::nullopt;
    const auto found = filter_choices(choices, query);
    // With two matches and a create row, highlights 0 and 1 pick and 2 or more creates. Without a
    // create row, a highlight beyond the end falls back to the last match.
    if (highlighted < found.matches.size())
        return ChoiceAction{ChoiceAction::Kind::Pick, choices[found.matches[highlighted]].id};
    if (found.create_name) return ChoiceAction{ChoiceAction::Kind::Create, *found.create_name};
    if (!found.matches.empty())
        return ChoiceAction{ChoiceAction::Kind::Pick, choices[found.matches.back()].id};
    return std::nullopt;
}

std::vector<std::string> valid_choice_ids(const std::vector<model::SelectChoice>& choices,
                                          const std::vector<std::string>& cell_ids) {
    std::vector<std::string> out;
    // An id that no choice has is dropped; the rest keep their order, repeats included.
    for (const auto& id : cell_ids)
        if (std::any_of(choices.begin(), choices.end(),
                        [&](const model::SelectChoice& c) { return c.id == id; }))
            out.push_back(id);
    return out;
}

Element render_choice_picker(const ui::Theme& theme, const ChoicePickerProps& props) {
    auto picker = Element::div().id(props.id_prefix + "-picker").flex_col().gap(px(2));
    picker.child(Element::view(props.query_input));
    if (props.choices == nullptr) return picker;
    const auto& choices = *props.choices;
    const auto found = filter_choices(choices, props.query);
    // Both factories copy the callback into the handler they return, so a handler does not refer
    // to the props after this function has returned.
    auto choose = [on = props.on_choose](ChoiceAction action) {
        return [on, action](const ui::ClickEvent&, ui::EventContext&) {
            if (on) on(action);
        };
    };
    auto hover = [on = props.on_highlight](std::size_t row) {
        return [on, row](bool entered, ui::EventContext&) {
            // Only entering a row reports it; when the pointer leaves, the highlight stays where
            // it was.
            if (entered && on) on(row);
        };
    };
    for (std::size_t i = 0; i < found.matches.size(); ++i) {
        const auto& choice = choices[found.matches[i]];
        const bool chosen = std::find(props.current_ids.begin(), props.current_ids.end(),
                                      choice.id) != props.current_ids.end();
        const auto colors = choice_chip_colors(choice.color, props.dark_theme);
        auto entry = Element::div()
                         .id(props.id_prefix + "-choice:" + std::to_string(i))
                         .flex_row()
                         .items_center()
                         .gap(px(4))
                         .px_(px(4))
                         .rounded(px(4))
                         .cursor(ui::CursorStyle::Pointer)
                         .selected(props.highlighted == i)
                         .child(Element::text(choice.name)
                                    .px_(px(6))
                                    .rounded(px(4))
                                    .bg(ui::to_rgba(colors.background))
                                    .text_color(ui::to_rgba(colors.text)));
        if (props.highlighted == i) entry.bg(theme.color("surface"));
        if (chosen) entry.child(Element::icon("check").size(px(12)));
        entry.on_click(choose({ChoiceAction::Kind::Pick, choice.id}));
        entry.on_hover(hover(i));
        picker.child(std::move(entry));
    }
    if (found.create_name) {
        // The row number just past the matches is the one choice_for_enter reads as the create
        // row.
        const std::size_t row = found.matches.size();
        auto create = Element::text("Create '" + *found.create_name + "'")
                          .id(props.id_prefix + "-create")
                          .px_(px(4))
                          .rounded(px(4))
                          .cursor(ui::CursorStyle::Pointer)
                          .selected(props.highlighted == row)
                          .on_click(choose({ChoiceAction::Kind::Create, *found.create_name}))
                          .on_hover(hover(row));
        if (props.highlighted == row) create.bg(theme.color("surface"));
        picker.child(std::move(create));
    }
    return picker;
}

}  // namespace zevadev::app
