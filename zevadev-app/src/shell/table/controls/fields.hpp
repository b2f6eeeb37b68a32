#pragma once

// The field and operator pickers of the filter and sort rows: the options built from the open
// table's fields (a field's JSON paths in its place, then the two system time fields), the
// popup's width, the operator labels, the search that ranks options as the user types, and
// what a confirmed pick writes into the rows. The option lists are shared and never changed in
// place: a new table or a reload replaces them. Pure; the list view draws a FieldPicks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/grid_columns.hpp"

namespace zevadev::app {

// The value behind one option: a field (no path), one of its JSON paths, or a system time field
// (no_field, its id as the path). For an operator picker the index is the operator's position
// in the row's list.
struct FieldPickValue {
    std::size_t field_index = no_field;
    std::optional<std::string> path;
    bool operator==(const FieldPickValue&) const = default;
};

// Parallel lists of one picker's options.
struct FieldPickOptions {
    std::shared_ptr<const std::vector<std::string>> labels;
    std::shared_ptr<const std::vector<std::string>> icons;  // empty for operators
    std::shared_ptr<const std::vector<FieldPickValue>> values;
};

enum class PickerKind : std::uint8_t { FilterField = 0, FilterOperator = 1, SortField = 2 };

// The labels as the search reads them: lower-cased code points and their words. Made once per
// label list.
struct PreparedLabels {
    std::shared_ptr<const std::vector<std::string>> source;  // the list they were made from
    std::vector<std::u32string> lowered;
    std::vector<std::vector<std::u32string>> words;
};

// The delegate of one popup list: its options, the ones shown in rank order, the search text
// last applied, the highlighted position and the row's present choice.
struct FieldPicks {
    FieldPickOptions options;
    std::vector<std::size_t> matches;  // option indexes, in display order
    std::string query;
    std::optional<std::size_t> selected;             // a position within matches
    std::optional<std::size_t> current;              // an option index
    std::string element_id_name;                     // "field-option" or "operator-option"
    std::shared_ptr<const PreparedLabels> prepared;  // remade when the labels are replaced
};

// A picker of these options showing all of them, nothing selected.
FieldPicks make_field_picks(FieldPickOptions options, PickerKind kind);

// The field pickers' options: per field in field order its JSON path entries ("Name › Label"),
// or the whole field; then "Created time" and "Last modified time". A field past the icon list
// takes the Text icon.
FieldPickOptions field_pick_options(const std::vector<model::Field>& fields,
                                    const std::vector<std::string>& icons,
                                    const TableToolsState& state);

// min(320, max(200, ceil(longest label in characters × 7.5 + 64))).
float field_picker_popup_width(std::span<const std::string> labels);

// "Is empty", "Contains", "Is one of", ...
std::string_view operator_label(query::FilterOperator op);

struct OperatorOptions {
    std::vector<query::FilterOperator> operators;
    std::vector<std::string> labels;
    std::size_t position = 0;  // of the row's operator; 0 when it is not offered
};
// The operators offered to filter row `row` (none past the rows).
OperatorOptions filter_row_operator_options(const TableToolsState& state, std::size_t row);

// The row's present choice among the options: the same field and path, else the same field,
// else the option at the field's index when there is one.
std::optional<std::size_t> current_field_option(std::span<const FieldPickValue> values,
                                                std::size_t field_index,
                                                const std::optional<std::string>& path);

// Ranks the options for the query (case-insensitive): 0 a label starting with it, 1 a word
// starting with it, 2 a label containing it, 3 the query split over the starts of words in
// order; others are hidden. Ties keep option order. A non-empty query selects the first match;
// the empty one selects the current option when it is shown.
void search_field_picks(FieldPicks& picks, std::string_view query);

// Whether `query` splits, left to right, into non-empty pieces each a prefix of a different
// word, the words in increasing order and the first piece on word `first`. Both in lower case.
bool word_prefix_chain(std::u32string_view query, std::span<const std::u32string> words,
                       std::size_t first);

// A pick of a field for filter row `row`: the row takes the field and path; an operator the
// field does not offer becomes its first one; a no-value operator empties the value text.
// Ignored past the rows.
void pick_filter_field(TableToolsState& state, std::size_t row, std::size_t field_index,
                       std::optional<std::string> path);
// A pick of the operator at `position` of the row's list; a no-value one empties the value
// text. Ignored past the rows or the list. True when the row's operator then takes no value.
bool pick_filter_operator(TableToolsState& state, std::size_t row, std::size_t position);
// A pick of a field for sort row `row`; ignored past the rows.
void pick_sort_field(TableToolsState& state, std::size_t row, std::size_t field_index,
                     std::optional<std::string> path);

}  // namespace zevadev::app
