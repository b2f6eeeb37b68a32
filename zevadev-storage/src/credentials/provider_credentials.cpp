/*
 * Keeps provider secrets encrypted in the database and opens them again on request. Each secret is
 * sealed with AES-256-GCM under a key derived from the store's database key, and the workspace,
 * provider and credential ids are authenticated with it, so a sealed value copied to another row
 * doesn't open there. Saving checks the input, seals the secret, then inserts the row and its
 * audit event in one transaction. Loading selects a row by id or by default mark, opens it and
 * checks the text again, while listing never reads the secret columns.
 */
#include "zevadev/storage/credentials/provider_credentials.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "sql.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/credential_check.hpp"
#include "zevadev/platform/uuid.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage::credentials {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The envelope's fixed labels (39, 42 and 34 bytes); changing one makes every saved key unreadable.
constexpr std::string_view kVaultSalt = "zevadev provider credential vault salt1";
constexpr std::string_view kVaultInfo = "zevadev provider credential aes-256-gcm v1";
constexpr std::string_view kEnvelopeHead = "zevadev provider credential env v1";
// The assertion catches a label whose length changed, but not an edit that keeps the length, such
// as v1 becoming v2.
static_assert(kVaultSalt.size() == 39 && kVaultInfo.size() == 42 && kEnvelopeHead.size() == 34);

StorageError invalid(const char* label) { return StorageError::invalid_value(label); }

// Derives the 32-byte encryption key from the database key with HKDF. The result depends only on
// the database key and the two labels, so it can be derived anew on each call and is not stored.
// Secrets sealed under one database key can't be opened with another.
std::expected<platform::SecretBytes, StorageError> vault_key(platform::ByteView database_key) {
    if (database_key.size() != 32) return std::unexpected(invalid("credential vault"));
    auto key = platform::hkdf_sha256(platform::as_bytes(kVaultSalt), database_key,
                                     platform::as_bytes(kVaultInfo), 32);
    if (!key) return std::unexpected(invalid("credential vault"));
    return std::move(*key);
}

bool valid_id(std::string_view id) { return model::is_valid_identifier(id); }


// A UUID in its usual 36-character form loses its four hyphens, so the id is "cred_" plus 32 hex
// digits, 37 characters in all.
std::string new_credential_id() {
    std::string uuid = platform::new_uuid_v4();
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    return "cred_" + uuid;
}

}  // namespace

// Builds the data that ties a sealed secret to its row: the 34-byte head, then each id with a
// two-byte length before it. The lengths keep the ids apart, so "ab" with "c" and "a" with "bc"
// give different bytes. Ids of 3, 6 and 37 bytes make 34 + 5 + 8 + 39 = 86 bytes. Sealing and
// opening both use this function, so a change to the layout or order makes stored secrets
// unreadable.
std::expected<platform::Bytes, StorageError> credential_envelope_aad(std::string_view workspace_id,
                                                                     std::string_view provider_id,
                                                                     std::string_view credential_id) {
    platform::Bytes aad(kEnvelopeHead.begin(), kEnvelopeHead.end());
    for (std::string_view part : {workspace_id, provider_id, credential_id}) {
        // Two bytes hold a length of at most 65535; a longer id would be cut to a wrong length, so
        // it is refused.
        if (part.size() > 0xFFFF) return std::unexpected(invalid("credential envelope"));
        // The high byte comes first: a length of 300 is written as 0x01, 0x2C.
        aad.push_back(static_cast<std::uint8_t>(part.size() >> 8));
        aad.push_back(static_cast<std::uint8_t>(part.size()));
        aad.insert(aad.end(), part.begin(), part.end());
    }
    return aad;
}

// Encrypts a secret for exactly one combination of workspace, provider and credential id. The
// caller has to store the nonce with the ciphertext, because opening needs both.
std::expected<SealedCredential, StorageError> seal_credential_envelope(
    platform::ByteView database_key, std::string_view workspace_id, std::string_view provider_id,
    std::string_view credential_id, platform::ByteView secret) {
    SealedCredential sealed;
    // The buffer gets its size first, since random_bytes fills what is there. A new nonce is drawn
    // for each seal because all secrets of a database share one key, and GCM loses its protection
    // when a nonce repeats under the same key.
    sealed.nonce.resize(platform::kGcmNonceSize);
    if (!platform::random_bytes(sealed.nonce)) return std::unexpected(StorageError::entropy_unavailable());
    auto key = vault_key(database_key);
    if (!key) return std::unexpected(key.error());
    auto aad = credential_envelope_aad(workspace_id, provider_id, credential_id);
    if (!aad) return std::unexpected(aad.error());
    auto ciphertext = platform::aes256gcm_seal(key->view(), sealed.nonce, *aad, secret);
    if (!ciphertext) return std::unexpected(invalid("provider credential"));
    sealed.ciphertext = std::move(*ciphertext);
    return sealed;
}

