/*
 * Moves provider keys from the old provider_credentials table into sealed rows of
 * provider_credential, then empties the old table. Preconditions are checked before the
 * transaction opens. Inside it, each old key either gives way to a vault credential that already
 * exists or is sealed, inserted, opened again and compared. The old rows are deleted only after
 * every key has passed, in the same transaction as the inserts.
 */
#include "zevadev/storage/credentials/legacy_credentials.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "sql.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/integration/credential_check.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage::credentials {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The LIMIT in the migration's query is this number plus one, so that too many rows can be
// noticed. Change both together.
constexpr std::size_t kMaxLegacyRows = 10'000;

struct LegacyProviderCredential {
    std::string provider_id;
    std::string key;  // secret
    std::int64_t created_at = 0;
    // The wiping destructor would suppress the implicit moves, so they are declared here. That
    // also rules out copies, so a growing vector moves its entries and makes no second copy of a
    // key.
    LegacyProviderCredential() = default;
    LegacyProviderCredential(LegacyProviderCredential&&) noexcept = default;
    LegacyProviderCredential& operator=(LegacyProviderCredential&&) noexcept = default;
    ~LegacyProviderCredential() { platform::wipe_string(key); }
};

StorageError invalid(const char* label) { return StorageError::invalid_value(label); }


struct VaultRow {
    std::string id;
    platform::Bytes nonce;
    platform::Bytes ciphertext;
};

// Picks the default credential if there is one, else the one with the lowest id. An empty optional
// means the provider has none in this workspace.
Result<std::optional<VaultRow>> first_vault_credential_of_provider(sqlite3* db,
                                                                   std::string_view workspace_id,
                                                                   std::string_view provider_id) {
    auto st = Statement::prepare(db,
                                 "SELECT id, secret_nonce, secret_ciphertext FROM provider_credential "
                                 "WHERE workspace_id = ?1 AND provider_id = ?2 "
                                 "ORDER BY is_default DESC, id LIMIT 1");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, provider_id))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<VaultRow>();
    // The bytes are copied because SQLite's column memory ends with the statement, which closes on
    // return. A zero-length blob comes back as a null pointer with size 0 and gives an empty
    // buffer.
    auto blob = [&](int column) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st->get(), column));
        return platform::Bytes(data, data + sqlite3_column_bytes(st->get(), column));
    };
    return std::optional<VaultRow>(VaultRow{st->text(0), blob(1), blob(2)});
}

// Clears the table with no workspace filter, which fits only because the migration insists on a
// single workspace.
Result<void> delete_legacy_provider_credentials(sqlite3* db) {
    return detail::exec(db, "DELETE FROM provider_credentials");
}

}  // namespace

// The same workspace and provider give the same id each time. The result is 76 characters: the
// 12-character prefix and 64 hex digits of a SHA-256 digest.
std::string legacy_credential_id(std::string_view workspace_id, std::string_view provider_id) {
    platform::Sha256 hash;
    hash.update(platform::as_bytes(workspace_id));
    // The zero byte marks where the first text ends. Without it, "ab" with "c" and "a" with "bc"
    // would hash the same bytes and share an id.
    const std::uint8_t zero = 0;
    hash.update(platform::ByteView(&zero, 1));
    hash.update(platform::as_bytes(provider_id));
    const auto digest = hash.finish();
    return "cred_legacy_" + platform::to_hex(digest);
}

