#pragma once

// The grid's edit of one cell when the view already holds the new value (a picked date, a
// toggled checkbox, a cleared cell): stored as it is with an "Update cell" commit, without the
// text conversion of update_cell.

#include <expected>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/cell_update.hpp"

namespace zevadev::storage {

class StoreHandle;

// InvalidValue "record" / "field" for a malformed or unknown id, "cell value" for a text over the
// cell limit; a value of a kind the field does not take fails the field's own check.
std::expected<CellUpdateResult, model::StorageError> update_cell_value(const StoreHandle& store,
                                                                       std::string_view record_id,
                                                                       std::string_view field_id,
                                                                       model::CellValue value);

}  // namespace zevadev::storage
