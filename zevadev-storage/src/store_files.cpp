/*
 * Turns a plaintext SQLite store into an encrypted one, and finishes or undoes a conversion that
 * stopped part way. The encrypted copy is built under a temporary name, the original moves to a
 * backup name, the copy takes over the database name, and the backup goes last. The recovery
 * functions read which of these names exist and continue from there. File helpers compare device
 * and inode numbers before a destructive step, so a path that now names another file is refused.
 * Ownership or mode problems report recovery required, while plain I/O errors report storage
 * failed.
 */
#include "zevadev/storage/store_files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/platform/uuid.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/registry_lock.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;
using platform::UniqueFd;

namespace {

// Zero matches none of the tested steps (9 to 13), so conversions run through by default. It is
// atomic because it is set and read without a lock.
std::atomic<int> crash_point{0};

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }
std::unexpected<StorageError> recovery_required() {
    return std::unexpected(StorageError::storage_recovery_required());
}

bool crash_before(int step) { return crash_point.load() == step; }

// Appends to the whole name instead of replacing the extension, because SQLite names its
// companions that way: "x.sqlite3" gives "x.sqlite3-wal".
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    return fs::path(path.native() + std::string(suffix));
}

// A bare file name has an empty parent path, which stat and fsync cannot use, so it maps to the
// current directory.
fs::path folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The database's file name with its extension replaced ("x.sqlite3" -> "x.<extension>").
fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out.replace_extension(std::string(".") + std::string(extension));
    return out;
}

// A failed open yields an empty UniqueFd, which callers test with !fd. The mode matters only
// together with O_CREAT.
UniqueFd open_fd(const fs::path& path, int flags, mode_t mode = 0600) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool fsync_retry(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// A rename or unlink changes the folder, not the file, so the folder itself has to reach the disk
// for the change to survive a power loss.
std::expected<void, StorageError> sync_folder(const fs::path& path) {
    if (!platform::fsync_directory(folder_of(path))) return failed();
    return {};
}

std::expected<void, StorageError> sync_file(const fs::path& path) {
    UniqueFd fd = open_fd(path, O_RDONLY | O_NOFOLLOW);
    if (!fd || !fsync_retry(fd.get())) return failed();
    return {};
}

std::expected<void, StorageError> rename_synced(const fs::path& from, const fs::path& to) {
    if (!platform::replace_file(from, to)) return failed();
    return {};
}

// Creates a probe file in the folder and checks that it gets the folder's owner.
std::expected<void, StorageError> owner_probe(const fs::path& folder, uid_t folder_owner) {
    // The random name keeps O_EXCL from colliding with a probe that another process is making at
    // the same moment.
    fs::path probe = folder / (".zevadev-owner-probe-" + platform::new_uuid_v4());
    UniqueFd fd = open_fd(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return failed();
    struct stat st {};
    // The result is held until the probe is unlinked, so a failed fstat does not leave the probe
    // file behind.
    bool stat_ok = ::fstat(fd.get(), &st) == 0;
    fd.reset();
    if (::unlink(probe.c_str()) != 0) return failed();
    if (!stat_ok || st.st_uid != folder_owner) return failed();
    return {};
}

// Truncates, syncs, re-checks and deletes one path of a conversion set.
std::expected<void, StorageError> discard_one(const fs::path& path) {
    struct stat st {};
    // Records the identity before opening; the fstat below must show the same device and inode, or
    // the path was swapped between the two calls.
    if (::lstat(path.c_str(), &st) != 0) return failed();
    if (auto ok = check_private_file(path, st.st_mode, st.st_uid); !ok) return ok;
    UniqueFd fd = open_fd(path, O_RDWR | O_NOFOLLOW);
    if (!fd) return failed();
    // A lock held elsewhere means another process still uses the file, so it is reported at once
    // instead of waited for.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? recovery_required() : failed();
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        return failed();
    }
    // Emptying the inode before the unlink means that a second hard link or an open descriptor no
    // longer reaches the old contents.
    if (::ftruncate(fd.get(), 0) != 0 || !fsync_retry(fd.get())) return failed();
    struct stat again {};
    // unlink works by name, so the name is matched against the emptied inode once more right
    // before it.
    if (::lstat(path.c_str(), &again) != 0) return failed();
    if (!S_ISREG(again.st_mode)) return recovery_required();
    if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) return failed();
    if (::unlink(path.c_str()) != 0) return failed();
    return {};
}

