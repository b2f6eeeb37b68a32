/*
 * Derives the keys for snapshot chunks and reads a stored chunk back as plain text.
 * derive_snapshot_keys turns one data key into a hash key and a cipher key; open_chunk uses the
 * second to decrypt a row and the first to confirm that the text matches the name it was looked up
 * by.
 */
#include "vc/version_internals.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::storage::detail {

using model::StorageError;

namespace {

// Feeds into both derived keys. Changing it, or either label below, yields different keys, and
// chunks sealed under the old ones no longer open.
constexpr std::string_view kKeySalt = "zevadev version snapshots";

// The associated data of a chunk: the workspace id, a NUL, the chunk's name.
std::string chunk_aad(std::string_view workspace_id, std::string_view hash) {
    std::string aad(workspace_id);
    // The NUL marks where the id ends; without it, "ab" with "c" and "a" with "bc" would give the
    // same bytes.
    aad.push_back('\0');
    aad.append(hash);
    return aad;
}

}  // namespace

Result<SnapshotKeys> derive_snapshot_keys(const platform::SecretBytes& data_key) {
    auto salt = platform::as_bytes(kKeySalt);
    auto hash_key =
        platform::hkdf_sha256(salt, data_key.view(), platform::as_bytes("chunk hash v1"), 32);
    auto cipher_key =
        platform::hkdf_sha256(salt, data_key.view(), platform::as_bytes("chunk cipher v1"), 32);
    if (!hash_key || !cipher_key) return std::unexpected(StorageError::storage_failed());
    return SnapshotKeys{std::move(*hash_key), std::move(*cipher_key)};
}

Result<std::string> open_chunk(sqlite3* db, const SnapshotKeys& keys, std::string_view workspace_id,
                               std::string_view hash) {
    auto st = Statement::prepare(db,
                                 "SELECT ciphertext, nonce, compression FROM vc_snapshot_chunks "
                                 "WHERE workspace_id = ?1 AND chunk_hash = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, hash); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // The row test comes first, so the column is not read when nothing matched. A missing chunk
    // and a compression other than "plain" give the same error.
    if (!*row || st->text(2) != "plain") return std::unexpected(StorageError::storage_failed());
    auto blob = [&](int column) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st->get(), column));
        // Copies the bytes because SQLite's pointer is valid only while the statement stays on
        // this row. An empty blob gives a null pointer with length 0, and so an empty result.
        return platform::Bytes(data, data + sqlite3_column_bytes(st->get(), column));
    };
    platform::Bytes sealed = blob(0);
    platform::Bytes nonce = blob(1);
    std::string aad = chunk_aad(workspace_id, hash);
    auto plain =
        platform::aes256gcm_open(keys.cipher_key.view(), nonce, platform::as_bytes(aad), sealed);
    // Decryption fails if the ciphertext, nonce, workspace id or hash differs from what was
    // sealed, so a row copied to another workspace does not open.
    if (!plain) return std::unexpected(StorageError::storage_failed());
    std::string text(platform::as_text(*plain));
    // A chunk's name is the hex HMAC of its plaintext, so recomputing it ties the content to the
    // requested hash.
    std::string expected =
        platform::to_hex(platform::hmac_sha256(keys.hash_key.view(), platform::as_bytes(text)));
    if (expected != hash) return std::unexpected(StorageError::storage_failed());
    return text;
}

}  // namespace zevadev::storage::detail
