#pragma once

// One-operation edits and reads of the grid, the column menu and the settings views, each run in
// the command frame under the member's desktop attribution; store errors pass through unchanged.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/formula_freeze.hpp"

namespace zevadev::desktop_runtime {

// "Update cell" from the grid's inline edit; the store's result is not passed on.
std::expected<void, CommandError> update_cell_command(OpenWorkspace& workspace,
                                                      const AccessState& access,
                                                      std::string record_id, std::string field_id,
                                                      model::CellInput input);

// "Change field type"; a Kit's field is refused by the store.
std::expected<void, CommandError> change_field_type_command(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            std::string field_id,
                                                            model::FieldType new_type);

// What the change would do to the field's stored values; writes nothing.
std::expected<storage::TypeChangePreview, CommandError> preview_type_change_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    model::FieldType new_type);

// "Format formula column".
std::expected<void, CommandError> format_formula_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::optional<model::FormulaFormat> format);

// "Duplicate as stored field"; the new field's id.
std::expected<std::string, CommandError> duplicate_as_stored_field_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    storage::StoredKind kind);

// "Edit options".
std::expected<void, CommandError> edit_select_options_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::vector<storage::SelectOptionEdit> edits);

// The values the options edit would affect: the type it gives, then that type's preview; an
// error of the first step is returned and the second is not run.
std::expected<storage::TypeChangePreview, CommandError> preview_options_edit_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::vector<storage::SelectOptionEdit> edits);

std::expected<model::RegionalSettings, CommandError> read_regional_settings_command(
    OpenWorkspace& workspace, const AccessState& access);

}  // namespace zevadev::desktop_runtime
