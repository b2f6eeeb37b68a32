#pragma once

// The vault of the user's provider keys inside the workspace database.
//
// Each key is one row of `provider_credential`, its secret sealed in a version-1 envelope:
//   vault key   = HKDF-SHA-256(ikm = the database key, salt = kVaultSalt, info = kVaultInfo), 32 B,
//                 derived for each seal and open and wiped right after;
//   nonce       = 12 fresh random bytes (`secret_nonce`);
//   aad         = kEnvelopeHead, then u16be length + bytes of the workspace id, the provider id and
//                 the credential id;
//   ciphertext  = AES-256-GCM(secret bytes as given) followed by the 16-byte tag.
// A row copied to another workspace, provider or id therefore no longer opens.
//
// Invariants: at most 100 keys per provider and workspace; at most one default per provider
// (the first key saved becomes it); no secret, nonce or ciphertext enters an error, a listing or
// an audit event; a failed save leaves the table and the audit log as they were.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/audit_log.hpp"

struct sqlite3;

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::storage::credentials {

inline constexpr std::size_t kMaxCredentialsPerProvider = 100;
inline constexpr std::size_t kMaxCredentialSecretBytes = 4096;
inline constexpr std::size_t kMaxCredentialNameBytes = 80;

// One saved key as listed: never its secret.
struct ProviderCredentialSummary {
    std::string id;
    std::string provider_id;
    std::string name;
    std::optional<std::string> cloud_credential_id;
    std::int64_t created_at_utc_ms = 0;
    bool is_default = false;
    friend bool operator==(const ProviderCredentialSummary&, const ProviderCredentialSummary&) = default;
};

struct SealedCredential {
    platform::Bytes nonce;       // 12 bytes
    platform::Bytes ciphertext;  // the encrypted bytes and the 16-byte tag
};

// The associated data of an envelope; InvalidValue "credential envelope" for a part over
// 65,535 bytes.
std::expected<platform::Bytes, model::StorageError> credential_envelope_aad(
    std::string_view workspace_id, std::string_view provider_id, std::string_view credential_id);

// EntropyUnavailable without randomness; InvalidValue "credential vault" for an unusable key,
// "credential envelope" for an over-long id part, "provider credential" when encryption fails.
std::expected<SealedCredential, model::StorageError> seal_credential_envelope(
    platform::ByteView database_key, std::string_view workspace_id, std::string_view provider_id,
    std::string_view credential_id, platform::ByteView secret);

// The plaintext; InvalidValue "provider credential" for a nonce of another length or a failed tag.
std::expected<platform::SecretBytes, model::StorageError> open_credential_envelope(
    platform::ByteView database_key, std::string_view workspace_id, std::string_view provider_id,
    std::string_view credential_id, platform::ByteView nonce, platform::ByteView ciphertext);

// The prepared event completed for an operation: InvalidValue "credential audit" unless it is the
// store's workspace, CredentialUse, `action`, Approved, without egress fields and metadata "{}".
std::expected<AuditEvent, model::StorageError> complete_credential_audit_event(
    const AuditEvent& prepared, AuditAction action, std::string_view workspace_id,
    std::vector<std::string> object_ids);
// Completes with the object ids [provider id, credential id].
std::expected<AuditEvent, model::StorageError> complete_credential_audit_for_credential(
    const AuditEvent& prepared, AuditAction action, std::string_view workspace_id,
    std::string_view provider_id, std::string_view credential_id);

// Seals and stores a new key ("cred_" + 32 hex digits) and returns its id; the provider's first
// key becomes its default. Runs in an immediate transaction (or the caller's) with its audit
// event. InvalidValue "provider", "credential name", "provider credential", "credential vault",
// "credential limit", "credential audit"; EmptyValue "provider credential"; EntropyUnavailable.
std::expected<std::string, model::StorageError> save_provider_credential(
    const StoreHandle& store, std::string_view provider_id, std::string_view name,
    std::string_view secret, const AuditEvent& prepared_event);

// The provider's keys, oldest first; InvalidValue "provider", "credential limit" (over 100).
std::expected<std::vector<ProviderCredentialSummary>, model::StorageError> list_provider_credentials(
    const StoreHandle& store, std::string_view provider_id);

// The secret of the named key, or of the provider's default; its holder wipes it. No fallback to
// a key that is not the default. InvalidValue "provider", "credential", "provider credential",
// "credential vault".
std::expected<platform::SecretBytes, model::StorageError> load_provider_secret(
    const StoreHandle& store, std::string_view provider_id,
    std::optional<std::string_view> credential_id = std::nullopt);

std::expected<std::int64_t, model::StorageError> count_provider_credentials(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id);

}  // namespace zevadev::storage::credentials
