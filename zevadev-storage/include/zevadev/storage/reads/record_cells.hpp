#pragma once

// The cells of a page of records, loaded with one statement per page. A record's cells are one
// JSON object in local_record_data.fields keyed by field id; each stored value is decoded by its
// field's type, and a value of another shape is no cell.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

struct sqlite3;

namespace zevadev::storage {

using CellMap = std::map<std::string, model::CellValue>;
// Field id to type: which ids are fields of the table, and how their values are read.
using FieldTypeMap = std::map<std::string, model::FieldType, std::less<>>;
// Record id to the record's cells; a record without a data row has no entry.
using RecordCellMaps = std::map<std::string, CellMap>;

FieldTypeMap field_type_map(std::span<const model::Field> fields);

// The cell a stored JSON value gives for a field of that type, or none.
std::optional<model::CellValue> decode_stored_cell(const model::FieldType& type,
                                                   const platform::json::Value& value);

// Above this many requested ids the values come as arrays of paths rather than one column each.
inline constexpr std::size_t kNarrowCellColumns = 32;
// Paths per json_extract call: SQLite takes at most 127 arguments per function.
inline constexpr std::size_t kPathsPerExtract = 100;

// The cells of the requested fields (any order, repeats and ids of other tables allowed).
// InvalidValue "field id" for an id with a quote or backslash, "record fields" for stored data
// that is not a JSON object of values; StorageFailed for SQLite failures. With `undecodable`,
// a record whose stored data does not read is listed there (in the order met) and has no entry
// instead, so that one damaged record costs only itself.
std::expected<RecordCellMaps, model::StorageError> load_record_cells(
    sqlite3* db, std::string_view table_id, std::span<const std::string> record_ids,
    const FieldTypeMap& fields, std::span<const std::string> requested_field_ids,
    std::vector<std::string>* undecodable = nullptr);

// Every stored cell of the records that is a field of the table; `undecodable` as above.
std::expected<RecordCellMaps, model::StorageError> load_all_record_cells(
    sqlite3* db, std::string_view table_id, std::span<const std::string> record_ids,
    const FieldTypeMap& fields, std::vector<std::string>* undecodable = nullptr);

}  // namespace zevadev::storage
