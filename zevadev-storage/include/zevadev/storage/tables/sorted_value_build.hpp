#pragma once

// Writing the ordered values of a field that a view has just started sorting by.
//
// Saving such a view only registers the field (`local_sorted_value_fields`) and queues its build
// (`local_sorted_value_builds`); the values of the table's records are written afterwards in
// bounded batches, each in a transaction of its own, walking the records in id order. Invariants:
// a field is read through its ordered values only once its build row is gone; the value triggers
// keep the rows of every record they touch exact during the build; a batch replaces the rows of
// its records whole, so a record has at most one row per field (the primary key says so too). The
// queue and its progress are in the database: a crash loses at most the batch in flight, and the
// next drain starts again after the last committed one.

#include <cstdint>
#include <expected>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

// Inside the caller's transaction: writes the values of the next `max_records` (> 0) records of
// the first field under construction and marks the field built after its last record; returns
// the number of fields still under construction.
std::expected<std::int64_t, model::StorageError> build_sorted_values(sqlite3* db,
                                                                     std::int64_t max_records);

// One batch of build_sorted_values in an immediate transaction of its own.
std::expected<std::int64_t, model::StorageError> drain_sorted_value_builds(
    const StoreHandle& store, std::int64_t max_records);

// The number of fields whose ordered values are still being written.
std::expected<std::int64_t, model::StorageError> sorted_value_builds_left(sqlite3* db);

// Records per batch: a few tenths of a second at most with 20 KB cells.
inline constexpr std::int64_t kSortedValueBatchRecords = 2000;

}  // namespace zevadev::storage
