#pragma once

// The workspace's stored agent policy (one `agent_workspace_policy` row per workspace).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

// The stored policy's JSON text as written, or none without a row; StorageFailed for a row
// whose policy is not text.
std::expected<std::optional<std::string>, model::StorageError> read_agent_policy_json(
    sqlite3* db, std::string_view workspace_id);

}  // namespace zevadev::storage