// Closes the database on each early return. Statements declared after a Connection are destroyed
// first, so they are finalized before the close.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

std::expected<void, StorageError> open_writer(Connection& c, const fs::path& path) {
    if (auto ok = platform::register_encrypted_vfs(true); !ok) return failed();
    int rc = sqlite3_open_v2(
        path.c_str(), &c.db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    // Waits up to 5000 ms on another connection's lock before SQLite reports busy.
    sqlite3_busy_timeout(c.db, 5000);
    if (!platform::register_program_functions(c.db)) return failed();
    return {};
}

}  // namespace

void set_conversion_crash_point_for_testing(int step) { crash_point.store(step); }

// The name depends on the stem alone: "x.sqlite3" gives "x.sqlite3.encrypted-tmp", in the same
// folder, so the later rename stays within one file system.
fs::path encrypted_temp_path(const fs::path& database) {
    return with_extension(database, "sqlite3.encrypted-tmp");
}

fs::path plaintext_backup_path(const fs::path& database) {
    return with_extension(database, "sqlite3.plaintext-migration-backup");
}

// Puts the tag into the stem and keeps the folder: "/d/x.sqlite3" with tag "a" gives
// "/d/x.recovery-a.sqlite3". A stem that is empty or not UTF-8 fails, as the conversion later
// passes the slot's path to SQLite as SQL text.
std::expected<fs::path, StorageError> recovery_copy_path(const fs::path& database,
                                                         std::string_view tag) {
    std::string stem = database.stem().string();
    if (stem.empty() || !model::is_valid_utf8(stem)) return failed();
    return folder_of(database) / (stem + ".recovery-" + std::string(tag) + ".sqlite3");
}

// Lists the nine names a conversion of this path can leave behind: the database, its encrypted
// temporary and its plaintext backup, each with "-wal" and "-shm". Cleanup and the search for a
// free slot both rely on this list, so a new side file has to be added here.
std::vector<fs::path> conversion_file_set(const fs::path& path) {
    fs::path t = encrypted_temp_path(path), b = plaintext_backup_path(path);
    return {path,
            t,
            b,
            with_suffix(path, "-wal"),
            with_suffix(path, "-shm"),
            with_suffix(t, "-wal"),
            with_suffix(t, "-shm"),
            with_suffix(b, "-wal"),
            with_suffix(b, "-shm")};
}

std::expected<bool, StorageError> path_exists(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as existing. Errors other than a
    // missing path are reported instead of being read as "absent".
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return failed();
}

std::expected<bool, StorageError> conversion_files_exist(const fs::path& path) {
    for (const auto& file : conversion_file_set(path)) {
        auto exists = path_exists(file);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) return true;
    }
    return false;
}

// The lock lasts as long as the returned descriptor stays open, so the caller must keep it for the
// whole migration. The lock file itself stays on disk, and later callers take the EEXIST branch,
// where it must pass the private file check before it is opened.
std::expected<UniqueFd, StorageError> acquire_migration_lock(const fs::path& database) {
    const fs::path lock_path = with_suffix(database, ".migration-lock");
    UniqueFd fd = open_fd(lock_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) {
        if (errno != EEXIST) return failed();
        struct stat st {};
        if (::lstat(lock_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return failed();
        if (auto ok = check_private_file(lock_path, st.st_mode, st.st_uid); !ok) {
            return std::unexpected(ok.error());
        }
        fd = open_fd(lock_path, O_RDWR | O_NOFOLLOW);
        if (!fd) return failed();
    }
    if (auto ok = wait_for_exclusive_lock(fd.get()); !ok) return std::unexpected(ok.error());
    struct stat opened {
    }, at_path{};
    // The lock file may have been replaced during the wait. A lock on an inode that no longer has
    // this name would not exclude a process that opens the new file, so both must be the same.
    if (::fstat(fd.get(), &opened) != 0 || ::lstat(lock_path.c_str(), &at_path) != 0 ||
        !S_ISREG(at_path.st_mode) || opened.st_dev != at_path.st_dev ||
        opened.st_ino != at_path.st_ino) {
        return failed();
    }
    return fd;
}

// Requires a folder that is not a symlink, has mode exactly 0700 and belongs to the effective
// user. A path without a folder part fails here and does not fall back to ".".
std::expected<void, StorageError> probe_private_folder(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) return failed();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700 ||
        st.st_uid != ::geteuid()) {
        return failed();
    }
    return owner_probe(folder, st.st_uid);
}

