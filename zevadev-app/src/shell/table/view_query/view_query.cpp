/*
 * Turns the filter and sort rows edited in the table tools into a query. TableToolsState carries
 * the data through three steps that build on each other: sync_filter_value_texts copies editor
 * contents into filter_rows, promote_complete_rows copies the usable rows into applied_rows, and
 * build_view_query reads the applied side alone for its rows and combinators. Run out of order, a
 * later step works on stale text or rows. Completeness checks and query building share the same
 * operator tables, kind lookup and value parsers, so a row judged complete is read the same way
 * when its condition is built.
 */
#include "shell/table/view_query/view_query.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/filter_editor.hpp"

namespace zevadev::app {

namespace {

using Op = query::FilterOperator;
using query::FilterValue;

// Besides filling menus, these tables decide which operators are valid, and condition_value_kind
// compares this one with kNumberOps. Adding Eq here, for example, would turn an unlisted JSON path
// with Eq from a number comparison into a text one.
constexpr std::array kTextOps = {Op::Contains, Op::DoesNotContain, Op::StartsWith, Op::EndsWith,
                                 Op::Is,       Op::IsNot,          Op::IsEmpty,    Op::IsNotEmpty,
                                 Op::IsAnyOf,  Op::IsNoneOf};
constexpr std::array kLinkOps = {Op::DomainIs,   Op::Contains, Op::DoesNotContain, Op::StartsWith,
                                 Op::EndsWith,   Op::Is,       Op::IsNot,          Op::IsEmpty,
                                 Op::IsNotEmpty, Op::IsAnyOf,  Op::IsNoneOf};
constexpr std::array kNumberOps = {Op::Eq,       Op::Ne,      Op::Lt,        Op::Lte,
                                   Op::Gt,       Op::Gte,     Op::Between,   Op::IsAnyOf,
                                   Op::IsNoneOf, Op::IsEmpty, Op::IsNotEmpty};
constexpr std::array kDateOps = {Op::Is,      Op::IsNot,      Op::Before,
                                 Op::After,   Op::OnOrBefore, Op::OnOrAfter,
                                 Op::Between, Op::IsEmpty,    Op::IsNotEmpty};
constexpr std::array kBooleanOps = {Op::IsTrue, Op::IsFalse};
constexpr std::array kJsonOps = {Op::Contains, Op::DoesNotContain, Op::IsEmpty,   Op::IsNotEmpty,
                                 Op::HasAnyOf, Op::HasAllOf,       Op::HasNoneOf, Op::IsExactly};
constexpr std::array kSingleChoiceOps = {Op::Is,       Op::IsNot,   Op::IsAnyOf,
                                         Op::IsNoneOf, Op::IsEmpty, Op::IsNotEmpty};
constexpr std::array kMultiChoiceOps = {Op::HasAnyOf,  Op::HasAllOf, Op::HasNoneOf,
                                        Op::IsExactly, Op::IsEmpty,  Op::IsNotEmpty};
// FoundBy is neither a no-value nor a list operator, so such a row needs non-blank text and yields
// a single Text value.
constexpr std::array kFoundByOps = {Op::FoundBy};

bool contains(std::span<const Op> ops, Op op) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// The JSON path entry a row names, when its field offers that path.
const JsonPathEntry* path_entry(const TableToolsState& state, std::size_t field_index,
                                const std::optional<std::string>& path) {
    // The result points into state.json_path_entries, so it must not be kept across a change to
    // those entries.
    if (!path || field_index == no_field || field_index >= state.json_path_entries.size())
        return nullptr;
    for (const auto& entry : state.json_path_entries[field_index])
        if (entry.path == *path) return &entry;
    return nullptr;
}


// A finite decimal number, else NaN.
double parse_decimal(std::string_view text) {
    // from_chars does not skip leading white space, so " 5" would fail without the trim. It also
    // takes no plus sign: "+5" gives NaN, while "1e3" gives 1000.
    text = model::trim_white_space(text);
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "12px" would pass as 12 without the
    // end check. It also accepts "inf" and "nan", which the finite test turns away.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

// The trimmed, non-blank comma-separated parts.
std::vector<std::string> list_parts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing comma ends cleanly: for "a, ,b," the last
    // round starts at 6, sees an empty part, skips it and breaks, leaving "a" and "b".
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        const auto part = model::trim_white_space(text.substr(start, end - start));
        if (!part.empty()) parts.emplace_back(part);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

// The start and end around the first "..", trimmed; the end is empty without one.
std::pair<std::string_view, std::string_view> range_parts(std::string_view text) {
    // The returned views point into the caller's text, which must outlive them. Only the first
    // ".." counts: "1...5" splits into "1" and ".5".
    const auto dots = text.find("..");
    if (dots == std::string_view::npos) return {model::trim_white_space(text), {}};
    return {model::trim_white_space(text.substr(0, dots)),
            model::trim_white_space(text.substr(dots + 2))};
}

// The option's name for a typed text: an exact name first, then the name matched without case;
// a text that matches no option stays as typed.
std::string match_choice_name(std::span<const model::SelectChoice> choices, std::string text) {
    // The exact pass keeps options that differ only in case apart: with "New" and "new" both
    // present, typing "new" must not select "New".
    for (const auto& choice : choices)
        if (choice.name == text) return text;
    // Going through the id and back replaces the typed spelling with the option's own.
    if (auto id = model::choice_id_by_name(choices, text)) {
        if (auto name = model::choice_name_by_id(choices, *id)) return std::string(*name);
    }
    return text;
}

// Builds one row's condition, or nothing when the row can't be expressed, and build_view_query
// then skips it. The value itself is not judged here: number text "abc" would come out as NaN, and
// it is promote_complete_rows that keeps such rows from being applied.
std::optional<query::FilterCondition> condition_of(const TableToolsState& state,
                                                   const std::vector<model::Field>& fields,
                                                   const FilterRow& row) {
    // Must come before fields is indexed below; no_field passes because those rows never index it.
    if (row.field_index != no_field && row.field_index >= fields.size()) return std::nullopt;
    if (!contains(operators_for_condition(state, row), row.op)) return std::nullopt;
    query::FilterCondition condition;
    condition.op = row.op;
    // Without a field index the path holds the field id itself, so json_path stays unset.
    if (row.field_index == no_field) {
        if (!row.path) return std::nullopt;
        condition.field_id = *row.path;
    } else {
        condition.field_id = fields[row.field_index].id;
        condition.json_path = row.path;
    }
    const auto kind = condition_value_kind(state, row.field_index, row.path, row.op);
    // Tested before the kind, because IsEmpty is offered by number, date and choice kinds alike
    // and leftover text must not be parsed for it.
    if (is_no_value_operator(row.op)) {
        condition.value = FilterValue{FilterValue::None{}};
    } else if (kind == ValueKind::Number) {
        condition.value = parse_number_filter_value(row.op, row.value_text);
    } else if (kind == ValueKind::Date) {
        condition.value = parse_date_filter_value(row.op, row.value_text);
    } else {
        const auto* choices = filter_row_choices(state, row);
        auto name = [&](std::string text) {
            return choices ? match_choice_name(*choices, std::move(text)) : text;
        };
        const auto* picked = choices ? picked_choices_of(row) : nullptr;
        // Picked names go in whole. Splitting the text instead would break an option named "Red,
        // dark" into "Red" and "dark", so list_parts serves only when no picked list is available.
        if (is_list_operator(row.op) && picked) {
            condition.value = FilterValue{FilterValue::TextList{*picked}};
        } else if (is_list_operator(row.op)) {
            auto parts = list_parts(row.value_text);
            for (auto& part : parts) part = name(std::move(part));
            condition.value = FilterValue{FilterValue::TextList{std::move(parts)}};
        } else {
            condition.value = FilterValue{FilterValue::Text{name(row.value_text)}};
        }
    }
    return condition;
}

query::FilterCombinator combinator_of(bool and_flag) {
    return and_flag ? query::FilterCombinator::And : query::FilterCombinator::Or;
}

}  // namespace

const std::vector<model::SelectChoice>* filter_row_choices(const TableToolsState& state,
                                                           const FilterRow& row) {
    // A listed path entry decides alone: if it has no options the answer is null, not the options
    // of the column around it. An unlisted path gets null below for the same reason, as the
    // column's options describe the whole cell.
    if (const auto* entry = path_entry(state, row.field_index, row.path))
        return entry->choices ? &*entry->choices : nullptr;
    if (row.path || row.field_index >= state.column_choices.size()) return nullptr;
    const auto& choices = state.column_choices[row.field_index];
    return choices ? &*choices : nullptr;
}

// The spans refer to the constant tables above, so callers may keep them for the life of the
// program.
std::span<const query::FilterOperator> operators_for_kind(ValueKind kind) {
    switch (kind) {
        case ValueKind::Text:
            return kTextOps;
        case ValueKind::Link:
            return kLinkOps;
        case ValueKind::Number:
            return kNumberOps;
        case ValueKind::Date:
            return kDateOps;
        case ValueKind::Boolean:
            return kBooleanOps;
        case ValueKind::Json:
            return kJsonOps;
        case ValueKind::SingleSelect:
            return kSingleChoiceOps;
        case ValueKind::MultiSelect:
            return kMultiChoiceOps;
        case ValueKind::Formula:
            return {};
        case ValueKind::Waterfall:
            return kFoundByOps;
    }
    return {};
}

ValueKind condition_value_kind(const TableToolsState& state, std::size_t field_index,
                               const std::optional<std::string>& path, query::FilterOperator op) {
    if (field_index == no_field) return ValueKind::Date;
    if (!path) {
        // Formula offers no operators, so a row whose index is out of range is never complete and
        // gets no condition.
        return field_index < state.column_value_kinds.size() ? state.column_value_kinds[field_index]
                                                             : ValueKind::Formula;
    }
    if (const auto* entry = path_entry(state, field_index, path))
        return entry->choices ? ValueKind::SingleSelect : ValueKind::Text;
    // With no listing for the path, the operator is the only clue to the type. Gt is a number
    // operator that text lacks, so it gives Number; IsAnyOf and IsEmpty are in both tables and
    // give Text. An operator in neither, such as Before, also gives Text and is then rejected by
    // operators_for_condition's list.
    return contains(kNumberOps, op) && !contains(kTextOps, op) ? ValueKind::Number
                                                               : ValueKind::Text;
}

std::vector<query::FilterOperator> operators_for_condition(const TableToolsState& state,
                                                           const FilterRow& row) {
    // The entry's list replaces the kind's table entirely, so for listed paths
    // condition_value_kind affects only how the value is read.
    if (const auto* entry = path_entry(state, row.field_index, row.path)) return entry->operators;
    const auto ops =
        operators_for_kind(condition_value_kind(state, row.field_index, row.path, row.op));
    return {ops.begin(), ops.end()};
}

bool is_no_value_operator(query::FilterOperator op) {
    return op == Op::IsEmpty || op == Op::IsNotEmpty || op == Op::IsTrue || op == Op::IsFalse;
}

bool is_list_operator(query::FilterOperator op) {
    return op == Op::IsAnyOf || op == Op::IsNoneOf || op == Op::HasAnyOf || op == Op::HasAllOf ||
           op == Op::HasNoneOf || op == Op::IsExactly;
}

query::FilterValue parse_number_filter_value(query::FilterOperator op, std::string_view text) {
    if (op == Op::IsAnyOf || op == Op::IsNoneOf) {
        FilterValue::NumberList list;
        // Bad parts stay in the list as NaN instead of being dropped: "1, x, 3" becomes 1, NaN, 3,
        // which lets is_condition_complete refuse the whole row rather than filter on 1 and 3.
        for (const auto& part : list_parts(text)) list.values.push_back(parse_decimal(part));
        return FilterValue{std::move(list)};
    }
    // Text without ".." leaves the end empty and so NaN, which keeps a half-typed range like "10"
    // incomplete. The order of the two ends is not checked.
    if (op == Op::Between) {
        const auto [start, end] = range_parts(text);
        return FilterValue{FilterValue::NumberRange{parse_decimal(start), parse_decimal(end)}};
    }
    return FilterValue{FilterValue::Number{parse_decimal(text)}};
}

query::FilterValue parse_date_filter_value(query::FilterOperator op, std::string_view text) {
    text = model::trim_white_space(text);
    if (op == Op::Between) {
        const auto [start, end] = range_parts(text);
        return FilterValue{FilterValue::DateRange{std::string(start), std::string(end)}};
    }
    // Anything that isn't an exact date is labelled relative without a check here;
    // check_filter_date_condition judges it in is_condition_complete.
    if (query::parse_filter_date(text)) return FilterValue{FilterValue::Date{std::string(text)}};
    return FilterValue{FilterValue::RelativeDate{std::string(text)}};
}

bool is_condition_complete(const TableToolsState& state, const FilterRow& row) {
    // Catches an operator left over from an earlier target, such as Contains on a row that now
    // names a number field.
    if (!contains(operators_for_condition(state, row), row.op)) return false;
    if (is_no_value_operator(row.op)) return true;
    const auto kind = condition_value_kind(state, row.field_index, row.path, row.op);
    // Must precede the general list test, which only asks for a non-blank part and would accept
    // "1, x" for a number field.
    if (kind == ValueKind::Number) {
        const auto value = parse_number_filter_value(row.op, row.value_text);
        if (const auto* n = value.get<FilterValue::Number>()) return std::isfinite(n->value);
        if (const auto* r = value.get<FilterValue::NumberRange>())
            return std::isfinite(r->start) && std::isfinite(r->end);
        // The pointer can be used unchecked because parse_number_filter_value returns a Number, a
        // NumberRange or a NumberList, and the first two have returned above. The empty test is
        // needed since all_of is true for an empty list, as "," produces.
        const auto& list = value.get<FilterValue::NumberList>()->values;
        return !list.empty() &&
               std::all_of(list.begin(), list.end(), [](double d) { return std::isfinite(d); });
    }
    if (is_list_operator(row.op)) return !list_parts(row.value_text).empty();
    if (kind == ValueKind::Date) {
        // An empty result from the check means the date was accepted, hence the negation.
        return !query::check_filter_date_condition(row.op,
                                                   parse_date_filter_value(row.op, row.value_text));
    }
    return !model::is_blank(row.value_text);
}

ViewQuery build_view_query(const TableToolsState& state, const std::vector<model::Field>& fields) {
    ViewQuery out;
    auto& root = out.filter.root;
    root.combinator = combinator_of(state.applied_root_combinator);
    // Positions match the group numbers held by the rows, so empty groups may be removed only
    // after all rows are placed.
    std::vector<query::FilterGroup> groups(state.applied_group_combinators.size());
    for (std::size_t i = 0; i < groups.size(); ++i)
        groups[i].combinator = combinator_of(state.applied_group_combinators[i]);
    for (const auto& row : state.applied_rows) {
        auto condition = condition_of(state, fields, row);
        if (!condition) continue;
        if (!row.group) {
            root.conditions.push_back(std::move(*condition));
        } else if (*row.group < groups.size()) {
            groups[*row.group].conditions.push_back(std::move(*condition));
        } else {
            // A row of a group whose combinator was never set: that group joins by "and".
            groups.resize(*row.group + 1);
            groups[*row.group].conditions.push_back(std::move(*condition));
        }
    }
    // Drops groups left without conditions, including those whose rows were all skipped.
    for (auto& group : groups)
        if (!group.conditions.empty()) root.groups.push_back(std::move(group));
    for (const auto& carried : state.carried_groups) root.groups.push_back(carried);

    for (const auto& row : state.applied_sort_rows) {
        query::SortKey key;
        key.direction =
            row.ascending ? query::SortDirection::Ascending : query::SortDirection::Descending;
        if (row.field_index == no_field) {
            // As in condition_of, the path of a row without a field index is the field id; with
            // neither, there is nothing to sort by.
            if (!row.path) continue;
            key.field_id = *row.path;
        } else if (row.field_index < fields.size()) {
            key.field_id = fields[row.field_index].id;
            key.json_path = row.path;
        } else {
            continue;
        }
        out.sorts.push_back(std::move(key));
    }
    return out;
}

// Matches editors to rows purely by position, so the editor lists must be gathered for the current
// row order.
void sync_filter_value_texts(TableToolsState& state, const FilterEditorTexts& editors) {
    for (std::size_t i = 0; i < state.filter_rows.size(); ++i) {
        auto& row = state.filter_rows[i];
        // Only the row's text is cleared, not the editor's, so going back to an operator with a
        // value picks up whatever the editor still holds.
        if (is_no_value_operator(row.op)) {
            row.value_text.clear();
            continue;
        }
        const auto* choices = filter_row_choices(state, row);
        if (choices && i < editors.choice_names.size() && editors.choice_names[i]) {
            std::vector<std::string> picked;
            for (const auto& name : *editors.choice_names[i]) {
                // Editors belong to positions and can still hold names selected for another field;
                // those are not options of this target and are left out.
                const bool option = std::any_of(choices->begin(), choices->end(),
                                                [&](const auto& c) { return c.name == name; });
                if (!option) continue;
                picked.push_back(name);
                // Stops at the first name that is an option, not the first selected: from "Old",
                // "New", "Done" with only the last two as options, Is keeps "New".
                if (!is_list_operator(row.op)) break;
            }
            // Joined before the move below empties picked. With no name left, the text becomes
            // that of an empty list, replacing what the row held before.
            row.value_text = join_list_text(picked);
            row.picked_choices = std::move(picked);
            continue;
        }
        const auto kind = condition_value_kind(state, row.field_index, row.path, row.op);
        if (kind == ValueKind::Date && i < editors.date_texts.size() && editors.date_texts[i]) {
            row.value_text = *editors.date_texts[i];
            continue;
        }
        if (i < editors.text_inputs.size()) row.value_text = editors.text_inputs[i];
    }
}

// Rebuilds the applied rows from scratch, in row order. A row edited into an incomplete state
// therefore drops out of the filter and counts as a change, while it stays in filter_rows for
// further editing.
bool promote_complete_rows(TableToolsState& state) {
    std::vector<FilterRow> applied;
    for (const auto& row : state.filter_rows)
        if (is_condition_complete(state, row)) applied.push_back(row);
    // Compared before the assignments below overwrite the old applied state.
    const bool changed =
        applied != state.applied_rows || state.root_combinator != state.applied_root_combinator;
    state.applied_rows = std::move(applied);
    state.applied_root_combinator = state.root_combinator;
    // Copied whole, even for groups with no complete row, so that the group numbers in the applied
    // rows keep pointing at their own combinators.
    state.applied_group_combinators = state.group_combinators;
    return changed;
}

}  // namespace zevadev::app
