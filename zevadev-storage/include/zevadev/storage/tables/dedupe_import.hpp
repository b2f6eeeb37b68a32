#pragma once

// The dedupe step of a row import: which of the prepared records go in, which stored records
// they replace, and the keys to store for the records that go in.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/dedupe_index.hpp"
#include "zevadev/storage/tables/records.hpp"

struct sqlite3;

namespace zevadev::storage {

struct ImportDedupe {
    std::vector<std::size_t> dropped;    // ascending positions of records that stay out
    std::vector<std::string> replaced;   // stored records to delete first
    std::vector<RecordDedupeKeys> keys;  // of the records that go in
};

// True when the table has a rule that is on; one indexed lookup.
std::expected<bool, model::StorageError> table_dedupe_enabled(sqlite3* db,
                                                              std::string_view table_id);

// Matches the records against the table and each other. None when the table has no rule that is
// on: every record goes in and no keys need writing.
std::expected<std::optional<ImportDedupe>, model::StorageError> plan_import_dedupe(
    sqlite3* db, std::string_view table_id, std::span<const NewRecord> records);

// The records that go in: every record but the dropped ones, in order.
std::vector<NewRecord> kept_import_records(std::span<const NewRecord> records,
                                           const std::vector<std::size_t>& dropped);

}  // namespace zevadev::storage