// Takes mode and owner from the caller's lstat, so the check covers the same inode the caller
// compares later. The file must be regular, 0600 and owned by the folder's owner; 0644, for
// example, gives recovery required.
std::expected<void, StorageError> check_private_file(const fs::path& path, mode_t mode,
                                                     uid_t owner) {
    struct stat folder {};
    if (::stat(folder_of(path).c_str(), &folder) != 0) return failed();
    if (!S_ISREG(mode) || (mode & 0777) != 0600 || owner != folder.st_uid) {
        return recovery_required();
    }
    return {};
}

// Tells three cases apart: a missing path or another inode is a storage failure, while something
// other than a regular file at the path needs recovery.
std::expected<void, StorageError> check_same_file(const fs::path& path, dev_t device, ino_t inode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failed();
    if (!S_ISREG(st.st_mode)) return recovery_required();
    if (st.st_dev != device || st.st_ino != inode) return failed();
    return {};
}

// Checks folder, then file, then opens, and compares the descriptor with the path before and
// after, so the returned fd belongs to the file that was checked. No lock is taken here.
std::expected<VerifiedFile, StorageError> open_verified_file(const fs::path& path) {
    if (auto ok = probe_private_folder(path); !ok) return std::unexpected(ok.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failed();
    if (auto ok = check_private_file(path, st.st_mode, st.st_uid); !ok) {
        return std::unexpected(ok.error());
    }
    UniqueFd fd = open_fd(path, O_RDWR | O_NOFOLLOW);
    if (!fd) return failed();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        return failed();
    }
    if (auto ok = check_same_file(path, opened.st_dev, opened.st_ino); !ok) {
        return std::unexpected(ok.error());
    }
    return VerifiedFile{path,          std::move(fd),  opened.st_dev,
                        opened.st_ino, opened.st_mode, opened.st_uid};
}

// The lock lives in the returned fd and ends when the VerifiedFile is destroyed. Being
// non-blocking, it turns a busy file into recovery required.
std::expected<VerifiedFile, StorageError> open_and_lock_verified_file(const fs::path& path) {
    auto file = open_verified_file(path);
    if (!file) return file;
    if (::flock(file->fd.get(), LOCK_EX | LOCK_NB) != 0) return recovery_required();
    return file;
}

// Takes the file by value, so its descriptor, and a lock held through it, are released on return.
// The identity is checked before the truncate and again before the unlink, since the unlink goes
// by name.
std::expected<void, StorageError> delete_verified_file(VerifiedFile file) {
    if (auto ok = check_same_file(file.path, file.device, file.inode); !ok) return ok;
    if (::ftruncate(file.fd.get(), 0) != 0 || !fsync_retry(file.fd.get())) return failed();
    if (auto ok = check_same_file(file.path, file.device, file.inode); !ok) return ok;
    if (::unlink(file.path.c_str()) != 0) return failed();
    return {};
}

// Cleans up a file that was not adopted. The open descriptor empties the inode first created, and
// the loop then handles whatever now sits at the conversion names. Both are needed because a
// conversion replaces the file at path_ with a new inode. Names that cannot be opened are skipped
// and errors are ignored, as a destructor cannot report them.
CreatedFile::~CreatedFile() {
    if (!created_ || !fd_) return;
    (void)::ftruncate(fd_.get(), 0);
    (void)::fsync(fd_.get());
    for (const auto& path : conversion_file_set(path_)) {
        UniqueFd fd = open_fd(path, O_RDWR | O_NOFOLLOW);
        if (!fd) continue;
        (void)::ftruncate(fd.get(), 0);
        (void)::fsync(fd.get());
        (void)::unlink(path.c_str());
    }
}

