#pragma once

// The store command behind a user's edit of one cell: the input is turned into
// the field's stored value and written with an "Update cell" commit and, in a
// synchronised workspace, one "upsert_cells" operation, all in one immediate
// transaction.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

struct CellUpdateResult {
    std::string table_id;
    std::string commit_id;
    model::CellValue value;  // as stored
};

// Converts `input` for the field's type (with the workspace's regional defaults
// when a typed text holds a comma) and stores it. Formula and enrichment cells
// are not stored here: InvalidValue "computed field".
std::expected<CellUpdateResult, model::StorageError> update_cell(const StoreHandle& store,
                                                                 std::string_view record_id,
                                                                 std::string_view field_id,
                                                                 model::CellInput input);

// The write transaction of update_cell: checks the table's workspace and the
// value against the field, writes the cell (unchanged rows keep their change
// time), the commit and the operation.
std::expected<void, model::StorageError> write_cell_update(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const std::vector<Field>& fields, std::string_view record_id, std::string_view field_id,
    const model::CellValue& value, const CommitRow& commit);

// One "upsert_cells" operation holding the edited cell (Null when cleared),
// when the workspace syncs. Inside the open transaction.
std::expected<void, model::StorageError> queue_cell_update_operation(
    sqlite3* db, const CommitRow& commit, std::string_view record_id, std::string_view table_id,
    std::string_view field_id, const model::CellValue& value);

}  // namespace zevadev::storage
