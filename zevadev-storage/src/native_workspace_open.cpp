/*
 * Opens the local copy of a native cloud workspace and provides the lock that guards each copy.
 * Control runs from the registry entry to a claim on it, then through the installation id and the
 * key to the copy lock, and only then to the store, which is opened as writer and again as reader.
 * The claim is verified once more after both are open. The returned OpenWorkspace holds lock,
 * claim and both stores together, so the copy stays locked while it is in use.
 */
#include "zevadev/storage/native_workspace_open.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "zevadev/storage/legacy_copy_sweep.hpp"
#include "zevadev/storage/native_scoped_store.hpp"
#include "zevadev/storage/registry_lock.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;
using platform::UniqueFd;

namespace {

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// The data folder and the open installation file are still what they were: the folder a private
// directory with the recorded identity, the file at its path a private single-link regular file
// of the folder's owner.
bool installation_file_sound(const fs::path& folder, const struct stat& folder_at_start, int fd,
                             const fs::path& path) {
    struct stat folder_now {
    }, opened{}, at_path{};
    // Device and inode together identify the folder, so another one put under the same name is
    // noticed.
    if (::lstat(folder.c_str(), &folder_now) != 0 || !S_ISDIR(folder_now.st_mode) ||
        folder_now.st_dev != folder_at_start.st_dev ||
        folder_now.st_ino != folder_at_start.st_ino || (folder_now.st_mode & 077) != 0) {
        return false;
    }
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &at_path) != 0) return false;
    // Ties the open descriptor to whatever is at the path now; a link or a replaced file fails.
    if (!S_ISREG(at_path.st_mode) || at_path.st_dev != opened.st_dev ||
        at_path.st_ino != opened.st_ino) {
        return false;
    }
    // A link count of 1 rules out a second name through which the file could be changed, and also
    // a file that was deleted after it was opened.
    return (opened.st_mode & 077) == 0 && opened.st_nlink == 1 &&
           opened.st_uid == folder_at_start.st_uid;
}

// The entry keeps subject, workspace id and instance id beside the scope. All must agree, so an
// entry whose own fields differ from its scope is not opened.
bool bound_to(const WorkspaceEntry& entry, const NativeCloudScope& scope) {
    return entry.owner_subject == scope.subject && entry.cloud && entry.cloud->native_scope &&
           native_cloud_scope_eq(*entry.cloud->native_scope, scope) &&
           entry.cloud->workspace_id == scope.workspace_id && entry.cloud->instance_id &&
           *entry.cloud->instance_id == scope.instance_id;
}

}  // namespace

// The suffix goes onto the full file name, so "a.db" gets "a.db.open-lock" next to it. remove_copy
// relies on the same name to delete the lock file.
fs::path workspace_copy_lock_path(const fs::path& database) {
    fs::path path = database;
    path += ".open-lock";
    return path;
}

// Creates the lock file if needed, so the database itself need not exist. The descriptor moves
// into the returned object because closing it would give up the lock. remove_copy deletes lock
// files, so a waiter may end up with a lock on a file no longer at the path; the check after
// locking is there for such cases.
std::expected<WorkspaceCopyLock, StorageError> lock_workspace_copy(const fs::path& database,
                                                                   bool wait) {
    const fs::path path = workspace_copy_lock_path(database);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return failed();
    if (wait) {
        if (auto ok = wait_for_exclusive_lock(fd.get()); !ok) return std::unexpected(ok.error());
    } else {
        int rc = 0;
        // Only an interruption by a signal is tried again; a lock held elsewhere fails at once.
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return failed();
    }
    // A lock on a file that was swapped for another under the same name locks nothing.
    if (auto ok = verify_open_file(fd.get(), path); !ok) return std::unexpected(ok.error());
    return WorkspaceCopyLock(std::move(fd));
}

std::expected<std::string, StorageError> read_installation_id(const fs::path& data_folder) {
    struct stat folder {};
    if (::lstat(data_folder.c_str(), &folder) != 0) return failed();
    const fs::path path = data_folder / "installation-v1";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failed();
    if (!installation_file_sound(data_folder, folder, fd.get(), path)) return failed();
    // One byte more than the valid 33, so that a longer file shows: 32 digits and a line break
    // give length 33, while anything longer fills all 34 and is refused.
    char buffer[34];
    std::size_t length = 0;
    while (length < sizeof buffer) {
        ssize_t n = ::read(fd.get(), buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed();
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    // Repeated after the read, so a file or folder replaced in the meantime is refused.
    if (!installation_file_sound(data_folder, folder, fd.get(), path)) return failed();
    if (length != 33 || buffer[32] != '\n') return failed();
    std::string id(buffer, 32);
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return failed();
    }
    return id;
}

std::expected<OpenWorkspace, StorageError> open_native_cloud_workspace(
    const fs::path& data_folder, const WorkspaceKeyReader& read_key,
    const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    auto bytes = read_registry_bytes(data_folder);
    if (!bytes) return std::unexpected(bytes.error());
    // A missing registry is an error here, whereas native_scope_registration reports it as not
    // registered.
    if (!*bytes) return failed();
    auto file = parse_registry_file(**bytes);
    if (!file || file->version != 3 || file->workspaces.empty()) return failed();
    if (auto ok = resolve_registry_paths(data_folder, file->workspaces); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = validate_registry_entries(data_folder, file->workspaces); !ok) {
        return std::unexpected(ok.error());
    }
    auto match = std::find_if(file->workspaces.begin(), file->workspaces.end(),
                              [&](const WorkspaceEntry& e) { return bound_to(e, scope); });
    if (match == file->workspaces.end()) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    const WorkspaceEntry entry = *match;
    auto claim = claim_native_entry(data_folder, entry);
    if (!claim) return std::unexpected(claim.error());

    auto installation = read_installation_id(data_folder);
    if (!installation) return std::unexpected(installation.error());
    // A data folder with a different installation id gets the same error as a scope without an
    // entry, and the key is not read.
    if (*installation != scope.installation) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto key = read_key(data_key_account(entry));
    if (!key) return std::unexpected(key.error());
    if (!*key) return failed();

    // Taken before the store is touched, so two opens of one copy never run at once.
    auto copy_lock = lock_workspace_copy(entry.path);
    if (!copy_lock) return std::unexpected(copy_lock.error());
    // The key is wiped before the result is checked, so a failed open wipes it too. The reader
    // does not need it, as it uses the key in the writer's handle.
    auto writer = open_native_scoped_store(entry.path, (*key)->view(), scope);
    (*key)->wipe();
    if (!writer) return std::unexpected(writer.error());
    auto reader = reopen_native_scoped_store(*writer, scope);
    if (!reader) return std::unexpected(reader.error());
    // The opens can take a while, a migration included, so the claimed entry is checked again
    // before the stores are handed out.
    if (auto ok = verify_held_entry(*claim); !ok) return std::unexpected(ok.error());

    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Reached only after both stores are open and the entry is verified, so a failed open sweeps
    // nothing.
    sweep_migrated_legacy_copies(data_folder / "projects", *writer, now);
    return OpenWorkspace{std::move(*copy_lock), entry, std::move(*writer), std::move(*reader),
                         std::move(*claim),     scope};
}

}  // namespace zevadev::storage
