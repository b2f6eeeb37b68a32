#pragma once

// The sort form a dashboard element orders its records with: a "Sort" button counting the keys
// in force and a panel of key rows (field, direction) with "Add sort", "Clear" and "Apply". It
// edits pending rows over one table's sortable fields and hands the keys in force to its owner
// as a `SortFormChanged` event after "Apply" and after "Clear"; opening the panel starts the
// pending rows again from what is in force.

#include <optional>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/form_parts.hpp"
#include "shell/table/grid_columns.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

struct SortFormChanged {
    std::vector<query::SortKey> keys;
};

class SortForm {
public:
    explicit SortForm(std::string id) : id(std::move(id)) {}
    ui::Element render(ui::ViewContext<SortForm>& cx);

    std::vector<std::string> field_ids;  // sortable fields: every field but formulas
    std::vector<std::string> field_labels;
    TableToolsState edit_state;  // sort_rows pending, applied_sort_rows in force
    std::string id;              // prefix of every element id
    bool open = false;
    // The open field (column 0) or direction (column 1) picker.
    std::optional<FormPicker> picker;
};

// The table's fields and the keys in force; keys on formula or missing fields are dropped.
void load_sort_form(SortForm& form, const std::vector<model::Field>& fields,
                    const std::vector<query::SortKey>& keys);
// Fewer than three rows: a row on the lowest field no row uses (field 0 when all are).
bool add_sort_key(SortForm& form);
bool remove_sort_key(SortForm& form, std::size_t row);
bool choose_sort_field(SortForm& form, std::size_t row, std::size_t option);
bool choose_sort_direction(SortForm& form, std::size_t row, std::size_t option);
// The keys now in force (the pending rows, unchecked), closing the panel.
std::vector<query::SortKey> apply_sort_form(SortForm& form);
// No keys in force; one ascending row on field 0 pending.
std::vector<query::SortKey> clear_sort_form(SortForm& form);
void sort_form_open_changed(SortForm& form, bool open);
// The keys of the applied rows: a system field by its id, a row past the fields left out.
std::vector<query::SortKey> sort_form_keys(const SortForm& form);

}  // namespace zevadev::app