// O_EXCL makes an existing file or symlink at the path an error, so the cleanup in the returned
// object covers a file this call made.
std::expected<CreatedFile, StorageError> create_private_file(const fs::path& path) {
    UniqueFd fd = open_fd(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return failed();
    return CreatedFile(path, std::move(fd));
}

// Rewinds the source because its descriptor may have been read before. The target is written from
// its current offset, which is 0 for a newly created file.
std::expected<void, StorageError> copy_into_file(const VerifiedFile& source,
                                                 const CreatedFile& target) {
    if (::lseek(source.fd.get(), 0, SEEK_SET) != 0) return failed();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(source.fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed();
        if (n == 0) break;
        // write may accept less than asked: with n = 65536 and a first write of 40000, done
        // becomes 40000 and the next call sends the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(target.fd(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return failed();
            done += w;
        }
    }
    if (!fsync_retry(target.fd())) return failed();
    return check_same_file(source.path, source.device, source.inode);
}

// Expands each path into its nine names, so three recovery slots mean 27 lookups. Missing names
// are skipped, and the first failure stops the loop with the later files untouched.
std::expected<void, StorageError> discard_conversion_files(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        for (const auto& file : conversion_file_set(path)) {
            auto exists = path_exists(file);
            if (!exists) return std::unexpected(exists.error());
            if (!*exists) continue;
            if (auto ok = discard_one(file); !ok) return ok;
        }
    }
    return {};
}

// A missing file counts as success. The folder is not synced, which suits leftovers that the
// caller is about to recreate or that can be removed again.
std::expected<void, StorageError> remove_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return failed();
}

std::expected<void, StorageError> remove_file_synced(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return failed();
    }
    return sync_folder(path);
}

// SQLite finds a WAL by the database's name, so one left from the previous file could be taken for
// part of the file that now has the name.
std::expected<void, StorageError> remove_wal_companions(const fs::path& database) {
    if (auto ok = remove_file_synced(with_suffix(database, "-wal")); !ok) return ok;
    return remove_file_synced(with_suffix(database, "-shm"));
}

// Opens its own connection, so a success also shows that the key unlocks the file as it stands on
// disk. integrity_check returns the single row "ok" for a sound database and descriptions of
// problems otherwise.
std::expected<void, StorageError> check_store_integrity(const fs::path& path,
                                                        platform::ByteView key) {
    Connection c;
    if (auto ok = open_writer(c, path); !ok) return ok;
    if (auto ok = apply_database_key(c.db, key); !ok) return ok;
    auto stmt = detail::Statement::prepare(c.db, "PRAGMA integrity_check");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row || !*row || stmt->text(0) != "ok") return failed();
    return {};
}

std::expected<bool, StorageError> is_plaintext_database(const fs::path& path) {
    // Non-blocking, so that a FIFO or device at the path cannot hold the open; only a regular
    // file is read.
    UniqueFd fd = open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    // With O_NOFOLLOW a symlink at the path fails with ELOOP, which is a matter for recovery and
    // not an I/O error.
    if (!fd) return errno == ELOOP ? recovery_required() : failed();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed();
    if (!S_ISREG(st.st_mode)) return recovery_required();
    char header[16] = {};
    ssize_t n;
    do {
        n = ::read(fd.get(), header, sizeof header);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failed();
    // The length 16 is given because the header's closing zero byte counts: 15 characters plus the
    // zero. An empty or shorter file returns false, not an error.
    return n == 16 && std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16);
}

// The old companions go after the rename but before the check opens the database, so that the
// check does not meet a foreign WAL.
std::expected<void, StorageError> install_converted_file(const fs::path& temporary,
                                                         const fs::path& database,
                                                         platform::ByteView key) {
    if (auto ok = rename_synced(temporary, database); !ok) return ok;
    if (auto ok = remove_wal_companions(database); !ok) return ok;
    return check_store_integrity(database, key);
}

