#pragma once

// Changes to saved provider keys after they were saved. Every provider with keys has exactly one
// default key; making another key the default moves the mark in one immediate transaction with
// its audit event. In a synchronised workspace the keys live in the cloud vault, so these local
// edits are refused there.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"

namespace zevadev::storage {

class StoreHandle;

// A credential audit event of the current attribution's actor for the store's workspace:
// capability CredentialUse, decision Approved, request id "credential_" and the time in
// milliseconds, metadata "{}".
std::expected<AuditEvent, model::StorageError> new_credential_audit_event(
    const StoreHandle& store, AuditAction action, std::vector<std::string> object_ids);

// Makes the key its provider's default (every key of the provider gets the update time).
// AuthorizationRevoked in a cloud_primary or local_cache workspace; InvalidValue "credential"
// for a malformed id, "provider credential" for a key the workspace does not have.
std::expected<void, model::StorageError> set_default_provider_credential(
    const StoreHandle& store, std::string_view credential_id);

}  // namespace zevadev::storage
