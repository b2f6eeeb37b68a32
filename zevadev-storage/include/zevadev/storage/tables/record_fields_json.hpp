#pragma once

// The stored text of a record's cells: one JSON object keyed by field id, each
// value in its stored form (text a string, number, boolean, date the integer
// milliseconds, JSON cell a string holding its text; an empty cell has no key).
// Other writers of a workspace may hand over values in the tagged form
// ({"Text":"…"}); normalising rewrites those into the stored form.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

// Ascending field id, empty cells left out; InvalidValue "number cell" for a
// non-finite number.
std::expected<std::string, model::StorageError> cell_map_to_fields_json(
    const std::map<std::string, model::CellValue>& cells);

// The same text written into `out` (replacing what it held), so that a bulk insert reuses one
// buffer for every record.
std::expected<void, model::StorageError> write_fields_json(
    const std::map<std::string, model::CellValue>& cells, std::string& out);

// The text with tagged values in stored form; unchanged (byte for byte) when
// nothing is tagged. InvalidValue "record fields" for a text that is no JSON
// object.
std::expected<std::string, model::StorageError> normalize_record_fields_json(
    std::string_view fields_text);

// A one-key tagged value; the error text "number cell", "date cell" or a shape
// error.
std::expected<model::CellValue, std::string> tagged_cell_value_from_json(
    const platform::json::Value& value);

}  // namespace zevadev::storage
