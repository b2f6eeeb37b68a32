/*
 * Brings a table's schema back to the state of an earlier commit by recording the restore as a new
 * schema change. A refusal from the check is a normal outcome that carries its reason, while
 * failures come back as errors.
 */
#include "zevadev/storage/tables/restore.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/schema_change.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {

std::expected<RestoreOutcome, model::StorageError> restore_table_to_version(
    const StoreHandle& store, std::string_view table_id, std::string_view commit_id) {
    auto check = check_table_restore(store, table_id, commit_id);
    if (!check) return std::unexpected(check.error());
    if (auto* refusal = std::get_if<std::string>(&*check)) {
        return RestoreOutcome{RestoreRefused{std::move(*refusal)}};
    }
    const auto& point = std::get<TableRestorePoint>(*check);
    // The change runs from the table's present version to the restore point's, so both are passed
    // on.
    auto current = load_table_version(store, table_id);
    if (!current) return std::unexpected(current.error());
    auto commit = apply_table_schema_change(
        store, table_id, point.commit.id, "Restored to " + point.commit.short_id,
        CommitKind::reverted_to_version, *current, point.version);
    if (!commit) return std::unexpected(commit.error());
    return RestoreOutcome{RestoreApplied{std::move(*commit)}};
}

}  // namespace zevadev::storage
