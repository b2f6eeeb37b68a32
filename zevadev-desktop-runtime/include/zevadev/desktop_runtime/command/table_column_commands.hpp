#pragma once

// The column menu, the formula editor, the enrichment panel and the waterfall form: each command
// is one store operation in the command frame, under the member's desktop attribution, returning
// what the store answered.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/formula_freeze.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::desktop_runtime {

struct FormulaColumnSave {
    std::string table_id;
    std::optional<std::string> field_id;  // given: that field is updated; none: a new field
    std::string label;
    std::string expression;
    std::vector<std::string> referenced_field_ids;
    storage::StoredKind result_kind = 0;
};

// "Create formula column" or "Update formula column".
std::expected<storage::FieldChangeResult, CommandError> save_formula_column(
    OpenWorkspace& workspace, const AccessState& access, FormulaColumnSave save);

// "Add column" after the table's last field; without a label the store names it.
std::expected<model::Field, CommandError> add_column_command(OpenWorkspace& workspace,
                                                             const AccessState& access,
                                                             std::string table_id,
                                                             std::optional<std::string> label,
                                                             model::FieldType type);

// "Insert column" next to `anchor_field_id` (after it, or before).
std::expected<model::Field, CommandError> insert_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::string anchor_field_id, bool after, std::optional<std::string> label,
    model::FieldType type);

// "Rename column"; the field id.
std::expected<std::string, CommandError> rename_column_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::string table_id,
                                                               std::string field_id,
                                                               std::string label);

// "Delete column" (FieldInUse when other columns read it); the field id.
std::expected<std::string, CommandError> delete_column_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::string table_id,
                                                               std::string field_id);

// "Delete columns"; the commit id.
std::expected<std::string, CommandError> delete_columns_command(OpenWorkspace& workspace,
                                                                const AccessState& access,
                                                                std::string table_id,
                                                                std::vector<std::string> field_ids);

// "Convert to stored field" of a formula field.
std::expected<storage::FieldChangeResult, CommandError> convert_to_stored_field_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::string field_id);

// "Add enrichment column" from the enrichment panel: an empty column with the configuration,
// after the last field or beside `anchor`.
std::expected<storage::AddedEnrichmentColumn, CommandError> add_enrichment_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string label,
    model::EnrichmentConfig config, std::optional<storage::ColumnAnchor> anchor = std::nullopt);

// "Add a pack waterfall" from the waterfall form: the step columns and the result column in one
// commit. A local workspace offers no managed keys, so a step asking for one is refused.
std::expected<storage::CreatedWaterfall, CommandError> add_pack_waterfall_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::PackWaterfallRequest request);
// The same over the provider pack in force; without one the store refuses ("provider pack").
std::expected<storage::CreatedWaterfall, CommandError> add_pack_waterfall_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::PackWaterfallSpec spec);

}  // namespace zevadev::desktop_runtime
