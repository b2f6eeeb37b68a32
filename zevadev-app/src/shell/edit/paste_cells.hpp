#pragma once

// Clearing one cell and pasting clipboard text into the grid: which cells they act on, the
// paste's background routine and the notice it leaves. A paste's notes are a success notice of
// their own, never the failure banner.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::app {

// The field ids a paste anchored at visible column `anchor_column` writes: every visible
// column from the anchor rightward in display order, skipping field indexes outside `fields`.
std::vector<std::string> paste_target_field_ids(const std::vector<std::size_t>& column_order,
                                                std::size_t anchor_column,
                                                const std::vector<model::Field>& fields);

struct PasteOutcome {
    std::size_t values_not_fitting = 0;
    std::vector<std::string> json_field_ids;  // text fields whose pasted values look like JSON
};

// Writes the pasted text as one "Paste" change on the view's rows from `anchor_row` on.
std::expected<PasteOutcome, std::string> paste_cells(
    desktop_runtime::WorkspaceConnection connection, std::string table_id, query::FilterSpec filter,
    std::vector<query::SortKey> sorts, std::size_t anchor_row,
    std::vector<std::string> target_field_ids, std::string text);

// "Pasted. " with the note on values left empty and the note naming the fields that look like
// JSON (ids not among `fields` skipped); none when there is nothing to say.
std::optional<std::string> paste_notice(const PasteOutcome& outcome,
                                        const std::vector<model::Field>& fields);

// What a clear of the cursor cell needs to be worth a write.
struct ClearCheck {
    bool field_editable = false;
    bool row_held = false;
    bool cell_has_text = false;
    bool editor_open = false;
    bool field_known = false;  // the field index is within the table's fields
};
// True when the cell is cleared: an editable field of a held row with a non-empty text, no
// in-place editor open.
bool should_clear_cell(const ClearCheck& check);

}  // namespace zevadev::app