// Precondition: a plaintext database at the path, and no backup that still matters, because an
// existing one is deleted at the start. On success the path holds the encrypted file and the
// backup is gone.
std::expected<void, StorageError> convert_to_encrypted(const fs::path& database,
                                                       platform::ByteView key) {
    const fs::path temporary = encrypted_temp_path(database);
    const fs::path backup = plaintext_backup_path(database);
    if (::chmod(database.c_str(), 0600) != 0) return failed();
    if (auto ok = remove_if_present(temporary); !ok) return ok;
    if (auto ok = remove_if_present(backup); !ok) return ok;

    Connection plain;
    if (auto ok = open_writer(plain, database); !ok) return ok;
    if (!platform::allow_plaintext_database(plain.db, "main")) return failed();
    // A WAL-mode original keeps committed transactions in its "-wal" file, which the rename to B
    // would leave behind: fold them into the file and leave WAL mode before exporting.
    auto checkpoint = detail::Statement::prepare(plain.db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return std::unexpected(checkpoint.error());
    auto row = checkpoint->step();
    if (!row) return std::unexpected(row.error());
    // Column 0 is the busy flag: nonzero means another connection kept the checkpoint from
    // finishing, so committed pages may still be in the WAL.
    if (*row && checkpoint->int64(0) != 0) return failed();
    // Finalizes the checkpoint statement, since one that is still active could block the change of
    // journal mode.
    checkpoint = detail::Statement();
    if (auto ok = detail::exec(plain.db, "PRAGMA journal_mode = DELETE"); !ok) return ok;
    for (const char* companion : {"-wal", "-journal"}) {
        auto exists = path_exists(with_suffix(database, companion));
        if (!exists) return std::unexpected(exists.error());
        if (*exists) return failed();
    }
    // SQLite refuses ATTACH inside a transaction, so the target is attached and keyed first;
    // the exclusive transaction then covers the read of the version and the whole export.
    std::string target = temporary.string();
    if (!model::is_valid_utf8(target)) return failed();
    // In exclusive locking mode SQLite keeps its file locks after COMMIT. The original therefore
    // stays locked by this connection through the renames below, until it is closed.
    if (auto ok = detail::exec(plain.db, "PRAGMA locking_mode = EXCLUSIVE; ATTACH DATABASE " +
                                             detail::sql_quote(target) + " AS encrypted");
        !ok) {
        return ok;
    }
    if (!platform::key_database(plain.db, "encrypted", key)) return failed();
    if (auto ok = detail::exec(plain.db, "BEGIN EXCLUSIVE;"); !ok) return ok;
    auto version = detail::query_int64(plain.db, "PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    if (auto ok =
            detail::exec(plain.db,
                         "SELECT sqlcipher_export('encrypted'); "
                         "PRAGMA encrypted.user_version = " +
                             std::to_string(*version) + "; COMMIT; DETACH DATABASE encrypted;");
        !ok) {
        return ok;
    }
    // The copy is made private, flushed and checked while the original still has its name, so a
    // failure up to here leaves the database in place.
    if (::chmod(temporary.c_str(), 0600) != 0) return failed();
    if (auto ok = sync_file(temporary); !ok) return ok;
    if (auto ok = sync_folder(temporary); !ok) return ok;
    if (auto ok = check_store_integrity(temporary, key); !ok) return ok;

    if (crash_before(9)) return failed();
    // From this rename until the next one no file has the database's name. A stop in between
    // leaves the backup as the plaintext source, the state recover_missing_database handles.
    if (auto ok = replace_file_synced(database, backup); !ok) return ok;
    if (crash_before(10)) return failed();
    auto installed = install_converted_file(temporary, database, key);
    // Rolls back: drops whatever was installed, gives the original its name back, then removes the
    // temporary, which still exists if the rename itself failed. The install error is returned
    // unless a rollback step fails first.
    if (!installed) {
        if (auto ok = remove_file_synced(database); !ok) return ok;
        if (auto ok = rename_synced(backup, database); !ok) return ok;
        if (auto ok = remove_file_synced(temporary); !ok) return ok;
        return installed;
    }
    // Releases the lock on the original, now at the backup name, before that file is deleted. The
    // null keeps the destructor from closing the handle again.
    sqlite3_close_v2(plain.db);
    plain.db = nullptr;
    // Stopping here leaves a working encrypted database beside its backup, the state
    // settle_leftover_backup clears up.
    if (crash_before(11)) return failed();
    if (auto ok = remove_wal_companions(backup); !ok) return ok;
    return remove_file_synced(backup);
}

std::expected<void, StorageError> convert_plaintext_store(const fs::path& database,
                                                          platform::ByteView key) {
    if (auto ok = probe_private_folder(database); !ok) return ok;
    if (auto ok = convert_to_encrypted(database, key); !ok) return ok;
    if (::chmod(database.c_str(), 0600) != 0) return failed();
    if (auto ok = sync_file(database); !ok) return ok;
    return sync_folder(database);
}

// For a database and a backup that both exist: the backup is deleted only after the database
// passes its integrity check with the key. If it does not pass, both files stay and recovery is
// required.
std::expected<void, StorageError> settle_leftover_backup(const fs::path& database,
                                                         const fs::path& backup,
                                                         platform::ByteView key) {
    // Keeping this descriptor open prevents the inode number from being reused, so the later
    // comparisons cannot match a different, newer file.
    auto current = open_verified_file(database);
    if (!current) return std::unexpected(current.error());
    if (!check_store_integrity(database, key)) return recovery_required();
    if (auto ok = check_same_file(database, current->device, current->inode); !ok) return ok;
    auto old = open_and_lock_verified_file(backup);
    if (!old) return std::unexpected(old.error());
    if (auto ok = check_same_file(database, current->device, current->inode); !ok) return ok;
    if (auto ok = delete_verified_file(std::move(*old)); !ok) return ok;
    return check_same_file(database, current->device, current->inode);
}

// Restores the database when only its backup is left. It first tries a copy that an earlier
// recovery left in slots a, b or c, and otherwise converts a copy of the backup in a free slot.
// The backup is deleted as the last step on both paths.
std::expected<void, StorageError> recover_missing_database(const fs::path& database,
                                                           const fs::path& backup,
                                                           platform::ByteView key) {
    if (auto ok = probe_private_folder(database); !ok) return ok;
    std::vector<fs::path> slots;
    for (const char* tag : {"a", "b", "c"}) {
        auto slot = recovery_copy_path(database, tag);
        if (!slot) return std::unexpected(slot.error());
        slots.push_back(*slot);
    }
    // A slot is free when none of its nine names exists; a failed lookup counts as used. It is
    // evaluated anew on each call, since slots fill and empty during the recovery.
    auto free_slot = [&]() -> std::optional<fs::path> {
        for (const auto& slot : slots) {
            auto used = conversion_files_exist(slot);
            if (used && !*used) return slot;
        }
        return std::nullopt;
    };

    // An earlier recovery may have left a converted copy: use it when it checks out.
    for (const auto& copy : slots) {
        auto exists = path_exists(copy);
        auto wal = path_exists(with_suffix(copy, "-wal"));
        auto shm = path_exists(with_suffix(copy, "-shm"));
        // A copy with a WAL beside it may have committed data outside the main file, so copying
        // that file alone could lose it.
        if (!exists || !*exists || !wal || *wal || !shm || *shm) continue;
        auto source = open_and_lock_verified_file(copy);
        if (!source) continue;
        // The candidate is duplicated so that the check, which opens read-write, leaves it
        // untouched. With a copy in a and b free, a is copied to b, b is checked and renamed to
        // the database, and a is deleted.
        auto slot = free_slot();
        if (!slot) continue;
        auto made = create_private_file(*slot);
        if (!made) return std::unexpected(made.error());
        if (auto ok = copy_into_file(*source, *made); !ok) return ok;
        // Leaving this iteration destroys made, which deletes the duplicate and frees its slot for
        // the next candidate.
        if (!check_store_integrity(*slot, key)) continue;
        if (auto ok = check_same_file(copy, source->device, source->inode); !ok) return ok;
        if (auto ok = replace_file_synced(*slot, database); !ok) return ok;
        // Must follow the rename: made's descriptor now refers to the live database, and without
        // the adopt its destructor would truncate it.
        made->adopt();
        if (auto ok = check_store_integrity(database, key); !ok) return ok;
        // Comes before the slots are discarded, because the lock held by source would make the
        // non-blocking lock in discard_one fail, even within the same process.
        if (auto ok = delete_verified_file(std::move(*source)); !ok) return ok;
        if (auto ok = discard_conversion_files(slots); !ok) return ok;
        if (auto ok = remove_file_synced(encrypted_temp_path(database)); !ok) return ok;
        auto old = open_and_lock_verified_file(backup);
        if (!old) return std::unexpected(old.error());
        return delete_verified_file(std::move(*old));
    }

    auto slot = free_slot();
    // Copies that failed the check above still occupy their slots, so three of them end the
    // recovery here with the backup untouched.
    if (!slot) return recovery_required();
    auto source = open_and_lock_verified_file(backup);
    if (!source) return std::unexpected(source.error());
    auto made = create_private_file(*slot);
    if (!made) return std::unexpected(made.error());
    if (auto ok = copy_into_file(*source, *made); !ok) return ok;
    // The conversion works on the copy, and its temporary and backup names derive from the slot,
    // so the real backup stays as it was until the end.
    if (auto ok = convert_to_encrypted(*slot, key); !ok) return ok;
    if (auto ok = check_same_file(backup, source->device, source->inode); !ok) return ok;
    if (crash_before(12)) {
        made->adopt();  // a crash leaves the converted slot on disk
        return failed();
    }
    if (auto ok = replace_file_synced(*slot, database); !ok) return ok;
    made->adopt();
    if (auto ok = check_store_integrity(database, key); !ok) return ok;
    // The source descriptor has been open and locked since before the copy; this confirms that the
    // backup name still refers to it before the leftovers are cleared.
    if (auto ok = check_same_file(backup, source->device, source->inode); !ok) return ok;
    if (auto ok = discard_conversion_files(slots); !ok) return ok;
    // The interrupted conversion's own encrypted copy is stale once P is back.
    if (auto ok = remove_file_synced(encrypted_temp_path(database)); !ok) return ok;
    if (crash_before(13)) return failed();
    return delete_verified_file(std::move(*source));
}

// Copies the file's bytes as stored, so an encrypted store stays encrypted with the same key. The
// destination must not exist yet.
std::expected<void, StorageError> copy_database_file(const StoreHandle& handle,
                                                     const fs::path& destination) {
    sqlite3* db = handle.connection();
    {
        auto checkpoint = detail::Statement::prepare(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) return std::unexpected(checkpoint.error());
        auto row = checkpoint->step();
        if (!row) return std::unexpected(row.error());
        if (*row && checkpoint->int64(0) != 0) return failed();
    }
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Set once the destination has been created here, so that a failure does not delete a file
    // that was already there.
    bool created = false;
    auto copy = [&]() -> std::expected<void, StorageError> {
        struct stat wal {};
        // Another connection may commit between the checkpoint and the transaction. A WAL with any
        // bytes in it may hold pages the main file lacks, so the copy is refused.
        if (::stat((handle.path() + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) return failed();
        UniqueFd source = open_fd(handle.path(), O_RDONLY);
        if (!source) return failed();
        UniqueFd target = open_fd(destination, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!target) return failed();
        created = true;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(source.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed();
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                ssize_t w =
                    ::write(target.get(), buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return failed();
                done += w;
            }
        }
        if (!fsync_retry(target.get())) return failed();
        return {};
    };
    if (auto ok = copy(); !ok) {
        if (created) ::unlink(destination.c_str());
        return failed();
    }
    return tx->commit();
}

}  // namespace zevadev::storage
