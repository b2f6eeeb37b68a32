#pragma once

// The two read paths over a table's records: walking every record in position
// order with its decoded cells, and the plan of one page as a view shows it
// (its visible columns in column order, its filter narrowed by the caller's and
// its sort or the caller's), which the query engine runs.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"

struct sqlite3;

namespace zevadev::storage {

struct ScannedRecord {
    std::string id;
    std::string table_id;
    std::int64_t position = 0;
    std::map<std::string, model::CellValue> cells;  // empty cells left out
};

// The cells of a stored fields object, each read by its field's type (a Date
// field's integer is a date, a Json field's string its JSON text, a MultiSelect
// field's array text its list); InvalidValue "record fields" for a text that is
// not a JSON object.
std::expected<std::map<std::string, model::CellValue>, model::StorageError>
decode_record_fields_json(std::string_view text, const std::vector<Field>& fields);

// Calls the visitor once per record, ordered by position then id; the first
// error of the visitor, the decoder or the database stops the scan and is
// returned.
std::expected<void, model::StorageError> scan_table_records(
    sqlite3* db, std::string_view table_id,
    const std::function<std::expected<void, model::StorageError>(const ScannedRecord&)>& visitor);

// The records at stored positions [start, start + count) in position then id order, with their
// decoded cells (positions are dense, so a page at any depth is one index range).
std::expected<std::vector<ScannedRecord>, model::StorageError> read_records_in_positions(
    sqlite3* db, std::string_view table_id, std::int64_t start, std::int64_t count,
    const std::vector<Field>& fields);

// The table's records with these ids, in no particular order; ids of other tables or of no
// record are left out. The ids travel as one JSON array parameter, never as SQL text.
std::expected<std::vector<ScannedRecord>, model::StorageError> read_records_with_ids(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& ids,
    const std::vector<Field>& fields);

class StoreHandle;

inline constexpr std::size_t kViewPageSize = 200;

struct ViewPagePlan {
    TableDefinition table;
    std::vector<std::string> field_ids;  // the visible columns in column order
    platform::json::Value filter;        // {"root": group}
    platform::json::Value sort_keys;     // a JSON array of sort keys
    std::size_t page_size = kViewPageSize;
};

// One filter that requires both; the one that has conditions when only one has;
// the empty filter when neither has.
platform::json::Value merge_filters(const platform::json::Value& view_filter,
                                    const std::optional<platform::json::Value>& extra);

// The query of one page of the table as the view (given, else the default view)
// shows it. The caller's sort keys, when given, replace the view's entirely.
std::expected<ViewPagePlan, model::StorageError> plan_view_page(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::optional<std::string_view> view_id,
    const std::optional<platform::json::Value>& extra_filter,
    const std::optional<platform::json::Value>& sort_keys);

class QueryStore;

// One page (200 records) of the table as the view (given, else the default view) shows it, read
// from the start through the windowed query, with its totals and cursors. InvalidValue "filter"
// for an extra filter (or merged filter) and "sort keys" for a sort list that does not read as
// a query.
std::expected<TableBlockPage, model::StorageError> read_view_page(
    QueryStore& store, std::string_view workspace_id, std::string_view table_id,
    std::optional<std::string_view> view_id,
    const std::optional<platform::json::Value>& extra_filter,
    const std::optional<platform::json::Value>& sort_keys, const PageStart& start);

}  // namespace zevadev::storage
