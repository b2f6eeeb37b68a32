#pragma once

// Views of a table: rows of `local_table_views` (a filter, a sort, a name), the
// table's chosen view ("active_table_view:" + table id in storage_metadata),
// the user's listing order
// ("table_view_order:" + table id), and the edits of views.
//
// Every table has exactly one default view, "view_default_" + table id, named
// "Default"; it is re-inserted by any view edit that finds it missing and can
// be neither renamed nor deleted. Other views have random ids "view_" + 32 hex
// digits. A table holds at most 20 views.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/view_queries.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct CommitRow;

inline constexpr std::size_t kMaxTableViews = 20;
inline constexpr std::size_t kMaxViewNameChars = 64;

struct TableView {
    std::string id;
    std::string table_id;
    std::string name;
    bool is_default = false;
    std::string filter_json;
    std::string sort_json;
    std::int64_t created_at_utc_ms = 0;
    std::int64_t updated_at_utc_ms = 0;
};

// Reads. Blank ids are EmptyValue "view" / "table".
std::expected<std::optional<TableView>, model::StorageError> load_view_by_id(
    sqlite3* db, std::string_view view_id);
std::expected<std::optional<TableView>, model::StorageError> load_default_view_row(
    sqlite3* db, std::string_view table_id);
// The parsed query; InvalidValue "table view" for stored text the readers
// refuse; no row gives the empty query.
std::expected<ViewQuery, model::StorageError> view_query_from_row(
    const std::optional<TableView>& row);
// The query of the given view (InvalidValue "view" unless it belongs to the
// table), else of the table's default view.
std::expected<ViewQuery, model::StorageError> resolve_view(sqlite3* db, std::string_view table_id,
                                                           std::optional<std::string_view> view_id);
std::expected<TableView, model::StorageError> load_view_in_table(sqlite3* db,
                                                                 std::string_view table_id,
                                                                 std::string_view view_id);
// The given view, else the stored active view while it exists, else the default
// id.
std::expected<std::string, model::StorageError> resolve_view_id(
    sqlite3* db, std::string_view table_id, std::optional<std::string_view> view_id);
// The view the table opens with: the remembered view while it exists in the table, else the
// default view, else none. EmptyValue "table" for a blank id.
std::expected<std::optional<TableView>, model::StorageError> load_active_view(
    sqlite3* db, std::string_view table_id);
// The stored active view strictly (its lookup error when it is gone), else the
// default id.
std::expected<std::string, model::StorageError> active_view_id(sqlite3* db,
                                                               std::string_view table_id);
std::expected<void, model::StorageError> set_active_view(sqlite3* db, std::string_view table_id,
                                                         std::string_view view_id);
std::expected<void, model::StorageError> put_active_view(sqlite3* db, std::string_view table_id,
                                                         std::string_view view_id);
// The default view first, then by age and id, reordered by the stored listing
// order.
std::expected<std::vector<TableView>, model::StorageError> list_views(sqlite3* db,
                                                                      std::string_view table_id);

// The columns of the view the table opens with (its active view, else the
// default view).
std::expected<std::vector<ViewColumn>, model::StorageError> opening_view_columns(
    sqlite3* db, std::string_view table_id);

// Edits.
std::expected<void, model::StorageError> ensure_table_default_view(sqlite3* db,
                                                                   std::string_view table_id);
// The trimmed name, or InvalidValue "view name".
std::expected<std::string, model::StorageError> validate_view_name(std::string_view name);
std::expected<void, model::StorageError> view_name_taken(sqlite3* db, std::string_view table_id,
                                                         std::string_view name);
std::expected<TableView, model::StorageError> insert_view(sqlite3* db, std::string_view table_id,
                                                          std::string_view name,
                                                          std::string_view filter_json,
                                                          std::string_view sort_json,
                                                          std::int64_t now_utc_ms);
std::expected<TableView, model::StorageError> load_changeable_view(sqlite3* db,
                                                                   std::string_view table_id,
                                                                   std::string_view view_id);
std::expected<TableView, model::StorageError> create_view(const StoreHandle& store,
                                                          std::string_view workspace_id,
                                                          std::string_view table_id,
                                                          std::string_view name,
                                                          const CommitRow& commit);
// Sets the filter and sort of the view (given, else active, else default) after
// checking that every field they name is a field of the table (InvalidValue
// "filter field" / "sort field").
std::expected<void, model::StorageError> update_view_query(const StoreHandle& store,
                                                           std::string_view workspace_id,
                                                           std::string_view table_id,
                                                           std::optional<std::string_view> view_id,
                                                           const platform::json::Value& filter,
                                                           const platform::json::Value& sort);
std::expected<TableView, model::StorageError> rename_view(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::string_view view_id, std::string_view new_name, const CommitRow& commit);
std::expected<void, model::StorageError> delete_view(const StoreHandle& store,
                                                     std::string_view workspace_id,
                                                     std::string_view table_id,
                                                     std::string_view view_id,
                                                     const CommitRow& commit);

}  // namespace zevadev::storage
