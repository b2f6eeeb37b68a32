#pragma once

// Which workspace a database holds and whether the store carries the kept-local marker.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::string_view kKeptLocalMarkerKey = "kept_local_v3";

// The workspace with the smallest creation time (then id), or none.
std::expected<std::optional<std::string>, model::StorageError> first_workspace_id(sqlite3* db);

// True when the database file at `path`, opened read-only with the store's key, holds the same
// first workspace (or, like the store, none). Every failure, and a store without its key,
// answers false.
bool same_workspace_at_path(const StoreHandle& store, const std::filesystem::path& path);

std::expected<bool, model::StorageError> has_kept_local_marker(const StoreHandle& store);

// The read-only, immutable SQLite URI of a path: space, "#", "%" and "?" escaped.
std::string immutable_database_uri(const std::filesystem::path& path);

}  // namespace zevadev::storage
