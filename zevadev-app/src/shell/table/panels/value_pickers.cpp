/*
 * Works out how a key press moves or confirms an entry in a picker list, and builds and steps the
 * date preset values. It keeps nothing between calls: the caller owns the highlight and the picked
 * names and passes them in. A highlight carries its list's id, and both moving and confirming test
 * that first. Preset values are plain text, so stepping a count parses the text again and writes a
 * new one.
 */
#include "shell/table/panels/value_pickers.hpp"

#include <algorithm>

#include "shell/table/view_query/view_query.hpp"

namespace zevadev::app {

namespace {

using Op = query::FilterOperator;

}  // namespace

void move_picker_highlight(std::optional<PickerHighlight>& highlight, std::string_view list,
                           std::size_t count, bool down) {
    // Also keeps count - 1 below from wrapping around.
    if (count == 0) return;
    std::size_t next;
    if (highlight_in(highlight, list)) {
        // The list may have shrunk under a search: position 5 in a list of 3 is taken as 2, and up
        // then gives 1.
        const std::size_t at = std::min(highlight->position, count - 1);
        next = down ? std::min(at + 1, count - 1) : (at == 0 ? 0 : at - 1);
    } else {
        next = down ? 0 : count - 1;
    }
    highlight = PickerHighlight{std::string(list), next};
}

bool highlight_in(const std::optional<PickerHighlight>& highlight, std::string_view list) {
    return highlight && highlight->element_id == list;
}

std::span<const DatePreset> date_presets() { return query::relative_date_presets(); }

std::string date_preset_value(const DatePreset& preset) {
    if (!preset.takes_count) return std::string(preset.token_template);
    const std::uint32_t count = preset.token_template == "past_{n}_days"    ? 7
                                : preset.token_template == "older_{n}_days" ? 30
                                                                            : 1;
    return query::expand_count_template(preset.token_template, count);
}

std::optional<std::string> step_preset_count(std::string_view value, int delta) {
    const auto match = query::match_relative_date_preset(value);
    if (!match || !match->preset->takes_count || !match->count) return std::nullopt;
    // Computed signed, so a count of 1 stepped by -1 reaches 0 and is raised to 1 instead of
    // wrapping.
    const long next = std::max(1L, static_cast<long>(*match->count) + delta);
    return query::expand_count_template(match->preset->token_template,
                                        static_cast<std::uint32_t>(next));
}

bool is_multiple_choice_operator(query::FilterOperator op) {
    switch (op) {
        case Op::IsAnyOf:
        case Op::IsNoneOf:
        case Op::HasAnyOf:
        case Op::HasAllOf:
        case Op::HasNoneOf:
        case Op::IsExactly:
            return true;
        default:
            return false;
    }
}

ValuePickerKind value_picker_kind(const TableToolsState& state, const FilterRow& row) {
    const auto* choices = filter_row_choices(state, row);
    // A field with an empty choice list falls through to a date or text cell, since a picker would
    // have nothing to offer.
    if (choices && !choices->empty()) return ValuePickerKind::Choice;
    if (condition_value_kind(state, row.field_index, row.path, row.op) == ValueKind::Date)
        return ValuePickerKind::Date;
    return ValuePickerKind::Text;
}

std::optional<std::size_t> choice_to_confirm(std::span<const std::size_t> matches,
                                             const std::optional<PickerHighlight>& highlight,
                                             std::string_view search) {
    if (highlight_in(highlight, kChoiceValueList)) {
        // A highlight past the end confirms nothing; it doesn't fall back to the first match.
        if (highlight->position < matches.size()) return matches[highlight->position];
        return std::nullopt;
    }
    if (!search.empty() && !matches.empty()) return matches.front();
    return std::nullopt;
}

bool toggle_choice(std::vector<std::string>& picked, const std::string& name, bool multiple) {
    if (!multiple) {
        picked = {name};
        return false;
    }
    // Names stay in the order they were picked, and one picked again after removal goes to the
    // end.
    const auto it = std::find(picked.begin(), picked.end(), name);
    if (it != picked.end())
        picked.erase(it);
    else
        picked.push_back(name);
    return true;
}

}  // namespace zevadev::app
