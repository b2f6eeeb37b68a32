/*
 * Finds, creates, checks and deletes the 32-byte data keys of workspace databases, which a
 * credential store holds as 64 hex characters. A store must be set as the process default first,
 * because reads, writes and removals get it through one keyring entry per account. An account name
 * derived from the workspace entry leads to a decoded key, and that key is then applied to an open
 * SQLite connection. Keys travel in SecretBytes on the way.
 */
#include "zevadev/storage/database_key.hpp"

#include <algorithm>
#include <shared_mutex>

#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

using model::StorageError;
using platform::CredentialError;
using platform::CredentialErrorKind;
using platform::SecretBytes;

namespace {

// Guards the shared store pointer: replacing it takes the lock exclusively, building a keyring
// entry takes it shared.
std::shared_mutex default_store_mutex;
std::shared_ptr<platform::CredentialStore>& default_store() {
    static std::shared_ptr<platform::CredentialStore> store;
    return store;
}

constexpr std::string_view workspace_account_prefix = "workspace-data-key-v1.";

// Accepts exactly 57 characters: the 22-character prefix, "ws_" and 32 hex digits (22 + 3 + 32).
// The length test comes first, so the fixed offsets below stay in range.
bool is_workspace_key_account(std::string_view account) {
    if (account.size() != 57 || account.substr(0, 22) != workspace_account_prefix) return false;
    auto id = account.substr(22);
    if (id.substr(0, 3) != "ws_") return false;
    for (char c : id.substr(3)) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Turns 64 hex digits of either case into 32 bytes, high digit first: "a7" gives 10 * 16 + 7 =
// 167. A wrong length or a non-hex character yields no key instead of a partial one.
std::optional<SecretBytes> decode_key(platform::ByteView text) {
    if (text.size() != 64) return std::nullopt;
    SecretBytes key(32);
    auto nibble = [](std::uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key.data()[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}


}  // namespace

// The path is tested before the id is used, so an entry at the legacy path gets the fixed account
// name whatever its id is.
std::string data_key_account(const WorkspaceEntry& entry) {
    if (is_legacy_database_path(entry.path)) return "local-data-key-v1";
    return std::string(workspace_account_prefix) + entry.id;
}

void set_default_credential_store(std::shared_ptr<platform::CredentialStore> store) {
    std::unique_lock lock(default_store_mutex);
    default_store() = std::move(store);
}

std::expected<KeyringEntry, CredentialError> keyring_entry(std::string_view account) {
    std::shared_lock lock(default_store_mutex);
    if (!default_store()) {
        return std::unexpected(
            CredentialError{CredentialErrorKind::Unavailable, "no default credential store"});
    }
    // The lock covers just the making of the entry; its later read, write and remove calls run
    // without it.
    return KeyringEntry(default_store(), std::string(account));
}

std::expected<std::optional<SecretBytes>, CredentialError> KeyringEntry::read() const {
    return store_->read(platform::kCredentialService, account_);
}

std::expected<void, CredentialError> KeyringEntry::write(platform::ByteView secret) const {
    return store_->write(platform::kCredentialService, account_, secret);
}

std::expected<bool, CredentialError> KeyringEntry::remove() const {
    return store_->remove(platform::kCredentialService, account_);
}

std::expected<SecretBytes, StorageError> get_or_create_data_key(
    std::string_view account, const std::filesystem::path& database_path) {
    // The shared legacy database's key is only ever read: that database exists already.
    const bool legacy = account == "local-data-key-v1";
    if (!legacy && !is_workspace_key_account(account)) {
        return std::unexpected(StorageError::storage_failed());
    }
    auto entry = keyring_entry(account);
    // A store that can't be reached must not look like a missing key, or the code below could
    // create a second key for a database that already has one.
    if (!entry) return std::unexpected(StorageError::storage_recovery_required());
    auto stored = entry->read();
    if (!stored) return std::unexpected(StorageError::storage_recovery_required());
    if (legacy && !*stored) return std::unexpected(StorageError::storage_failed());
    if (*stored) {
        auto key = decode_key((*stored)->view());
        if (!key) return std::unexpected(StorageError::storage_failed());
        return std::move(*key);
    }
    // No key: only a workspace with nothing on disk may get a new one.
    auto on_disk = conversion_files_exist(database_path);
    if (!on_disk) return std::unexpected(on_disk.error());
    if (*on_disk) return std::unexpected(StorageError::storage_recovery_required());

    SecretBytes key(32);
    if (!platform::random_bytes(key.span())) {
        return std::unexpected(StorageError::entropy_unavailable());
    }
    SecretBytes text = data_key_hex(key.view());
    if (!entry->write(text.view())) return std::unexpected(StorageError::storage_failed());
    // Reads the key back before handing it out. If the store had dropped or altered it, data
    // encrypted with this key could not be opened later.
    auto back = entry->read();
    if (!back || !*back || (*back)->size() != text.size() ||
        !platform::constant_time_equal((*back)->view(), text.view())) {
        return std::unexpected(StorageError::storage_failed());
    }
    return key;
}

// Looks a key up without creating one. An empty optional means that the store answered and has no
// key, while a failed lookup or a malformed key is an error.
std::expected<std::optional<SecretBytes>, StorageError> read_workspace_data_key(
    std::string_view account) {
    if (account != "local-data-key-v1" && !is_workspace_key_account(account)) {
        return std::unexpected(StorageError::storage_failed());
    }
    auto entry = keyring_entry(account);
    if (!entry) return std::unexpected(StorageError::storage_failed());
    auto stored = entry->read();
    if (!stored) return std::unexpected(StorageError::storage_failed());
    if (!*stored) return std::optional<SecretBytes>();
    auto key = decode_key((*stored)->view());
    (*stored)->wipe();
    if (!key) return std::unexpected(StorageError::invalid_value("stored workspace data key"));
    return std::optional<SecretBytes>(std::move(*key));
}

// Rejects the legacy account, whose name fails the workspace pattern. Whether the store reported
// true or false for the removal is not passed on; just a store error fails the call.
std::expected<void, StorageError> delete_workspace_data_key(std::string_view account) {
    if (!is_workspace_key_account(account)) return std::unexpected(StorageError::storage_failed());
    auto entry = keyring_entry(account);
    if (!entry) return std::unexpected(StorageError::storage_failed());
    if (!entry->remove()) return std::unexpected(StorageError::storage_failed());
    return {};
}

std::expected<void, StorageError> apply_database_key(sqlite3* db, platform::ByteView key) {
    auto keyed = platform::key_database(db, "main", key);
    if (!keyed) return std::unexpected(model::storage_failed_from_sqlite(keyed.error().code));
    return {};
}

// Inverse of decode_key, in lowercase: byte 167 (0xa7) becomes "a7", so 32 bytes become 64
// characters.
SecretBytes data_key_hex(platform::ByteView key) {
    static constexpr char digits[] = "0123456789abcdef";
    SecretBytes text(key.size() * 2);
    for (std::size_t i = 0; i < key.size(); ++i) {
        text.data()[2 * i] = static_cast<std::uint8_t>(digits[key[i] >> 4]);
        text.data()[2 * i + 1] = static_cast<std::uint8_t>(digits[key[i] & 15]);
    }
    return text;
}

// Moves a key out of a plain buffer. The source is wiped once copied, so the caller can't use it
// afterwards.
SecretBytes take_data_key(std::span<std::uint8_t, kDataKeyBytes> source) {
    SecretBytes key(kDataKeyBytes);
    std::copy(source.begin(), source.end(), key.data());
    platform::secure_wipe(source.data(), source.size());
    return key;
}

}  // namespace zevadev::storage
