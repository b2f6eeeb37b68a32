#pragma once

// Where workspace data keys live in the credential store and how a connection is keyed.
//
// A workspace data key is 32 random bytes, stored only in the credential store (as 64 lowercase
// hex digits under the service "app.zevadev.desktop") and in open store handles. It reaches the
// database through the encrypted layer's file control, never through SQL text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/credential_store.hpp"

struct sqlite3;

namespace zevadev::storage {

struct WorkspaceEntry;

// "local-data-key-v1" for the legacy "local.sqlite3", else "workspace-data-key-v1." + id.
std::string data_key_account(const WorkspaceEntry& entry);

// The process-wide credential store behind keyring_entry (none until set).
void set_default_credential_store(std::shared_ptr<platform::CredentialStore> store);

// One entry of the credential store under the application's service.
class KeyringEntry {
public:
    KeyringEntry(std::shared_ptr<platform::CredentialStore> store, std::string account)
        : store_(std::move(store)), account_(std::move(account)) {}
    const std::string& account() const noexcept { return account_; }
    std::expected<std::optional<platform::SecretBytes>, platform::CredentialError> read() const;
    std::expected<void, platform::CredentialError> write(platform::ByteView secret) const;
    std::expected<bool, platform::CredentialError> remove() const;

private:
    std::shared_ptr<platform::CredentialStore> store_;
    std::string account_;
};

// An entry for the account; the credential store's Unavailable error when no default is set.
std::expected<KeyringEntry, platform::CredentialError> keyring_entry(std::string_view account);

// Reads the workspace key of `account`, or makes one. A key is made only when the store answers
// definitely that there is no entry and nothing of the database at `database_path` exists on
// disk; an unreachable or locked store, or a missing key beside an existing database, is
// StorageRecoveryRequired, since a fresh key would lock the data away for good. The legacy
// account "local-data-key-v1" is only read (StorageFailed without its entry).
std::expected<platform::SecretBytes, model::StorageError> get_or_create_data_key(
    std::string_view account, const std::filesystem::path& database_path);

// The workspace data key stored under an account name; none when there is no entry. Never makes
// a key.
using WorkspaceKeyReader =
    std::function<std::expected<std::optional<platform::SecretBytes>, model::StorageError>(
        std::string_view account)>;
// Deletes the key stored under an account name; a missing entry counts as deleted.
using WorkspaceKeyDeleter =
    std::function<std::expected<void, model::StorageError>(std::string_view account)>;

// The two over the process's credential store: StorageFailed for any failure but "no entry";
// InvalidValue("stored workspace data key") for a stored text that is not 64 hex digits. The
// deleter refuses the legacy account "local-data-key-v1".
std::expected<std::optional<platform::SecretBytes>, model::StorageError> read_workspace_data_key(
    std::string_view account);
std::expected<void, model::StorageError> delete_workspace_data_key(std::string_view account);

inline constexpr std::size_t kDataKeyBytes = 32;

// The key's text form as the credential store keeps it: two lowercase hex digits per byte, the
// first byte first; in a buffer wiped when released.
platform::SecretBytes data_key_hex(platform::ByteView key);
// The key moved into a buffer of its own; the 32 source bytes are left zero.
platform::SecretBytes take_data_key(std::span<std::uint8_t, kDataKeyBytes> source);

// Keys the main database of a connection opened through the encrypted layer.
std::expected<void, model::StorageError> apply_database_key(sqlite3* db, platform::ByteView key);

}  // namespace zevadev::storage
