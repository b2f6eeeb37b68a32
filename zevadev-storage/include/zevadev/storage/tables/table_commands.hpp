#pragma once

// The commands that create, rename and delete a whole table, each with its own commit and, in
// a synchronised workspace, its one sync operation, in one immediate transaction. Deleting a
// table leaves the removal of its fields, records, views and bookkeeping rows to the schema's
// cascading foreign keys.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct CommitRow;

// A new table with one text field "Name"; its id. Without a name (or a blank one) it is
// "Table n+1". InvalidValue "table name" beyond 80 bytes or for a name that is no display name.
std::expected<std::string, model::StorageError> create_table(const StoreHandle& store,
                                                             std::optional<std::string> name);

// Stores the trimmed name under a "Rename table" commit.
std::expected<void, model::StorageError> rename_table(const StoreHandle& store,
                                                      std::string_view table_id,
                                                      std::string_view name);

// Deletes the table with everything it holds; the id of another table to show next, or none
// when it was the only one.
std::expected<std::optional<std::string>, model::StorageError> remove_table(
    const StoreHandle& store, std::string_view table_id);

// The "delete_table" / "upsert_table" operation of the commit, numbered 0, when the workspace
// syncs. Inside the open transaction.
std::expected<void, model::StorageError> queue_deleted_table_operation(sqlite3* db,
                                                                       const CommitRow& commit,
                                                                       std::string_view table_id);
std::expected<void, model::StorageError> queue_table_rename_operation(sqlite3* db,
                                                                      const CommitRow& commit,
                                                                      std::string_view table_id,
                                                                      std::string_view name);

}  // namespace zevadev::storage
