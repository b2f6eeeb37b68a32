/*
 * Saves a cell whose value is already typed, so there is no text conversion and no reading of
 * regional settings. It loads the target, limits the text size, prepares the commit and leaves the
 * type check and the transaction to write_cell_update.
 */
#include "zevadev/storage/tables/cell_value_update.hpp"

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<CellUpdateResult, StorageError> update_cell_value(const StoreHandle& store,
                                                                std::string_view record_id,
                                                                std::string_view field_id,
                                                                model::CellValue value) {
    auto target = load_cell_target(store.connection(), record_id, field_id);
    if (!target) return std::unexpected(target.error());
    // Only the byte length is tested here. A number that is not finite is refused later, when
    // write_cell_update calls validate_cell_value.
    if ((value.is_text() || value.is_json()) && value.as_text().size() > model::kMaxCellTextBytes) {
        return std::unexpected(StorageError::invalid_value("cell value"));
    }
    CommitSummary summary;
    summary.rows_updated = 1;
    summary.cells_updated = 1;
    auto commit =
        prepare_desktop_commit(store, false, "Update cell", CommitKind::manual_edit_batch,
                               commit_scope_for_field(target->table_id, field_id), summary, true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = write_cell_update(store, store.workspace_id(), target->table_id, target->fields,
                                    record_id, field_id, value, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    // table_id and value are moved only now because write_cell_update reads both; moving either
    // one earlier would hand it an emptied object.
    return CellUpdateResult{std::move(target->table_id), commit->id, std::move(value)};
}

}  // namespace zevadev::storage
