#pragma once

// One record read back by id with its cells typed by its table's fields.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/reads/record_cells.hpp"

namespace zevadev::storage {

class StoreHandle;

struct StoredRecord {
    std::string id;
    std::string table_id;
    std::int64_t position = 0;
    CellMap cells;  // a field without a cell has no entry
    friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

// None when no record has the id (bound as given, not trimmed). EmptyValue "record" for a blank
// id, without a statement; InvalidValue "record fields" for stored cells that do not read.
std::expected<std::optional<StoredRecord>, model::StorageError> find_local_record(
    const StoreHandle& store, std::string_view record_id);

}  // namespace zevadev::storage
