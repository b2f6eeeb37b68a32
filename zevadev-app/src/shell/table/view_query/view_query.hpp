#pragma once

// The filter and sort rows of the table tools as the view query they stand for: which operators
// a row offers, when a row is complete enough to apply, how its value text reads as a number or
// date value, and the query built from the applied rows. Pure; nothing here reads the store.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/grid_columns.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::app {

// The query a view shows: its filter and its sort keys in priority order.
struct ViewQuery {
    query::FilterSpec filter;
    std::vector<query::SortKey> sorts;
};

// The operators a value kind offers, in display order (none for Formula).
std::span<const query::FilterOperator> operators_for_kind(ValueKind kind);

// The kind that decides a row's operators and value parsing: Date for a system time field; the
// field's kind without a path (Formula for an index past the fields); for a JSON path entry of
// the field, Text, or SingleSelect when the entry has options; for another path, Number when
// the operator is a number operator that text does not offer, else Text.
ValueKind condition_value_kind(const TableToolsState& state, std::size_t field_index,
                               const std::optional<std::string>& path, query::FilterOperator op);

// The operators a row may use: its JSON path entry's own list, else those of its kind.
std::vector<query::FilterOperator> operators_for_condition(const TableToolsState& state,
                                                           const FilterRow& row);

// The choice options of a row's target: its JSON path entry's, else its field's; none when the
// target has none.
const std::vector<model::SelectChoice>* filter_row_choices(const TableToolsState& state,
                                                           const FilterRow& row);

// Whether the operator takes no value (the empty and the boolean tests).
bool is_no_value_operator(query::FilterOperator op);

// Whether the operator takes a list of values.
bool is_list_operator(query::FilterOperator op);

// A number row's value: under is_any_of / is_none_of a list of the non-blank comma-separated
// parts; under between a range split at the first ".."; else one number. A part that is not a
// finite decimal number is NaN.
query::FilterValue parse_number_filter_value(query::FilterOperator op, std::string_view text);

// A date row's value: under between a range of the trimmed texts around the first ".."; else an
// exact "YYYY-MM-DD" date, or a relative date of any other text.
query::FilterValue parse_date_filter_value(query::FilterOperator op, std::string_view text);

// Whether the row is complete: an operator its target allows, and a value the operator can use
// (none for the empty and boolean operators; finite numbers; a date the date check accepts; a
// non-blank part of a list; else non-blank text).
bool is_condition_complete(const TableToolsState& state, const FilterRow& row);

// The view query of the applied rows: the root's rows, one group per UI group that kept rows,
// then the carried groups; the sort keys of the applied sort rows. Rows whose operator their
// target does not allow and rows naming a field past the list are left out; texts of a target
// with options become the names of the options they match.
ViewQuery build_view_query(const TableToolsState& state, const std::vector<model::Field>& fields);

// The value editors' contents by row position, as the filter value editors hold them.
struct FilterEditorTexts {
    std::vector<std::string> text_inputs;
    std::vector<std::optional<std::vector<std::string>>> choice_names;  // selected names
    std::vector<std::optional<std::string>> date_texts;
};

// Copies the editors' texts into the rows: emptied for the operators without a value; a choice
// editor's selected names that are options of the target (only the first unless the operator
// takes a list); a date editor's text for a date row; else the text input's. A row past the
// text inputs keeps its text.
void sync_filter_value_texts(TableToolsState& state, const FilterEditorTexts& editors);

// Promotes the complete rows and the edited combinators to the applied ones; true when the
// applied rows or the root combinator changed (a group's combinator alone does not count: its
// control applies by itself).
bool promote_complete_rows(TableToolsState& state);

}  // namespace zevadev::app
