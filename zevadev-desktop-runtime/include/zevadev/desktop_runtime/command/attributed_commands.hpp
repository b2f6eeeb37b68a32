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
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/find_replace.hpp"
#include "zevadev/storage/tables/formula_freeze.hpp"
#include "zevadev/storage/tables/waterfall_edits.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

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

// Stores the regional overrides (an absent one is removed) and answers the settings read back
// after the write; a failed write is returned and nothing is read.
std::expected<model::RegionalSettings, CommandError> save_regional_settings_command(
    OpenWorkspace& workspace, const AccessState& access, model::RegionalOverrides overrides);

// "Update cell" from a grid edit that already holds the cell's value.
std::expected<storage::CellUpdateResult, CommandError> update_cell_value_command(
    OpenWorkspace& workspace, const AccessState& access, std::string record_id,
    std::string field_id, model::CellValue value);

// Makes the saved key its provider's default (refused in a synchronised workspace).
std::expected<void, CommandError> make_default_credential_command(OpenWorkspace& workspace,
                                                                  const AccessState& access,
                                                                  std::string credential_id);

// "Update enrichment column" from the enrichment column editor; a Kit's column is refused.
std::expected<void, CommandError> update_enrichment_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::string label, model::EnrichmentConfig config);

// "Apply waterfall edit" from the waterfall form or the table run dialog: the waterfall as
// changed and the commit. A local workspace offers no managed keys.
std::expected<storage::CreatedWaterfall, CommandError> apply_waterfall_edit_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::WaterfallEditRequest request);

// Which step of the waterfall answered the record and what each step shows; reads only.
std::expected<storage::WaterfallRowTrace, CommandError> waterfall_detail_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::string waterfall_field_id, std::string record_id);

// Drops the overrides of the rows' computed cells whose source changed since they were typed
// ("Source updated, your edit replaced"); the commit id, none when nothing was stale.
std::expected<std::optional<std::string>, CommandError> refresh_computed_cells_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::vector<std::string> record_ids);

// "Find and replace" over one field of the table, one commit.
std::expected<storage::FindReplaceOutcome, CommandError> find_replace_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::FindReplaceRequest request);

// What the find and replace would change; writes nothing.
std::expected<storage::FindReplacePreview, CommandError> preview_find_replace_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::FindReplaceRequest request);

}  // namespace zevadev::desktop_runtime
