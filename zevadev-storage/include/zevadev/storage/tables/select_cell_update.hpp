#pragma once

// Setting a select cell from a list of choice ids, optionally adding a new choice by name in
// the same step. Without a new choice it is a plain cell update; with one, the field's choice
// list and the cell are written together under one "Update cell" commit (and, in a
// synchronised workspace, an "upsert_field" then an "upsert_cells" operation).
//
// The choice list is planned again inside the write transaction from the field as stored
// there, so a choice another edit added in between is kept, never overwritten.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/cell_update.hpp"

namespace zevadev::storage {

class StoreHandle;

std::expected<CellUpdateResult, model::StorageError> update_select_cell(
    const StoreHandle& store, std::string_view record_id, std::string_view field_id,
    const std::vector<std::string>& choice_ids, const std::optional<std::string>& new_choice_name);

}  // namespace zevadev::storage