// Does nothing once the old table is empty, so it can be called again after a successful run.
std::expected<void, StorageError> migrate_legacy_provider_credentials(const StoreHandle& store) {
    sqlite3* db = store.connection();
    std::vector<LegacyProviderCredential> legacy;
    {
        auto st = Statement::prepare(db,
                                     "SELECT provider_id, key_ciphertext, created_at "
                                     "FROM provider_credentials ORDER BY provider_id LIMIT 10001");
        if (!st) return std::unexpected(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            LegacyProviderCredential item;
            item.provider_id = st->text(0);
            // The column's text is used as the key just as it stands; no opening step comes before
            // it is sealed.
            item.key = st->text(1);
            item.created_at = st->int64(2);
            legacy.push_back(std::move(item));
        }
    }
    // This return comes before the workspace and vault key checks, so a store with nothing to
    // migrate needs neither.
    if (legacy.empty()) return {};
    if (legacy.size() > kMaxLegacyRows) return std::unexpected(invalid("credential migration limit"));
    auto workspaces = detail::query_int64(db, "SELECT COUNT(*) FROM workspaces");
    if (!workspaces) return std::unexpected(workspaces.error());
    // The query reads no workspace for the old rows, so their owner is clear only when exactly one
    // exists. With zero or two, the migration stops.
    if (*workspaces != 1) return std::unexpected(invalid("credential migration workspace"));
    if (!store.key()) return std::unexpected(invalid("credential vault"));
    const platform::ByteView key = store.key()->view();
    const std::string& workspace_id = store.workspace_id();

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Prepared once and reused for each key. Every migrated key becomes its provider's default,
    // and its old creation time fills both time columns.
    auto insert = Statement::prepare(
        db,
        "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
        "secret_ciphertext, envelope_version, is_default, created_at_utc_ms, updated_at_utc_ms) "
        "VALUES (?1, ?2, ?3, 'Default', ?4, ?5, 1, 1, ?6, ?6)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& item : legacy) {
        if (!model::is_valid_identifier(item.provider_id)) return std::unexpected(invalid("provider"));
        // One unacceptable provider id or key stops the whole migration, so the old table is never
        // emptied with a key left behind.
        if (auto ok = check_provider_credential(item.key); !ok) return ok;
        const std::string id = legacy_credential_id(workspace_id, item.provider_id);
        auto existing = first_vault_credential_of_provider(db, workspace_id, item.provider_id);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            // The vault key wins; it must still open, or the workspace's keys are in doubt.
            auto opened = open_credential_envelope(key, workspace_id, item.provider_id, (*existing)->id,
                                                   (*existing)->nonce, (*existing)->ciphertext);
            if (!opened) return std::unexpected(opened.error());
            // The old key is dropped without being compared to the vault's, and goes with the
            // final delete.
            continue;
        }
        // Workspace, provider and credential id go into sealing along with the key, and the same
        // three are given again when opening.
        auto sealed = seal_credential_envelope(key, workspace_id, item.provider_id, id,
                                               platform::as_bytes(item.key));
        if (!sealed) return std::unexpected(sealed.error());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // is needed from the second insert on.
        insert->reset();
        Result<void> ok;
        if (!(ok = insert->bind_text(1, id)) || !(ok = insert->bind_text(2, workspace_id)) ||
            !(ok = insert->bind_text(3, item.provider_id)) ||
            !(ok = insert->bind_blob(4, sealed->nonce.data(), static_cast<int>(sealed->nonce.size()))) ||
            !(ok = insert->bind_blob(5, sealed->ciphertext.data(),
                                     static_cast<int>(sealed->ciphertext.size()))) ||
            !(ok = insert->bind_int64(6, item.created_at))) {
            return ok;
        }
        if (!insert->run()) return std::unexpected(invalid("credential migration"));
        // The old text is about to be deleted, so each sealed copy must first prove that it opens
        // and gives back exactly the same key.
        auto again = open_credential_envelope(key, workspace_id, item.provider_id, id, sealed->nonce,
                                              sealed->ciphertext);
        if (!again) return std::unexpected(again.error());
        if (platform::as_text(again->view()) != item.key) {
            return std::unexpected(invalid("credential migration"));
        }
    }
    // The delete shares the transaction with the inserts, so a failed commit cannot leave the keys
    // missing from both tables.
    if (auto ok = delete_legacy_provider_credentials(db); !ok) return ok;
    return tx->commit();
}

}  // namespace zevadev::storage::credentials
