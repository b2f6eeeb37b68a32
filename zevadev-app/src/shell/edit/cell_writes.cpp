/*
 * Runs one cell write each through a command and turns its answer into what the grid shows next:
 * display text on success, one sentence on failure. The write routines take their arguments by
 * value and move the ids and the text on into the command, so nothing refers back to the caller
 * while it runs. For select cells the caller first works out the full id list with the pure helper
 * here, then writes it, and the text after the write is built from the stored value plus a newly
 * created name.
 */
#include "shell/edit/cell_writes.hpp"

#include <algorithm>
#include <utility>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/cell_display.hpp"

namespace zevadev::app {

std::string write_failure_text(const desktop_runtime::CommandError& error) {
    return error.view_text();
}

CellWriteOutcome written_cell_outcome(const model::CellValue& value,
                                      const std::optional<model::FieldType>& type,
                                      const model::RegionalSettings& settings) {
    CellWriteOutcome out;
    if (type) {
        // The settings fill the type before it formats the value. In write_cell_text they come
        // from the command's own answer, so the text follows the settings returned with the write.
        const auto regional = model::apply_regional_defaults(*type, settings);
        if (auto shown = model::display_cell_for_field(regional, value)) {
            out.display_text = std::move(*shown);
        }
    }
    // Empty text means that nothing usable was formatted: there was no type, the formatter gave no
    // text, or it gave an empty one. In each case the plain text is used.
    if (out.display_text.empty()) out.display_text = model::cell_value_to_plain_text(value);
    if (value.is_date()) out.date_utc_ms = value.as_date();
    return out;
}

std::expected<CellWriteOutcome, std::string> write_cell_text(
    WorkspaceConnection connection, std::string record_id, std::string field_id, std::string text,
    std::optional<model::FieldType> field_type) {
    auto written = desktop_runtime::update_cell_from_text_command(
        connection, std::move(record_id), std::move(field_id), std::move(text));
    if (!written) return std::unexpected(write_failure_text(written.error()));
    return written_cell_outcome(written->value, field_type, written->settings);
}

// Returns the whole list to store, not a difference. With {a, b} held by a multi-select cell,
// picking b gives {a} and picking c gives {a, b, c}; in a single-select cell picking c gives {c}.
NextChoices next_choice_ids(const std::vector<std::string>& current, const ChoiceAction& action,
                            bool multi_select) {
    NextChoices next;
    switch (action.kind) {
        case ChoiceAction::Kind::Pick:
            if (!multi_select) {
                next.choice_ids = {action.value};
            } else if (std::find(current.begin(), current.end(), action.value) != current.end()) {
                next.choice_ids = current;
                std::erase(next.choice_ids, action.value);
            } else {
                next.choice_ids = current;
                next.choice_ids.push_back(action.value);
            }
            break;
        case ChoiceAction::Kind::Remove:
            next.choice_ids = current;
            // An id the cell does not hold leaves the list as it was, and an id held twice goes
            // entirely.
            std::erase(next.choice_ids, action.value);
            break;
        case ChoiceAction::Kind::Create:
            if (multi_select) next.choice_ids = current;
            next.create_name = action.value;
            break;
    }
    return next;
}

std::string written_choices_text(const model::CellValue& value, const model::FieldType& type_before,
                                 const std::optional<std::string>& create_name) {
    std::string text = model::display_cell_for_field(type_before, value).value_or(std::string());
    if (!create_name || text.find(*create_name) != std::string::npos) return text;
    if (text.empty()) return *create_name;
    // With "A" shown and "B" created the result is "A, B".
    return text + ", " + *create_name;
}

std::expected<std::string, std::string> write_cell_choices(WorkspaceConnection connection,
                                                           std::string record_id,
                                                           std::string field_id,
                                                           std::vector<std::string> choice_ids,
                                                           std::optional<std::string> create_name,
                                                           model::FieldType field_type) {
    // The name is passed as a copy, not moved, because the display text below needs it again.
    auto written = desktop_runtime::update_cell_choices_command(
        connection, std::move(record_id), std::move(field_id), std::move(choice_ids), create_name);
    if (!written) return std::unexpected(write_failure_text(written.error()));
    return written_choices_text(written->value, field_type, create_name);
}

std::expected<void, std::string> clear_cell(WorkspaceConnection connection, std::string table_id,
                                            std::string record_id, std::string field_id) {
    // The command takes a list of record and field pairs; one cell is a list of one.
    auto cleared = desktop_runtime::clear_cells_command(
        connection, std::move(table_id), {{std::move(record_id), std::move(field_id)}});
    if (!cleared) return std::unexpected(write_failure_text(cleared.error()));
    return {};
}

}  // namespace zevadev::app
