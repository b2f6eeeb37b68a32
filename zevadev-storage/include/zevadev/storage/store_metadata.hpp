#pragma once

// The key-value table `storage_metadata`: a family of keys is a prefix ending in ":" followed by
// an id, a single key ends in a version suffix ("_v1"); values are text, records compact JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

std::expected<std::optional<std::string>, model::StorageError> read_metadata(sqlite3* db,
                                                                             std::string_view key);
// Store or replace.
std::expected<void, model::StorageError> put_metadata(sqlite3* db, std::string_view key,
                                                      std::string_view value);
// A plain insert: an existing key is StorageFailed.
std::expected<void, model::StorageError> insert_metadata(sqlite3* db, std::string_view key,
                                                         std::string_view value);
// Updates an existing key; true when a row changed.
std::expected<bool, model::StorageError> update_metadata(sqlite3* db, std::string_view key,
                                                         std::string_view value);
std::expected<void, model::StorageError> delete_metadata(sqlite3* db, std::string_view key);
std::expected<bool, model::StorageError> metadata_exists(sqlite3* db, std::string_view key);

// "native_cloud_claimed_at_ms_v1" as plain decimal milliseconds.
std::expected<void, model::StorageError> record_native_cloud_claimed_at(const StoreHandle& store,
                                                                        std::int64_t utc_ms);
// The row "agent_memory_off" exists.
std::expected<bool, model::StorageError> agent_memory_is_off(const StoreHandle& store);

}  // namespace zevadev::storage
