/*
 * Carries a paste from the anchor cell to the notice shown afterwards, and decides when a cell may
 * be cleared. The anchor column is first turned into field ids, these go with the text, filter and
 * sorts to the paste command, and its outcome is then worded against the table's fields. The
 * functions share no state; a failed paste comes back as a sentence instead of an outcome.
 */
#include "shell/edit/paste_cells.hpp"

#include <algorithm>
#include <utility>

#include "shell/edit/cell_writes.hpp"
#include "zevadev/desktop_runtime/table/paste.hpp"

namespace zevadev::app {

std::vector<std::string> paste_target_field_ids(const std::vector<std::size_t>& column_order,
                                                std::size_t anchor_column,
                                                const std::vector<model::Field>& fields) {
    std::vector<std::string> ids;
    // With order {2, 0, 5}, anchor 1 and three fields, column 1 gives field 0 and column 2 is
    // skipped because 5 is out of range. An anchor past the last column gives an empty list.
    for (std::size_t column = anchor_column; column < column_order.size(); ++column) {
        const std::size_t field = column_order[column];
        if (field < fields.size()) ids.push_back(fields[field].id);
    }
    return ids;
}

std::expected<PasteOutcome, std::string> paste_cells(
    desktop_runtime::WorkspaceConnection connection, std::string table_id, query::FilterSpec filter,
    std::vector<query::SortKey> sorts, std::size_t anchor_row,
    std::vector<std::string> target_field_ids, std::string text) {
    // Only a local connection can be pasted into; any other kind returns the read-only message
    // before the command runs. The access pointer is dereferenced below, so it must not be null.
    auto* local = std::get_if<desktop_runtime::LocalConnection>(&connection);
    if (!local) {
        return std::unexpected(
            std::string(desktop_runtime::user_errors::kCloudPreviewReadOnly.message));
    }
    auto pasted = desktop_runtime::paste_command(
        local->workspace, *local->access, std::move(table_id), std::move(filter), std::move(sorts),
        static_cast<std::int64_t>(anchor_row), std::move(target_field_ids), std::move(text));
    if (!pasted) return std::unexpected(write_failure_text(pasted.error()));
    return PasteOutcome{pasted->values_not_fitting, std::move(pasted->json_hint_field_ids)};
}

std::optional<std::string> paste_notice(const PasteOutcome& outcome,
                                        const std::vector<model::Field>& fields) {
    std::vector<std::string> notes;
    if (auto count = desktop_runtime::paste_not_fitting_text(outcome.values_not_fitting);
        !count.empty()) {
        notes.push_back(std::move(count));
    }
    std::vector<std::string> names;
    for (const auto& id : outcome.json_field_ids) {
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const model::Field& f) { return f.id == id; });
        if (it != fields.end()) names.push_back(it->label);
    }
    // Labels A and B give "A, B look like JSON", a single one gives "A looks like JSON".
    if (!names.empty()) {
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
        notes.push_back(joined + (names.size() == 1 ? " looks" : " look") +
                        " like JSON: Change field type \u2192 JSON opens each cell as a tree.");
    }
    if (notes.empty()) return std::nullopt;
    std::string notice = "Pasted.";
    for (const auto& note : notes) notice += " " + note;
    return notice;
}

bool should_clear_cell(const ClearCheck& check) {
    return check.field_editable && check.row_held && check.cell_has_text && !check.editor_open &&
           check.field_known;
}

}  // namespace zevadev::app
