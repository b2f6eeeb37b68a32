#pragma once

// The "delete_field" operations of a field deletion, queued inside the deletion's transaction
// after its commit row. The upsert side is queue_field_upsert / queue_field_batch of
// field_insertion.hpp; both follow the same numbering and chaining of the commit's operations.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

struct CommitRow;

// One "delete_field" operation per field id, in order, when the workspace syncs.
std::expected<void, model::StorageError> queue_field_delete_operations(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<std::string>& field_ids);
std::expected<void, model::StorageError> queue_field_delete_operation(sqlite3* db,
                                                                      const CommitRow& commit,
                                                                      std::string_view table_id,
                                                                      std::string_view field_id);

}  // namespace zevadev::storage
