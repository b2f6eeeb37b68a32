#pragma once

// Cells: a record's cells are one JSON text object in
// `local_record_data.fields`, keyed by field id; a missing key and a JSON null
// are both an empty cell. Changes reach it as one JSON merge patch per record,
// applied through the search index owner so the cell search index stays in
// step.
//
// Stored JSON per kind: text a string; number the shortest round-trip decimal
// with ".0" after integral values; boolean; date the integer milliseconds; a
// JSON cell a string holding its checked text; empty removes the key.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

struct sqlite3;

namespace zevadev::storage {

// One change of one cell: the compact JSON text of the new value, or none to
// clear it.
struct CellWrite {
    std::string field_id;
    std::optional<std::string> json_text;
};

struct RecordCellWrites {
    std::string record_id;
    std::vector<CellWrite> writes;
};

// The fields a write may touch: the table's field ids.
struct FieldSet {
    std::string table_id;
    std::set<std::string> field_ids;
};

// The stored JSON of a value (none for an empty value); InvalidValue "number
// cell" for a non-finite number, InvalidJsonCell for a JSON cell that fails its
// check.
std::expected<std::optional<platform::json::Value>, model::StorageError> cell_value_json(
    const model::CellValue& value);
// The compact text of cell_value_json, or none for an empty value.
std::expected<std::optional<std::string>, model::StorageError> validate_cell_value(
    const model::CellValue& value);

// Changes in ascending field id order; empty values become clearing changes.
std::expected<std::vector<CellWrite>, model::StorageError> cell_writes_from_cells(
    const std::map<std::string, model::CellValue>& cells);
// Changes from stored JSON values; an absent value clears.
std::vector<CellWrite> cell_writes_from_json(
    const std::map<std::string, std::optional<platform::json::Value>>& cells);

// "$." and the field id in double quotes; InvalidValue "field id" for an id
// holding a quote.
std::expected<std::string, model::StorageError> field_json_path(std::string_view field_id);

// One stored cell as SQLite's JSON functions see it: its text and its json_type.
struct StoredCellJson {
    std::string text;
    std::string json_type;  // "object", "array", "text", "integer", ...
};
// The stored value of one cell, or none when the record (in that table) or the cell is absent.
// The field id errors of field_json_path.
std::expected<std::optional<StoredCellJson>, model::StorageError> read_stored_cell_json(
    sqlite3* db, std::string_view table_id, std::string_view record_id, std::string_view field_id);

// Applies the changes of many records of one table: checks everything first,
// then one merge patch per record; rows whose cells do not change keep their
// change time. Every record must exist in the table (StorageFailed otherwise).
// Runs inside the caller's transaction.
std::expected<void, model::StorageError> write_record_cells(
    sqlite3* db, const FieldSet& fields, std::string_view table_id,
    const std::vector<RecordCellWrites>& records, std::int64_t now_utc_ms);

}  // namespace zevadev::storage
