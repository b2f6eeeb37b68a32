#pragma once

// Keys saved before the vault existed: at most one per provider for the whole database, as plain
// text in `provider_credentials`. Each open of a workspace moves them into the vault as sealed
// keys named 'Default', proves each opens again, and empties the legacy table, all in one
// immediate transaction (or none of it). A provider that already has a vault key keeps it.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::storage::credentials {

// "cred_legacy_" + hex SHA-256(workspace id, 0x00, provider id): the same pair, the same id.
std::string legacy_credential_id(std::string_view workspace_id, std::string_view provider_id);

// Nothing when the legacy table is empty. InvalidValue "credential migration limit" (over
// 10,000 rows), "credential migration workspace" (not exactly one workspace), "credential vault"
// (no database key), "provider", "provider credential", "credential migration"; EmptyValue
// "provider credential" for a blank key.
std::expected<void, model::StorageError> migrate_legacy_provider_credentials(const StoreHandle& store);

}  // namespace zevadev::storage::credentials
