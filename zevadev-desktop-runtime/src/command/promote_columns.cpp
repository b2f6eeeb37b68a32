/*
 * Turns a JSON path inside a source field's data into a field of the table, with a preview step
 * that returns a label, samples and a type. Validation, preview and promotion build their storage
 * request through the same helper, so they see identical inputs. The preview command needs only
 * the Read capability, while the promotion needs Edit.
 */
#include "zevadev/desktop_runtime/command/promote_columns.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/promote.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;

storage::PromotePathRequest request_of(const PromoteItem& item) {
    // Filled by position, so the order must follow the member order of PromotePathRequest;
    // swapping two strings would still compile.
    return storage::PromotePathRequest{item.table_id,  item.source_field_id, item.attempt_id,
                                       item.json_path, item.label,           item.record_id};
}

}  // namespace

std::expected<void, StorageError> validate_promote_item(const PromoteItem& item) {
    return storage::validate_promote_request(request_of(item));
}

std::expected<PromotePlan, StorageError> promote_sample_plan(const storage::StoreHandle& store,
                                                             const PromoteItem& item) {
    auto preview = storage::preview_promote_path(store, request_of(item));
    if (!preview) return std::unexpected(preview.error());
    return PromotePlan{std::move(preview->label), std::move(preview->samples),
                       std::move(preview->json_path), std::move(preview->field_type)};
}

std::expected<model::Field, StorageError> promote_json_path(const storage::StoreHandle& store,
                                                            const PromoteItem& item) {
    auto promoted = storage::promote_json_path(store, request_of(item));
    if (!promoted) return std::unexpected(promoted.error());
    // The promotion reports field ids, not fields, so the table is loaded afterwards to find the
    // full definition of the first id.
    auto table = storage::load_table(store, item.table_id);
    if (!table) return std::unexpected(table.error());
    // A table that does not exist and an id absent from its fields both give null, which is
    // reported below as a storage failure.
    const model::Field* field =
        *table ? storage::find_field_by_id((*table)->fields, promoted->field_ids.front()) : nullptr;
    if (field == nullptr) return std::unexpected(StorageError::storage_failed());
    // Returned as a copy, because the pointer leads into the table loaded in this function.
    return *field;
}

std::expected<PromotePlan, CommandError> plan_promote_columns_command(OpenWorkspace& workspace,
                                                                      const AccessState& access,
                                                                      PromoteItem item) {
    // Validated before any lock is taken.
    if (auto ok = validate_promote_item(item); !ok)
        return std::unexpected(CommandError(ok.error()));
    // The item is captured by reference, which requires the callback to run before this function
    // returns.
    return run_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) { return promote_sample_plan(store, item); });
}

std::expected<model::Field, CommandError> promote_json_path_command(OpenWorkspace& workspace,
                                                                    const AccessState& access,
                                                                    PromoteItem item) {
    return run_command(
        workspace, access, WorkspaceCapability::Edit,
        [&](const storage::StoreHandle& store) { return promote_json_path(store, item); });
}

}  // namespace zevadev::desktop_runtime
