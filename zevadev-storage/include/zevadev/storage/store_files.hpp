#pragma once

// Guarded handling of workspace database files: the migration lock, private folder and file
// checks, verified open and delete, and the crash-safe conversion of a plaintext database into
// an encrypted one with the recovery of every state an interrupted conversion leaves.
//
// Files of a database P (file name F, stem S), all in P's folder:
//   T  = F + ".encrypted-tmp"                the encrypted copy being built
//   B  = S + ".sqlite3.plaintext-migration-backup"  the plaintext original during the switch
//   Rx = S + ".recovery-" + x + ".sqlite3"   recovery slots a, b, c
//   L  = F + ".migration-lock"               serialises the openers of P across processes
// Conversion: T is written and checked, P is renamed to B, T is renamed to P and checked, then B
// is deleted. Every rename is followed by a folder sync, every new file is synced before it is
// renamed, and B is deleted only after P passed the integrity check with the key, so after a
// crash the folder holds the old or the new name of each file and never loses the only copy.
//
// On disk after a crash          next open
//   P plaintext, no B            convert again (a stale T is removed first)
//   P encrypted and B            settle_leftover_backup: keep P, delete B
//   B only                       recover_missing_database: convert a copy of B into P
//   B and a recovery copy        recover_missing_database uses the copy if it checks out
//   companions beside B          StorageRecoveryRequired

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::storage {

class StoreHandle;

std::filesystem::path encrypted_temp_path(const std::filesystem::path& database);
std::filesystem::path plaintext_backup_path(const std::filesystem::path& database);
// StorageFailed for a file name without a UTF-8 stem.
std::expected<std::filesystem::path, model::StorageError> recovery_copy_path(
    const std::filesystem::path& database, std::string_view tag);

// The nine paths of X's conversion set: X, T, B and the "-wal"/"-shm" companions of each.
std::vector<std::filesystem::path> conversion_file_set(const std::filesystem::path& path);
std::expected<bool, model::StorageError> conversion_files_exist(const std::filesystem::path& path);

// Not following a final link; "not found" is false, any other failure StorageFailed.
std::expected<bool, model::StorageError> path_exists(const std::filesystem::path& path);

// Creates and exclusively locks "<P>.migration-lock" (waiting up to 5 s).
std::expected<platform::UniqueFd, model::StorageError> acquire_migration_lock(
    const std::filesystem::path& database);

// The folder holding the path is a private folder (0700, ours) where our files get our owner.
std::expected<void, model::StorageError> probe_private_folder(const std::filesystem::path& path);
// A regular 0600 file owned by its folder's owner, else StorageRecoveryRequired.
std::expected<void, model::StorageError> check_private_file(const std::filesystem::path& path,
                                                            mode_t mode, uid_t owner);
// The path (not followed) is a regular file with this device and inode.
std::expected<void, model::StorageError> check_same_file(const std::filesystem::path& path,
                                                         dev_t device, ino_t inode);

struct VerifiedFile {
    std::filesystem::path path;
    platform::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
};

std::expected<VerifiedFile, model::StorageError> open_verified_file(
    const std::filesystem::path& path);
// As open_verified_file plus a non-blocking exclusive lock; a held lock is StorageRecoveryRequired.
std::expected<VerifiedFile, model::StorageError> open_and_lock_verified_file(
    const std::filesystem::path& path);
// Truncates, syncs and deletes the file after proving the path still names it.
std::expected<void, model::StorageError> delete_verified_file(VerifiedFile file);

// A new private file; discarded (with its conversion set) when released before it is adopted.
class CreatedFile {
public:
    CreatedFile(std::filesystem::path path, platform::UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)), created_(true) {}
    CreatedFile(CreatedFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::move(other.fd_)), created_(other.created_) {
        other.created_ = false;
    }
    CreatedFile& operator=(CreatedFile&&) = delete;
    ~CreatedFile();

    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_.get(); }
    // The file has been renamed into place and is no longer ours to discard.
    void adopt() noexcept { created_ = false; }

private:
    std::filesystem::path path_;
    platform::UniqueFd fd_;
    bool created_;
};

std::expected<CreatedFile, model::StorageError> create_private_file(
    const std::filesystem::path& path);
std::expected<void, model::StorageError> copy_into_file(const VerifiedFile& source,
                                                        const CreatedFile& target);
std::expected<void, model::StorageError> discard_conversion_files(
    const std::vector<std::filesystem::path>& paths);

std::expected<void, model::StorageError> remove_if_present(const std::filesystem::path& path);
// Deletes the file (a missing file is success) and syncs its folder after a deletion.
std::expected<void, model::StorageError> remove_file_synced(const std::filesystem::path& path);
// The "-wal", then the "-shm" companion.
std::expected<void, model::StorageError> remove_wal_companions(
    const std::filesystem::path& database);

// "PRAGMA integrity_check" with the key answers exactly "ok".
std::expected<void, model::StorageError> check_store_integrity(const std::filesystem::path& path,
                                                               platform::ByteView key);

// The first 16 bytes are the plaintext SQLite header.
std::expected<bool, model::StorageError> is_plaintext_database(const std::filesystem::path& path);

std::expected<void, model::StorageError> convert_to_encrypted(const std::filesystem::path& database,
                                                              platform::ByteView key);
std::expected<void, model::StorageError> convert_plaintext_store(
    const std::filesystem::path& database, platform::ByteView key);
std::expected<void, model::StorageError> install_converted_file(
    const std::filesystem::path& temporary, const std::filesystem::path& database,
    platform::ByteView key);
std::expected<void, model::StorageError> settle_leftover_backup(
    const std::filesystem::path& database, const std::filesystem::path& backup,
    platform::ByteView key);
std::expected<void, model::StorageError> recover_missing_database(
    const std::filesystem::path& database, const std::filesystem::path& backup,
    platform::ByteView key);

// A consistent byte copy of a live database (checkpointed, no WAL content) to a new 0600 file.
std::expected<void, model::StorageError> copy_database_file(
    const StoreHandle& handle, const std::filesystem::path& destination);

// Crash points of the conversion and the recovery, for fault-injection tests: the work stops
// with StorageFailed right before the numbered step, leaving the disk as a crash there would
// (9: rename P to B, 10: install T as P, 11: delete B; recovery from B: 12: rename the converted
// slot over P, 13: delete B). 0 disables.
void set_conversion_crash_point_for_testing(int step);

}  // namespace zevadev::storage
