#pragma once

// Every data row of a scanned CSV text turned into what the store writes: the new fields the
// mapping asks for (select choices taken from the data where none were given), one record per
// row that has a value, and per field the count of values that did not fit and were left empty.
// Works in memory and writes nothing.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/csv_reader.hpp"
#include "zevadev/storage/tables/records.hpp"

namespace zevadev::desktop_runtime {

inline constexpr std::size_t kMaxDataChoices = 500;
inline constexpr std::size_t kMaxChoiceNameBytes = 255;

using ImportedRecord = storage::NewRecord;

struct ImportRows {
    std::string table_id;
    std::vector<model::Field> new_fields;  // one per NewFieldMapping, in column order
    std::vector<ImportedRecord> records;   // file order
    std::map<std::string, std::uint64_t> emptied;  // field id -> values that did not fit (>= 1)
};

// The value converted for `field`; a value that does not fit gives an empty cell and counts
// under the field's id.
std::expected<model::CellValue, model::StorageError> coerce_import_value(
    std::string_view text, const model::Field& field,
    std::map<std::string, std::uint64_t>& emptied);

// `reader` gives the delimiter and where records start (after a sep line); rows must have the
// header's field count. InvalidValue "csv row", "select choices", "field", "field key",
// "field label", "table", "record" or "import field"; model errors pass through.
std::expected<ImportRows, model::StorageError> build_import_rows(
    std::string_view table_id, std::string_view text, const platform::CsvReaderOptions& reader,
    std::size_t column_count, const std::vector<ImportMapping>& mappings,
    const std::vector<model::Field>& existing_fields);

}  // namespace zevadev::desktop_runtime