// Reverses seal_credential_envelope and needs the same database key and the same three ids. GCM
// checks its tag over ciphertext and ids, so a wrong id, a changed byte or another key all end in
// the same error and yield no plaintext.
std::expected<platform::SecretBytes, StorageError> open_credential_envelope(
    platform::ByteView database_key, std::string_view workspace_id, std::string_view provider_id,
    std::string_view credential_id, platform::ByteView nonce, platform::ByteView ciphertext) {
    if (nonce.size() != platform::kGcmNonceSize) return std::unexpected(invalid("provider credential"));
    auto key = vault_key(database_key);
    if (!key) return std::unexpected(key.error());
    auto aad = credential_envelope_aad(workspace_id, provider_id, credential_id);
    if (!aad) return std::unexpected(aad.error());
    auto plain = platform::aes256gcm_open(key->view(), nonce, *aad, ciphertext);
    if (!plain) return std::unexpected(invalid("provider credential"));
    // The plaintext moves into SecretBytes before the ordinary buffer is wiped, so no readable
    // copy stays behind in that buffer. Wiping first would destroy the result.
    platform::SecretBytes out(*plain);
    platform::secure_wipe(plain->data(), plain->size());
    return out;
}

// Turns a prepared event into the final one by replacing its object ids; actor, request id and
// time stay as prepared. An event for another workspace or action, or one that already carries
// egress fields or metadata, is refused, so a caller can't log one operation under an event
// prepared for another.
std::expected<AuditEvent, StorageError> complete_credential_audit_event(
    const AuditEvent& prepared, AuditAction action, std::string_view workspace_id,
    std::vector<std::string> object_ids) {
    if (prepared.workspace_id != workspace_id ||
        prepared.capability != AuditCapability::CredentialUse || prepared.action != action ||
        prepared.decision != AuditDecision::Approved || !prepared.egress_fields.empty() ||
        prepared.redacted_metadata_json != "{}") {
        return std::unexpected(invalid("credential audit"));
    }
    AuditEvent event = prepared;
    event.object_ids = std::move(object_ids);
    return event;
}

std::expected<AuditEvent, StorageError> complete_credential_audit_for_credential(
    const AuditEvent& prepared, AuditAction action, std::string_view workspace_id,
    std::string_view provider_id, std::string_view credential_id) {
    // The provider id comes first and the credential id second in events about a single
    // credential.
    return complete_credential_audit_event(prepared, action, workspace_id,
                                           {std::string(provider_id), std::string(credential_id)});
}

// Counts the keys of one provider in one workspace. An unknown provider gives 0, not an error,
// because COUNT returns a row even when nothing matches.
std::expected<std::int64_t, StorageError> count_provider_credentials(sqlite3* db,
                                                                     std::string_view workspace_id,
                                                                     std::string_view provider_id) {
    auto st = Statement::prepare(db,
                                 "SELECT COUNT(*) FROM provider_credential "
                                 "WHERE workspace_id = ?1 AND provider_id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, provider_id))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->int64(0) : 0;
}

// Adds a new credential and returns its id; an existing one is never overwritten. The first key of
// a provider becomes its default, later ones don't.
std::expected<std::string, StorageError> save_provider_credential(const StoreHandle& store,
                                                                  std::string_view provider_id,
                                                                  std::string_view name,
                                                                  std::string_view secret,
                                                                  const AuditEvent& prepared_event) {
    if (!valid_id(provider_id)) return std::unexpected(invalid("provider"));
    // The limit counts bytes, not characters, so a letter such as é uses two of them in UTF-8.
    if (name.size() > kMaxCredentialNameBytes) return std::unexpected(invalid("credential name"));
    if (auto ok = model::validate_display_name("credential name", name); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_provider_credential(secret); !ok) return std::unexpected(ok.error());
    if (!store.key()) return std::unexpected(invalid("credential vault"));
    // The id has to exist before sealing because it is part of the authenticated data. The row
    // must be inserted under this same id, or the secret could not be opened again.
    const std::string id = new_credential_id();
    const std::string& workspace_id = store.workspace_id();
    // Sealed before the transaction, so no lock is held while the key is derived.
    auto sealed = seal_credential_envelope(store.key()->view(), workspace_id, provider_id, id,
                                           platform::as_bytes(secret));
    if (!sealed) return std::unexpected(sealed.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Counted inside the transaction, because this number decides both the limit here and the
    // default mark in the insert.
    auto count = count_provider_credentials(db, workspace_id, provider_id);
    if (!count) return std::unexpected(count.error());
    if (*count >= static_cast<std::int64_t>(kMaxCredentialsPerProvider)) {
        return std::unexpected(invalid("credential limit"));
    }
    // ?7 is the count from before the insert: 0 marks the new key as default, 1 or more does not.
    // Envelope version 1 is the only one load_provider_secret accepts, and ?8 fills both
    // timestamps.
    auto insert = Statement::prepare(
        db,
        "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
        "secret_ciphertext, envelope_version, is_default, created_at_utc_ms, updated_at_utc_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, CASE WHEN ?7 = 0 THEN 1 ELSE 0 END, ?8, ?8)");
    if (!insert) return std::unexpected(insert.error());
    Result<void> ok;
    if (!(ok = insert->bind_text(1, id)) || !(ok = insert->bind_text(2, workspace_id)) ||
        !(ok = insert->bind_text(3, provider_id)) || !(ok = insert->bind_text(4, name)) ||
        !(ok = insert->bind_blob(5, sealed->nonce.data(), static_cast<int>(sealed->nonce.size()))) ||
        !(ok = insert->bind_blob(6, sealed->ciphertext.data(),
                                 static_cast<int>(sealed->ciphertext.size()))) ||
        !(ok = insert->bind_int64(7, *count)) || !(ok = insert->bind_int64(8, *now))) {
        return std::unexpected(ok.error());
    }
    if (!insert->run()) return std::unexpected(invalid("provider credential"));
    // The id was created during this call, so the prepared event couldn't name it yet. If
    // completing or appending the event fails, the function returns before the commit.
    auto event = complete_credential_audit_for_credential(prepared_event, AuditAction::CredentialCreated,
                                                          workspace_id, provider_id, id);
    if (!event) return std::unexpected(event.error());
    if (!(ok = append_audit_event(db, *event)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return id;
}

// Lists the keys of a provider from oldest to newest, with the id settling equal times so that the
// order is stable. The result holds no secrets.
std::expected<std::vector<ProviderCredentialSummary>, StorageError> list_provider_credentials(
    const StoreHandle& store, std::string_view provider_id) {
    if (!valid_id(provider_id)) return std::unexpected(invalid("provider"));
    // The LIMIT has to stay above kMaxCredentialsPerProvider; otherwise the size check after the
    // loop could never notice too many rows.
    auto st = Statement::prepare(store.connection(),
                                 "SELECT id, provider_id, name, is_default, created_at_utc_ms, "
                                 "cloud_credential_id FROM provider_credential "
                                 "WHERE workspace_id = ?1 AND provider_id = ?2 "
                                 "ORDER BY created_at_utc_ms, id LIMIT 101");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, store.workspace_id())) || !(ok = st->bind_text(2, provider_id))) {
        return std::unexpected(ok.error());
    }
    std::vector<ProviderCredentialSummary> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // The summary's fields are in a different order from the selected columns: the cloud id
        // from column 5 comes before the time from column 4 and the default mark from column 3.
        out.push_back({st->text(0), st->text(1), st->text(2), st->optional_text(5), st->int64(4),
                       st->int64(3) == 1});
    }
    if (out.size() > kMaxCredentialsPerProvider) return std::unexpected(invalid("credential limit"));
    return out;
}

