#pragma once

// Removing a deleted field's stored values: its key leaves every record object
// of the table, its search entries are withdrawn and its search slot is
// released. Formula fields store no values. Both calls run inside the caller's
// transaction; ask field_stores_values before the field row goes, call
// remove_field_values after.

#include <cstdint>
#include <expected>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

// False for formula fields; InvalidValue "field" without such a field row.
std::expected<bool, model::StorageError> field_stores_values(sqlite3* db, std::string_view table_id,
                                                             std::string_view field_id);

std::expected<void, model::StorageError> remove_field_values(sqlite3* db, std::string_view table_id,
                                                             std::string_view field_id,
                                                             std::int64_t now_utc_ms);

}  // namespace zevadev::storage
