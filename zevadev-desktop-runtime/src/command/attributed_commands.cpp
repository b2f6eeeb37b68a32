/*
 * Wraps single store operations as workspace commands. Each command names the capability it needs
 * and hands run_command a lambda that receives the store handle; the store's result then comes
 * back with its error as a CommandError. Previews and plain reads ask for Read, changes to cells,
 * columns or settings ask for Edit, and the default credential asks for ManageIntegrations. The
 * lambdas capture the command's parameters by reference, so they must not outlive the call.
 */
#include "zevadev/desktop_runtime/command/attributed_commands.hpp"

#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_overrides.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/cell_value_update.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/storage/tables/formula_columns.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;
constexpr auto kEdit = WorkspaceCapability::Edit;
constexpr auto kRead = WorkspaceCapability::Read;
constexpr auto kManageIntegrations = WorkspaceCapability::ManageIntegrations;

// Drops the success value and keeps the error, so a store call that returns details can back a
// command that reports only success or failure.
template <class T>
std::expected<void, StorageError> discard(std::expected<T, StorageError> result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

}  // namespace

// The input is moved into the store call, so the lambda can be run only once with its original
// value. The ids are passed without being moved.
std::expected<void, CommandError> update_cell_command(OpenWorkspace& workspace,
                                                      const AccessState& access,
                                                      std::string record_id, std::string field_id,
                                                      model::CellInput input) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return discard(storage::update_cell(store, record_id, field_id, std::move(input)));
    });
}

// Applies the new type and drops the store's result. Callers that want to see the effect first use
// preview_type_change_command, which takes the same ids and type but needs only Read.
std::expected<void, CommandError> change_field_type_command(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            std::string field_id,
                                                            model::FieldType new_type) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return discard(storage::change_field_type(store, table_id, field_id, new_type, false,
                                                  "Change field type"));
    });
}

std::expected<storage::TypeChangePreview, CommandError> preview_type_change_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    model::FieldType new_type) {
    return run_command(workspace, access, kRead, [&](const storage::StoreHandle& store) {
        return storage::preview_field_type_change(store, table_id, field_id, new_type);
    });
}

// A missing format is handed on as it is, so the meaning of "no format" is settled by the store
// and not here.
std::expected<void, CommandError> format_formula_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::optional<model::FormulaFormat> format) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return discard(storage::format_formula_column(store, table_id, field_id, format));
    });
}

// Returns only the id of the new field out of the store's larger result. The lambda spells out its
// return type because its two returns, an unexpected error and a string, would otherwise deduce
// different types.
std::expected<std::string, CommandError> duplicate_as_stored_field_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    storage::StoredKind kind) {
    return run_command(
        workspace, access, kEdit,
        [&](const storage::StoreHandle& store) -> std::expected<std::string, StorageError> {
            auto done = storage::duplicate_formula_as_stored(store, table_id, field_id, kind);
            if (!done) return std::unexpected(done.error());
            return done->field_id;
        });
}

// The edits are moved into the store call, so this lambda too is good for one run only.
std::expected<void, CommandError> edit_select_options_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::vector<storage::SelectOptionEdit> edits) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return discard(storage::edit_select_options(store, table_id, field_id, std::move(edits)));
    });
}

// Works in two steps: the store first plans the field type that the edits would lead to, then that
// type goes through the same preview as any other type change. A plan that fails ends the command
// before the preview. The plan is not applied here, which is why Read is enough while
// edit_select_options_command needs Edit.
std::expected<storage::TypeChangePreview, CommandError> preview_options_edit_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::vector<storage::SelectOptionEdit> edits) {
    return run_command(
        workspace, access, kRead,
        [&](const storage::StoreHandle& store)
            -> std::expected<storage::TypeChangePreview, StorageError> {
            auto type =
                storage::plan_select_options_edit(store, table_id, field_id, std::move(edits));
            if (!type) return std::unexpected(type.error());
            return storage::preview_field_type_change(store, table_id, field_id, *type);
        });
}

