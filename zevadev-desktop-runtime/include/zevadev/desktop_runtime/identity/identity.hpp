#pragma once

// What identifies this installation, and the guarded file and credential-store primitives that
// device credentials are built on.
//
// "installation-v1" in the data folder: exactly 32 lowercase hex digits and a line feed, mode
// 0600, one link, owned by the folder's owner; created once and never rewritten. The data folder
// itself must be a real directory of the effective user without group or other permissions.
// Every failure is StorageFailed and changes nothing on disk.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::identity {

template <typename T>
using Result = std::expected<T, model::StorageError>;

inline constexpr std::string_view kInstallationFileName = "installation-v1";
inline constexpr std::string_view kRefreshTokenEntry = "identity-refresh-v1";
inline constexpr std::string_view kLegacyRefreshTokenEntry = "workos-refresh-v1";
inline constexpr std::size_t kMaxDeviceRecordsSize = 16384;

// The data folder's identity, recorded before the installation file is opened.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
};

// The installation id (32 lowercase hex digits), creating the file on first use.
Result<std::string> load_installation_id(const std::filesystem::path& data_folder);

// Checks the folder and the open installation file against what was recorded.
Result<void> check_installation_file(const std::filesystem::path& data_folder,
                                     const std::filesystem::path& file, const FolderIdentity& folder,
                                     int fd);

// An open file holding an exclusive advisory lock; released on destruction.
class LockedFile {
public:
    explicit LockedFile(platform::UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    int fd() const noexcept { return fd_.get(); }

private:
    platform::UniqueFd fd_;
};

// Opens (creating, never truncating, never following a final link) and locks without waiting.
Result<LockedFile> open_locked_file(const std::filesystem::path& path);
void release_locked_file(LockedFile file);
// "general-device-owner-<64 lowercase hex>.lock" in the data folder.
Result<LockedFile> acquire_device_owner_lock(const std::filesystem::path& data_folder,
                                             std::string_view owner_digits);

// "general-device-records-v1-" + hex SHA-256 of the owner text.
std::string device_records_entry_name(std::string_view owner);
Result<std::optional<std::string>> read_device_records_entry(platform::CredentialStore& store,
                                                             std::string_view owner);
Result<std::optional<std::string>> read_credential_entry(platform::CredentialStore& store,
                                                         std::string_view name);
Result<void> delete_credential_entry(platform::CredentialStore& store, std::string_view name);
Result<void> store_refresh_token_entry(platform::CredentialStore& store, std::string_view token);

// The absolute path with links, "." and ".." resolved; must be a directory.
Result<std::filesystem::path> canonical_folder(std::filesystem::path path);

// A fixed nine-character prefix and 48 lowercase hex digits of 24 random bytes.
Result<std::string> generate_device_api_key();
// The prefix is the model's, so keys made here pass its device-key check.
inline constexpr std::string_view kDeviceApiKeyPrefix = model::kDeviceApiKeyPrefix;

Result<void> sync_parent_folder(const std::filesystem::path& file);

// Tries the mutex every 2 ms until the deadline; none when it is still held then.
std::optional<std::unique_lock<std::mutex>> lock_with_deadline(
    std::mutex& mutex, std::chrono::steady_clock::time_point deadline);

// "forbidden", "key_paused", "workspace_mismatch", "rate_policy_missing" or "other".
std::string_view refusal_reason_label(std::string_view code) noexcept;

}  // namespace zevadev::desktop_runtime::identity
