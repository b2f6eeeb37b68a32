/*
 * Runs the edits to a table's columns as workspace commands: formula, plain, enrichment and
 * waterfall columns. Each command hands run_command the workspace, the access state, the Edit
 * capability and a closure with a single storage call, so column rules belong to the storage layer
 * and not here. The closures capture the command's parameters by reference, which works because
 * run_command delivers the result before the command returns; they must not be kept for later.
 */
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"

#include "zevadev/connectors/provider_pack.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/formula_columns.hpp"
#include "zevadev/storage/tables/pack_waterfalls.hpp"

namespace zevadev::desktop_runtime {

namespace {
constexpr auto kEdit = WorkspaceCapability::Edit;
}  // namespace

// One entry point for creating and editing: with a field id the existing column is updated,
// without one a new column is made. The label is passed on only when creating, so a label sent
// along with a field id has no effect; use rename_column_command for that.
std::expected<storage::FieldChangeResult, CommandError> save_formula_column(
    OpenWorkspace& workspace, const AccessState& access, FormulaColumnSave save) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        if (save.field_id) {
            return storage::update_formula_column(store, save.table_id, *save.field_id,
                                                  save.expression, save.referenced_field_ids,
                                                  save.result_kind);
        }
        return storage::create_formula_column(store, save.table_id, save.label, save.expression,
                                              save.referenced_field_ids, save.result_kind);
    });
}

// The type is moved into the storage call, so the closure is good for one run. Calling it a second
// time would pass on a moved-from type.
std::expected<model::Field, CommandError> add_column_command(OpenWorkspace& workspace,
                                                             const AccessState& access,
                                                             std::string table_id,
                                                             std::optional<std::string> label,
                                                             model::FieldType type) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::add_column(store, table_id, label, std::move(type));
    });
}

// Differs from add_column_command in naming an anchor field and a side, both of which go to the
// storage layer unchecked. An anchor that doesn't exist has to be answered there.
std::expected<model::Field, CommandError> insert_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::string anchor_field_id, bool after, std::optional<std::string> label,
    model::FieldType type) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::insert_column(store, table_id, anchor_field_id, after, label,
                                      std::move(type));
    });
}

// The label reaches storage exactly as given; no trimming or check for emptiness is done at this
// level.
std::expected<std::string, CommandError> rename_column_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::string table_id,
                                                               std::string field_id,
                                                               std::string label) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::rename_column(store, table_id, field_id, label);
    });
}

// Works on one field. To remove several, call delete_columns_command instead of repeating this
// one, so the work stays in one command.
std::expected<std::string, CommandError> delete_column_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::string table_id,
                                                               std::string field_id) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::delete_column(store, table_id, field_id);
    });
}

// The whole list goes down in one storage call, under one run_command, and gives one result for
// all the fields. An empty list or repeated ids are not filtered out here.
std::expected<std::string, CommandError> delete_columns_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::vector<std::string> field_ids) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::delete_columns(store, table_id, field_ids);
    });
}

// Gives the same kind of result as save_formula_column, so a caller can handle both changes to a
// formula column alike.
std::expected<storage::FieldChangeResult, CommandError> convert_to_stored_field_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::string field_id) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::convert_formula_to_stored(store, table_id, field_id);
    });
}

// The config is moved and the closure must therefore run just once. The anchor is optional and is
// forwarded even when it is empty.
std::expected<storage::AddedEnrichmentColumn, CommandError> add_enrichment_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string label,
    model::EnrichmentConfig config, std::optional<storage::ColumnAnchor> anchor) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::add_enrichment_column(store, table_id, label, std::move(config), anchor);
    });
}

// The request is passed as it is, without a look at which form it holds. Changes to how waterfalls
// are created here also reach callers of the overload below, which ends up in this one.
std::expected<storage::CreatedWaterfall, CommandError> add_pack_waterfall_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::PackWaterfallRequest request) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::create_pack_waterfall(store, table_id, request, std::nullopt);
    });
}

// Convenience form for callers holding a spec: it wraps the spec in a request and forwards. It
// doesn't call run_command itself, so the command runs once.
std::expected<storage::CreatedWaterfall, CommandError> add_pack_waterfall_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::PackWaterfallSpec spec) {
    return add_pack_waterfall_command(
        workspace, access, std::move(table_id),
        storage::PackWaterfallRequest{std::move(spec)});
}

}  // namespace zevadev::desktop_runtime