std::expected<model::RegionalSettings, CommandError> read_regional_settings_command(
    OpenWorkspace& workspace, const AccessState& access) {
    return run_command(workspace, access, kRead, [&](const storage::StoreHandle& store) {
        return storage::read_regional_settings(store);
    });
}

// Writes the overrides and then reads the settings back, so the caller gets what the store now
// resolves to instead of an echo of its own input. The read runs only after a successful write, so
// an error can come from either step and does not by itself prove that nothing was written.
std::expected<model::RegionalSettings, CommandError> save_regional_settings_command(
    OpenWorkspace& workspace, const AccessState& access, model::RegionalOverrides overrides) {
    return run_command(workspace, access, kEdit,
                       [&](const storage::StoreHandle& store)
                           -> std::expected<model::RegionalSettings, StorageError> {
                           if (auto written = storage::write_regional_settings(store, overrides);
                               !written) {
                               return std::unexpected(written.error());
                           }
                           return storage::read_regional_settings(store);
                       });
}

// Unlike update_cell_command, this takes an already typed value and passes the store's update
// result back to the caller, so discard is not used.
std::expected<storage::CellUpdateResult, CommandError> update_cell_value_command(
    OpenWorkspace& workspace, const AccessState& access, std::string record_id,
    std::string field_id, model::CellValue value) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::update_cell_value(store, record_id, field_id, std::move(value));
    });
}

// Choosing the default credential needs ManageIntegrations, so the right to edit cells is not what
// this command asks for.
std::expected<void, CommandError> make_default_credential_command(OpenWorkspace& workspace,
                                                                  const AccessState& access,
                                                                  std::string credential_id) {
    return run_command(workspace, access, kManageIntegrations,
                       [&](const storage::StoreHandle& store) {
                           return storage::credentials::set_default_provider_credential(store, credential_id);
                       });
}

// The config is moved while the label is only read, so the lambda must not run a second time. The
// details returned by the store are dropped.
std::expected<void, CommandError> update_enrichment_column_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string field_id,
    std::string label, model::EnrichmentConfig config) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return discard(
            storage::update_enrichment_column(store, table_id, field_id, label, std::move(config)));
    });
}

// The request is passed without being moved, and the created waterfall goes back to the caller
// unchanged.
std::expected<storage::CreatedWaterfall, CommandError> apply_waterfall_edit_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::WaterfallEditRequest request) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::apply_waterfall_edit(store, table_id, request, std::nullopt);
    });
}

std::expected<storage::WaterfallRowTrace, CommandError> waterfall_detail_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::string waterfall_field_id, std::string record_id) {
    return run_command(workspace, access, kRead, [&](const storage::StoreHandle& store) {
        return storage::waterfall_answer_of_record(store, table_id, waterfall_field_id, record_id);
    });
}

// Needs Edit although it is called a refresh, because it clears stored overrides for the given
// records. The optional string from the store is passed through, so callers must handle a success
// that carries no text.
std::expected<std::optional<std::string>, CommandError> refresh_computed_cells_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::vector<std::string> record_ids) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::clear_stale_overrides(store, table_id, record_ids);
    });
}

// Takes the same request type as preview_find_replace_command, so a caller can preview a request
// under Read and then submit that same request here under Edit. Nothing ties the two calls
// together: cells may change between them, and the outcome can then differ from the preview.
std::expected<storage::FindReplaceOutcome, CommandError> find_replace_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::FindReplaceRequest request) {
    return run_command(workspace, access, kEdit, [&](const storage::StoreHandle& store) {
        return storage::find_replace_cells(store, table_id, request, false);
    });
}

std::expected<storage::FindReplacePreview, CommandError> preview_find_replace_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    storage::FindReplaceRequest request) {
    return run_command(workspace, access, kRead, [&](const storage::StoreHandle& store) {
        return storage::preview_find_replace(store, table_id, request);
    });
}

}  // namespace zevadev::desktop_runtime
