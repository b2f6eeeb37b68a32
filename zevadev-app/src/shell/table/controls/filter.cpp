/*
 * Turns a cell's value into a filter row and rebuilds the rows a panel shows from what the view
 * applies. filter_row_from_cell asks cell_condition for an operator and text, then drops the pair
 * when the column's kind does not offer that operator. The other functions edit TableToolsState,
 * where the applied lists are only read and filter_rows and sort_rows are overwritten.
 * add_cell_filter_row expects reset_filter_rows to have run first, while sort_row_for_field does
 * its own reset.
 */
#include "shell/table/controls/filter.hpp"

#include <algorithm>

#include "shell/table/panels/panel_state.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::app {

namespace {

using Op = query::FilterOperator;
using K = ValueKind;

// The choices Red and Blue give "Red, Blue"; a cell without choice texts gives an empty string,
// which the Json case below takes for an empty cell.
std::string joined_choice_texts(const model::CellValue& cell) {
    std::string out;
    for (const auto& text : model::cell_choice_texts(cell)) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// The operator and text of the table of cell conditions, before the kind's offer is checked.
std::optional<std::pair<Op, std::string>> cell_condition(const model::CellValue& cell, K kind) {
    using CK = model::CellValue::Kind;
    const bool choice = kind == K::SingleSelect || kind == K::MultiSelect;
    const Op choice_op = kind == K::SingleSelect ? Op::Is : Op::IsExactly;
    // Boolean columns are settled before the switch: a cell without a boolean, Null included,
    // becomes IsFalse and not IsEmpty.
    if (kind == K::Boolean) {
        if (cell.kind() == CK::Boolean)
            return std::pair{cell.as_boolean() ? Op::IsTrue : Op::IsFalse, std::string()};
        return std::pair{Op::IsFalse, std::string()};
    }
    switch (cell.kind()) {
        case CK::Null:
            if (kind == K::Formula) return std::nullopt;
            return std::pair{Op::IsEmpty, std::string()};
        case CK::Text: {
            if (kind == K::Formula || kind == K::Waterfall) return std::nullopt;
            const std::string& text = cell.as_text();
            // Tested before the column's kind, so blank text in a Number or Date column gives
            // IsEmpty although other text there gives no condition.
            if (model::is_blank(text)) return std::pair{Op::IsEmpty, std::string()};
            if (kind == K::Text || kind == K::Link) return std::pair{Op::Is, text};
            if (kind == K::Json) return std::pair{Op::Contains, text};
            if (choice) return std::pair{choice_op, joined_choice_texts(cell)};
            return std::nullopt;  // a number or date field holding text
        }
        case CK::Number:
            if (kind == K::Number) return std::pair{Op::Eq, number_filter_text(cell.as_number())};
            break;
        case CK::Date:
            if (kind == K::Date) return std::pair{Op::Is, date_text_from_millis(cell.as_date())};
            break;
        case CK::Boolean:
            break;
        case CK::Json:
            if (kind == K::Json) return std::pair{Op::Contains, cell.as_text()};
            if (choice) {
                auto text = joined_choice_texts(cell);
                if (text.empty()) return std::pair{Op::IsEmpty, std::string()};
                return std::pair{choice_op, std::move(text)};
            }
            return std::nullopt;
    }
    if (choice) return std::pair{choice_op, std::string()};
    return std::nullopt;
}

}  // namespace

std::string number_filter_text(double value) { return model::shortest_plain_decimal(value); }

std::string date_text_from_millis(std::int64_t utc_ms) {
    return model::format_civil_date(model::civil_from_days(model::floor_day(utc_ms)));
}

std::optional<FilterRow> filter_row_from_cell(const std::optional<model::CellValue>& cell,
                                              ValueKind kind, std::size_t field_index) {
    // A missing entry ends here, while an entry holding Null goes on and can become IsEmpty.
    if (!cell) return std::nullopt;
    auto condition = cell_condition(*cell, kind);
    if (!condition) return std::nullopt;
    const auto offered = operators_for_kind(kind);
    if (std::find(offered.begin(), offered.end(), condition->first) == offered.end())
        return std::nullopt;
    return FilterRow{std::nullopt, std::move(condition->second), std::nullopt, field_index,
                     condition->first};
}

void reset_filter_rows(TableToolsState& state) {
    state.root_combinator = state.applied_root_combinator;
    if (!state.applied_rows.empty()) {
        state.filter_rows = state.applied_rows;
        state.group_combinators = state.applied_group_combinators;
        return;
    }
    state.group_combinators.clear();
    state.filter_rows = {default_filter_row(state)};
}

bool add_cell_filter_row(TableToolsState& state, FilterRow row) {
    // The test is on applied_rows because filter_rows already holds the default row after a reset;
    // that placeholder is replaced, not kept beside the new condition.
    if (state.applied_rows.empty()) {
        state.filter_rows = {std::move(row)};
        return true;
    }
    // Four rows still take a fifth; a panel with five refuses.
    if (state.filter_rows.size() > 4) return false;
    state.filter_rows.push_back(std::move(row));
    return true;
}

void reset_sort_rows(TableToolsState& state, bool have_fields) {
    state.sort_rows = state.applied_sort_rows;
    // Without fields there is no field 0 to sort by, so the list stays empty.
    if (state.sort_rows.empty() && have_fields) state.sort_rows = {SortRow{std::nullopt, 0, true}};
}

std::size_t sort_row_for_field(TableToolsState& state, std::size_t field) {
    if (state.applied_sort_rows.empty()) {
        state.sort_rows = {SortRow{std::nullopt, field, true}};
        return 0;
    }
    state.sort_rows = state.applied_sort_rows;
    // A row that sorts by a JSON path of the field does not count as the field's own row.
    for (std::size_t i = 0; i < state.sort_rows.size(); ++i)
        if (state.sort_rows[i].field_index == field && !state.sort_rows[i].path) return i;
    // With sorts on fields 4 and 7, asking for field 2 appends a third row and returns 2. With
    // three other sorts nothing is added and 2 is returned as well, the last row keeping its
    // field.
    if (state.sort_rows.size() < 3) {
        state.sort_rows.push_back(SortRow{std::nullopt, field, true});
    }
    return state.sort_rows.size() - 1;
}

}  // namespace zevadev::app
