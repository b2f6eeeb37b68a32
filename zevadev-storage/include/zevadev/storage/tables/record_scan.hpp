#pragma once

// Walking every record of a table in position order with its decoded cells.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"

struct sqlite3;

namespace zevadev::storage {

struct ScannedRecord {
    std::string id;
    std::string table_id;
    std::int64_t position = 0;
    std::map<std::string, model::CellValue> cells;  // empty cells left out
};

// The cells of a stored fields object, each read by its field's type (a Date field's integer is
// a date, a Json field's string its JSON text); InvalidValue "record fields" for a text that is
// not a JSON object.
std::expected<std::map<std::string, model::CellValue>, model::StorageError>
decode_record_fields_json(std::string_view text, const std::vector<Field>& fields);

// Calls the visitor once per record, ordered by position then id; the first error of the
// visitor, the decoder or the database stops the scan and is returned.
std::expected<void, model::StorageError> scan_table_records(
    sqlite3* db, std::string_view table_id,
    const std::function<std::expected<void, model::StorageError>(const ScannedRecord&)>& visitor);

}  // namespace zevadev::storage
