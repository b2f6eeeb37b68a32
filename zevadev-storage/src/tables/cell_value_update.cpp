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
    if (!model::is_valid_identifier(record_id)) {
        return std::unexpected(StorageError::invalid_value("record"));
    }
    if (!model::is_valid_identifier(field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    sqlite3* db = store.connection();
    auto table_id = record_table_id(db, record_id);
    if (!table_id) return std::unexpected(table_id.error());
    auto fields = load_table_fields(db, *table_id);
    if (!fields) return std::unexpected(fields.error());
    if (find_field_by_id(*fields, field_id) == nullptr) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    if ((value.is_text() || value.is_json()) && value.as_text().size() > model::kMaxCellTextBytes) {
        return std::unexpected(StorageError::invalid_value("cell value"));
    }
    CommitSummary summary;
    summary.rows_updated = 1;
    summary.cells_updated = 1;
    auto commit =
        prepare_desktop_commit(store, false, "Update cell", CommitKind::manual_edit_batch,
                               commit_scope_for_field(*table_id, field_id), summary, true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = write_cell_update(store, store.workspace_id(), *table_id, *fields, record_id,
                                    field_id, value, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return CellUpdateResult{std::move(*table_id), commit->id, std::move(value)};
}

}  // namespace zevadev::storage