// Returns the decrypted secret of the given credential or, without an id, of the provider's
// default. A credential that belongs to another provider is treated as not found.
std::expected<platform::SecretBytes, StorageError> load_provider_secret(
    const StoreHandle& store, std::string_view provider_id,
    std::optional<std::string_view> credential_id) {
    if (!valid_id(provider_id)) return std::unexpected(invalid("provider"));
    if (credential_id && !valid_id(*credential_id)) return std::unexpected(invalid("credential"));
    // ?3 selects one of two searches: a bound id matches only that row, while NULL matches the row
    // marked as default.
    auto st = Statement::prepare(store.connection(),
                                 "SELECT id, secret_nonce, secret_ciphertext, envelope_version "
                                 "FROM provider_credential "
                                 "WHERE workspace_id = ?1 AND provider_id = ?2 "
                                 "AND ((?3 IS NOT NULL AND id = ?3) OR (?3 IS NULL AND is_default = 1))");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, store.workspace_id())) || !(ok = st->bind_text(2, provider_id)) ||
        !(ok = credential_id ? st->bind_text(3, *credential_id) : st->bind_null(3))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(invalid("provider credential"));
    sqlite3_stmt* raw = st->get();
    const auto* nonce = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 1));
    const auto nonce_size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 1));
    // The version and nonce size are checked before the copy. SQLite returns a null pointer for an
    // empty blob, and the size test keeps such a nonce from being copied.
    if (st->int64(3) != 1 || nonce_size != platform::kGcmNonceSize) {
        return std::unexpected(invalid("provider credential"));
    }
    // SQLite owns the blob memory and may release it at the next step or when the statement ends,
    // so both blobs are copied.
    platform::Bytes nonce_copy(nonce, nonce + nonce_size);
    const auto* sealed = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, 2));
    platform::Bytes sealed_copy(sealed, sealed + sqlite3_column_bytes(raw, 2));
    const std::string id = st->text(0);
    if (!store.key()) return std::unexpected(invalid("credential vault"));
    // The id comes from the row, not from the argument, because a search for the default has no id
    // to pass on.
    auto plain = open_credential_envelope(store.key()->view(), store.workspace_id(), provider_id, id,
                                          nonce_copy, sealed_copy);
    if (!plain) return std::unexpected(plain.error());
    // This view borrows the bytes of plain, so it may be used only until plain is moved out at the
    // end.
    const std::string_view text = platform::as_text(plain->view());
    if (!platform::json::is_valid_utf8(text) || !check_provider_credential(text)) {
        return std::unexpected(invalid("provider credential"));
    }
    return std::move(*plain);
}

}  // namespace zevadev::storage::credentials
