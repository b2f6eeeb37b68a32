#pragma once

// The filter form a dashboard element narrows its records with: a "Filter" button counting the
// conditions in force and a panel of condition rows (field, operator, value) with "Add
// condition", "Clear" and "Apply". It edits pending rows over one table's fields and hands the
// whole group in force to its owner as a `FilterFormChanged` event after "Apply", after "Clear"
// and after its date range is replaced; opening the panel starts the pending rows again from
// what is in force.
//
// State: the pending rows and the applied rows of `edit_state`, one text input, one date picker
// and one choice picker per pending row (editor i belongs to row i; `sync_filter_editors` keeps
// the counts equal), and in date-range mode (the page filter) the page date range's conditions,
// kept apart from the rows and joined back when the group is built.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/form_parts.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

struct FilterFormChanged {
    query::FilterGroup group;
};

// What the field picker offers: a field, or one JSON sub-path target of it.
struct FilterFieldOption {
    std::string label;
    std::optional<std::string> json_path;
    std::size_t field_index = 0;
};

class FilterForm {
public:
    FilterForm(std::string id, bool date_range_mode)
        : id(std::move(id)), date_range_mode(date_range_mode) {}
    ui::Element render(ui::ViewContext<FilterForm>& cx);

    std::vector<std::string> field_ids;
    std::vector<model::Field> fields;  // as loaded; the group is built over them
    std::vector<FilterFieldOption> field_options;
    TableToolsState edit_state;  // filter_rows pending, applied_rows in force
    std::vector<ui::Entity<ui::TextInput>> value_inputs;
    std::vector<ui::Entity<DateValueState>> date_values;
    std::vector<ui::Entity<ChoiceValueState>> choice_values;
    std::vector<query::FilterCondition> range_conditions;
    std::optional<std::string> range_field_id;
    std::string id;  // prefix of every element id
    bool open = false;
    bool date_range_mode = false;
    bool range_menu_open = false;
    // The open field (0), operator (1) or combinator (2) menu.
    std::optional<FormPicker> picker;
    // The pickers are no views of their own: the form redraws when one of them changes. Remade
    // on the next draw after the editors changed.
    std::vector<ui::Subscription> editor_watch;
    bool editors_changed = true;
};

// The most conditions the panel adds.
inline constexpr std::size_t kMaxFormConditions = 5;

// The table's fields and the group in force. In date-range mode the first date field is the
// range's field and the group's top-level range conditions on it are kept apart.
void load_filter_form(FilterForm& form, const std::vector<model::Field>& fields,
                      const query::FilterGroup& group);
// The group in force: the applied rows, the kept nested groups and the range.
query::FilterGroup build_filter_group(const FilterForm& form);
// Copies each row's editor into its value text (a no-value operator empties it).
void sync_filter_values(FilterForm& form);
// One editor of each kind per pending row, each given its row's value text.
void sync_filter_editors(FilterForm& form);
// Fewer than five rows: a default row at the top level.
bool add_filter_condition(FilterForm& form);
// Removes row `row` while two or more remain.
bool remove_filter_condition(FilterForm& form, std::size_t row);
// The field option `option` for row `row`; ignored out of range.
bool choose_filter_field(FilterForm& form, std::size_t row, std::size_t option);
// The operator at `position` of the row's list; ignored out of range.
bool choose_filter_operator(FilterForm& form, std::size_t row, std::size_t position);
// The pending root combinator: "and" or "or".
void set_filter_combinator(FilterForm& form, bool and_join);
// The group now in force, closing the panel; none (nothing changed) while a row is incomplete.
std::optional<query::FilterGroup> apply_filter_form(FilterForm& form);
// Nothing in force but the range; one default row pending.
query::FilterGroup clear_filter_form(FilterForm& form);
void filter_form_open_changed(FilterForm& form, bool open);
// The page date range's conditions replaced; none when the form has no date field.
std::optional<query::FilterGroup> replace_filter_range(FilterForm& form,
                                                       std::vector<query::FilterCondition> range);
// A span picked for the range: one "between" condition, earlier day first; none for a form
// without a date field.
std::optional<query::FilterGroup> filter_form_date_range_picked(FilterForm& form,
                                                                const std::string& start,
                                                                const std::string& end);
// The date picker's complaint about row `row`'s value; none for an empty text or another kind.
std::optional<std::string> filter_row_date_message(const FilterForm& form, std::size_t row);

// A condition on `field_id` in one of the page date range's forms: "is" a relative date,
// "between" a date range, "lte" or "gte" a number.
bool is_range_condition(const query::FilterCondition& condition, std::string_view field_id);

struct RangeSplit {
    query::FilterGroup rest;  // the group without its top-level range conditions
    std::vector<query::FilterCondition> range;
};
// Takes the top-level range conditions on `field_id` out of the group.
RangeSplit split_range_conditions(query::FilterGroup group, std::string_view field_id);

// The group in force: the user's root with the range conditions beside it. A root that is an
// "and" group without nested groups takes them among its own conditions (one flat group); any
// other root ("or", or with nested groups) is kept whole as one nested group of an "and" group
// that also holds the range, so "A or B" with a range stays "(A or B) and range".
query::FilterGroup build_filter_group(const query::FilterGroup& root,
                                      const std::optional<std::string>& range_field_id,
                                      const std::vector<query::FilterCondition>& range_conditions);

}  // namespace zevadev::app
