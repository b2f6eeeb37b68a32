#pragma once

// Changes to saved provider keys after they were saved: delete one, make one the default, link
// one to its copy in the cloud vault, list the providers with keys, and delete every key of a
// provider whose column went away.
//
// Invariant kept with the vault's save: every provider with keys has exactly one default. The
// first key saved becomes it, a default can be deleted only as the provider's last key, and
// making another key the default moves the mark in one immediate transaction with its audit
// event. In a synchronised workspace (cloud_primary, local_cache) the keys live in the cloud
// vault, so delete and default are refused there.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"

struct sqlite3;

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::storage::credentials {

// A credential audit event of the current attribution's actor for the store's workspace:
// capability CredentialUse, decision Approved, request id "credential_" and the time in
// milliseconds, metadata "{}".
std::expected<AuditEvent, model::StorageError> new_credential_audit_event(
    const StoreHandle& store, AuditAction action, std::vector<std::string> object_ids);

// Completes the prepared event with [provider id, credential id], checks it for the store and
// appends it.
std::expected<void, model::StorageError> append_credential_audit_event(
    sqlite3* db, const AuditEvent& prepared, AuditAction action, std::string_view workspace_id,
    std::string_view provider_id, std::string_view credential_id);

// AuthorizationRevoked in a cloud_primary or local_cache workspace, else nothing.
std::expected<void, model::StorageError> check_local_credential_edit(const StoreHandle& store);

// Deletes one key (an absent key is no error and leaves no audit event). InvalidValue
// "provider credential default" for the default while the provider has other keys; "credential"
// for a malformed id; AuthorizationRevoked in a synchronised workspace.
std::expected<void, model::StorageError> delete_provider_credential(const StoreHandle& store,
                                                                    std::string_view credential_id);

// Makes the key its provider's default (every key of the provider gets the update time).
// AuthorizationRevoked in a cloud_primary or local_cache workspace; InvalidValue "credential"
// for a malformed id, "provider credential" for a key the workspace does not have.
std::expected<void, model::StorageError> set_default_provider_credential(
    const StoreHandle& store, std::string_view credential_id);

// Records the id of the key's cloud copy. InvalidValue "credential" for a malformed id,
// "provider credential" when no key of the workspace changed or the cloud id is taken.
std::expected<void, model::StorageError> set_cloud_credential_id(const StoreHandle& store,
                                                                 std::string_view credential_id,
                                                                 std::string_view cloud_credential_id);

// The providers with at least one key, ascending.
std::expected<std::vector<std::string>, model::StorageError> list_credential_provider_ids(
    const StoreHandle& store);

// Inside the caller's transaction: deletes every key of the provider and, when there were any,
// appends the prepared CredentialDeleted event with [provider id] and {"credential_count":n}.
std::expected<std::uint64_t, model::StorageError> delete_provider_credentials_for_provider(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id,
    const AuditEvent& prepared_event);

}  // namespace zevadev::storage::credentials
