#pragma once

// The tables of a workspace: reading, listing, the definition of a new table
// and its creation with everything a table needs (row, statistics row, first
// fields with their default-view columns, default view, commit and, in a
// synchronised workspace, its sync operations) in one transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct CommitRow;

inline constexpr std::size_t kMaxTableNameBytes = 80;

struct TableDefinition {
    std::string id;
    std::string name;
    std::vector<Field> fields;  // table order
};

struct TableListEntry {
    std::string id;
    std::string name;
    std::int64_t position = 0;
    std::int64_t updated_at_utc_ms = 0;
    bool is_fork = false;
};

// InvalidValue "table" unless the table exists in that workspace.
std::expected<void, model::StorageError> check_table_in_workspace(sqlite3* db,
                                                                  std::string_view workspace_id,
                                                                  std::string_view table_id);
std::expected<std::optional<std::string>, model::StorageError> table_workspace_id(
    sqlite3* db, std::string_view table_id);

std::expected<std::optional<TableDefinition>, model::StorageError> load_table(
    const StoreHandle& store, std::string_view table_id);
std::expected<std::vector<TableListEntry>, model::StorageError> list_tables(
    const StoreHandle& store, std::string_view workspace_id);
std::expected<std::vector<TableDefinition>, model::StorageError> list_tables_with_fields(
    const StoreHandle& store, std::string_view workspace_id);

// A new, unstored table: the given name (or "Table n+1") and one Text field
// "Name".
std::expected<TableDefinition, model::StorageError> new_table_definition(
    const StoreHandle& store, std::optional<std::string> name);

// Creates (or, for the same id in the same workspace, updates) the table with
// its fields, statistics row and default view, and writes the prepared commit.
std::expected<void, model::StorageError> create_table(const StoreHandle& store,
                                                      std::string_view workspace_id,
                                                      const TableDefinition& table,
                                                      const CommitRow& commit);

std::expected<void, model::StorageError> ensure_table_stats(sqlite3* db, std::string_view table_id,
                                                            std::int64_t now_utc_ms);
std::expected<void, model::StorageError> ensure_default_view(sqlite3* db, std::string_view table_id,
                                                             std::int64_t now_utc_ms);
std::expected<void, model::StorageError> queue_table_created(sqlite3* db, const CommitRow& commit,
                                                             const TableDefinition& table);

// "view_default_" + table id.
std::string default_view_id(std::string_view table_id);

inline constexpr std::string_view kEmptyFilterJson = R"({"root":{"combinator":"and","items":[]}})";
inline constexpr std::string_view kEmptySortJson = R"({"keys":[]})";

}  // namespace zevadev::storage
