#pragma once

// The registry lock and the guarded file access under it.
//
// Invariants:
//  1. A RegistryLockGuard holds an exclusive flock on "workspaces.json.lock" for its whole life
//     and releases it (unlock, then close both descriptors) on every path.
//  2. verify_registry_lock proves that the folder and the lock file are still the ones the guard
//     opened: same device and inode, a private regular lock file with one link, owned by us.
//  3. Guarded reads and writes never follow a symbolic link at the last component and refuse a
//     file with a second hard link, so nothing placed at the path is read or written through.
//  4. A replaced file is on disk (file and folder synced) before success is reported.
//  5. Within one process the flock is taken once per data folder and shared by every live
//     guard, while writes are serialised by a per-folder mutex that a guard holds only while it
//     writes; other processes stay excluded for as long as any guard lives. Guards are held only
//     for one read-verify-write: an open cloud copy holds its own workspace lock instead.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::storage {

inline constexpr std::size_t registry_size_limit = 131072;

namespace detail {
struct FolderLock;
}

using Sha256Bytes = std::array<std::uint8_t, 32>;

class RegistryLockGuard {
public:
    RegistryLockGuard(RegistryLockGuard&&) noexcept;
    RegistryLockGuard& operator=(RegistryLockGuard&&) noexcept;
    RegistryLockGuard(const RegistryLockGuard&) = delete;
    RegistryLockGuard& operator=(const RegistryLockGuard&) = delete;
    ~RegistryLockGuard();

    const std::filesystem::path& data_folder() const noexcept { return data_folder_; }
    int folder_fd() const noexcept { return folder_fd_.get(); }
    int lock_fd() const noexcept;

    // Gives up the in-process write turn while keeping the cross-process lock (a held claim).
    void release_write_turn() noexcept;
    // Takes the write turn again, waiting up to 5 s; StorageFailed when it is not free.
    std::expected<void, model::StorageError> take_write_turn();
    bool has_write_turn() const noexcept { return write_turn_.owns_lock(); }

    // The digest of the registry file as last written by this process under the shared lock.
    std::optional<Sha256Bytes> last_written_digest() const;
    void record_written_digest(const Sha256Bytes& digest);

private:
    friend std::expected<RegistryLockGuard, model::StorageError> lock_workspace_registry(
        const std::filesystem::path& data_folder);
    RegistryLockGuard(std::filesystem::path folder, platform::UniqueFd folder_fd,
                      std::shared_ptr<detail::FolderLock> lock,
                      std::unique_lock<std::timed_mutex> write_turn);
    void release() noexcept;

    std::filesystem::path data_folder_;
    platform::UniqueFd folder_fd_;
    std::shared_ptr<detail::FolderLock> lock_;
    std::unique_lock<std::timed_mutex> write_turn_;
};

// Takes the exclusive lock on "workspaces.json.lock" (waiting up to 5 s) and verifies it.
std::expected<RegistryLockGuard, model::StorageError> lock_workspace_registry(
    const std::filesystem::path& data_folder);

std::expected<void, model::StorageError> verify_registry_lock(const RegistryLockGuard& guard);

// Polls a non-blocking exclusive flock every 10 ms for up to 5 s on the monotonic clock.
std::expected<void, model::StorageError> wait_for_exclusive_lock(int fd);

// The bytes of "workspaces.json", none when it does not exist; InvalidValue "workspace registry
// exceeds limit" past 131,072 bytes; StorageFailed for a link, a second hard link or any failure.
std::expected<std::optional<std::string>, model::StorageError> read_registry_bytes(
    const std::filesystem::path& data_folder);

// The descriptor is a regular file with one link, and the path (not followed) is that file.
std::expected<void, model::StorageError> verify_open_file(int fd,
                                                          const std::filesystem::path& path);

// Writes the bytes to the path (created 0600 when absent) without following a link, and syncs.
std::expected<void, model::StorageError> write_file_synced(const std::filesystem::path& path,
                                                           std::string_view bytes);

// Renames the temporary file onto the target and syncs the target's folder.
std::expected<void, model::StorageError> replace_file_synced(const std::filesystem::path& temporary,
                                                             const std::filesystem::path& target);

}  // namespace zevadev::storage
