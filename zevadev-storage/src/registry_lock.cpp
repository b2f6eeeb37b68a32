/*
 * Locks the workspace registry of a data folder and does the checked file reading and writing that
 * goes with it. Two layers work together: an flock on "workspaces.json.lock" keeps other processes
 * out, and a mutex in the shared FolderLock gives the guards of this process their turns.
 * lock_workspace_registry takes the turn first and then the flock, unless another guard of the
 * folder already holds it. The file helpers compare the open descriptor with what the path names,
 * so a file swapped underneath is noticed.
 */
#include "zevadev/storage/registry_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;
using platform::UniqueFd;

namespace {

constexpr auto lock_wait = std::chrono::seconds(5);
constexpr auto lock_poll = std::chrono::milliseconds(10);

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// O_NOFOLLOW makes the open fail when the last path component is a symlink. An open interrupted by
// a signal is tried again.
UniqueFd open_nofollow(const fs::path& path, int flags, mode_t mode = 0600) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

}  // namespace

namespace detail {

// The process's share of one data folder's registry lock. The flock descriptor lives while any
// guard of the folder lives; the write mutex gives one guard at a time its turn to write.
struct FolderLock {
    // Timed, so that waiting for a turn can give up after lock_wait.
    std::timed_mutex write_mutex;
    std::mutex state_mutex;  // guards the fields below
    UniqueFd lock_fd;
    int holders = 0;
    std::optional<Sha256Bytes> last_written_digest;
};

namespace {

std::mutex folders_mutex;
// Weak pointers let a FolderLock end with its last user; the map only helps later callers find a
// living one.
std::map<std::string, std::weak_ptr<FolderLock>>& folder_locks() {
    static std::map<std::string, std::weak_ptr<FolderLock>> locks;
    return locks;
}

std::shared_ptr<FolderLock> folder_lock_for(const fs::path& data_folder) {
    std::error_code ec;
    // Different spellings of one folder have to lead to the same FolderLock. With two of them, the
    // process would open the lock file twice, and flock treats separate opens as rivals even
    // within one process.
    fs::path key = fs::weakly_canonical(data_folder, ec);
    if (ec) key = data_folder.lexically_normal();
    std::lock_guard lock(folders_mutex);
    auto& slot = folder_locks()[key.string()];
    auto shared = slot.lock();
    if (!shared) {
        shared = std::make_shared<FolderLock>();
        slot = shared;
    }
    return shared;
}

}  // namespace
}  // namespace detail

RegistryLockGuard::RegistryLockGuard(fs::path folder, UniqueFd folder_fd,
                                     std::shared_ptr<detail::FolderLock> lock,
                                     std::unique_lock<std::timed_mutex> write_turn)
    : data_folder_(std::move(folder)),
      folder_fd_(std::move(folder_fd)),
      lock_(std::move(lock)),
      write_turn_(std::move(write_turn)) {}

RegistryLockGuard::RegistryLockGuard(RegistryLockGuard&& other) noexcept = default;

RegistryLockGuard& RegistryLockGuard::operator=(RegistryLockGuard&& other) noexcept {
    if (this != &other) {
        // Gives up the guard's present lock first; overwriting lock_ alone would leave its holder
        // count one too high and the flock held.
        release();
        data_folder_ = std::move(other.data_folder_);
        folder_fd_ = std::move(other.folder_fd_);
        lock_ = std::move(other.lock_);
        write_turn_ = std::move(other.write_turn_);
    }
    return *this;
}

RegistryLockGuard::~RegistryLockGuard() { release(); }

void RegistryLockGuard::release() noexcept {
    if (write_turn_.owns_lock()) write_turn_.unlock();
    if (!lock_) return;
    std::lock_guard state(lock_->state_mutex);
    if (--lock_->holders == 0 && lock_->lock_fd) {
        ::flock(lock_->lock_fd.get(), LOCK_UN);
        lock_->lock_fd.reset();
    }
    lock_.reset();
}

int RegistryLockGuard::lock_fd() const noexcept {
    if (!lock_) return -1;
    std::lock_guard state(lock_->state_mutex);
    return lock_->lock_fd.get();
}

// Lets another guard of this process write while this one stays a holder, so the flock remains and
// other processes are still kept out.
void RegistryLockGuard::release_write_turn() noexcept {
    if (write_turn_.owns_lock()) write_turn_.unlock();
}

std::expected<void, StorageError> RegistryLockGuard::take_write_turn() {
    // Returning early matters, because try_lock_for on a unique_lock that already owns its mutex
    // throws.
    if (write_turn_.owns_lock()) return {};
    if (!write_turn_.try_lock_for(lock_wait)) return failed();
    return {};
}

std::optional<Sha256Bytes> RegistryLockGuard::last_written_digest() const {
    if (!lock_) return std::nullopt;
    std::lock_guard state(lock_->state_mutex);
    return lock_->last_written_digest;
}

void RegistryLockGuard::record_written_digest(const Sha256Bytes& digest) {
    if (!lock_) return;
    std::lock_guard state(lock_->state_mutex);
    lock_->last_written_digest = digest;
}

// flock has no form with a time limit, so this polls without blocking: a try every 10 ms for 5 s,
// about 500 at most. The deadline is tested after a try, so a free lock is taken at the first
// attempt. Errors other than a busy lock or an interruption fail at once.
std::expected<void, StorageError> wait_for_exclusive_lock(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return failed();
        if (std::chrono::steady_clock::now() >= deadline) return failed();
        std::this_thread::sleep_for(lock_poll);
    }
}

std::expected<RegistryLockGuard, StorageError> lock_workspace_registry(
    const fs::path& data_folder) {
    // Kept open in the guard so that verify_registry_lock can tell whether the path still names
    // this same folder.
    UniqueFd folder(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failed();
    auto shared = detail::folder_lock_for(data_folder);
    std::unique_lock turn(shared->write_mutex, std::defer_lock);
    // This wait and the one for the flock have separate limits, so a caller may wait about 10 s in
    // all.
    if (!turn.try_lock_for(lock_wait)) return failed();
    {
        std::lock_guard state(shared->state_mutex);
        if (!shared->lock_fd) {
            UniqueFd lock =
                open_nofollow(data_folder / "workspaces.json.lock", O_RDWR | O_CREAT, 0600);
            if (!lock) return failed();
            if (auto ok = wait_for_exclusive_lock(lock.get()); !ok) {
                return std::unexpected(ok.error());
            }
            shared->lock_fd = std::move(lock);
            // While the flock was not held, another process may have written the registry, so a
            // digest remembered from before no longer counts.
            shared->last_written_digest.reset();
        }
        ++shared->holders;
    }
    RegistryLockGuard guard(data_folder, std::move(folder), std::move(shared), std::move(turn));
    // An flock belongs to the opened file, not to its name. If the lock file was replaced between
    // open and flock, others would lock the new one, so the match is checked once the lock is
    // held.
    if (auto ok = verify_registry_lock(guard); !ok) return std::unexpected(ok.error());
    return guard;
}

std::expected<void, StorageError> verify_registry_lock(const RegistryLockGuard& guard) {
    struct stat folder_path {
    }, folder_fd{}, lock_fd{}, lock_path{};
    if (::stat(guard.data_folder().c_str(), &folder_path) != 0 ||
        ::fstat(guard.folder_fd(), &folder_fd) != 0 || !S_ISDIR(folder_path.st_mode) ||
        folder_path.st_dev != folder_fd.st_dev || folder_path.st_ino != folder_fd.st_ino) {
        return failed();
    }
    // An empty guard gives descriptor -1 and fails here. The mask refuses group and other
    // permissions: 0600 & 077 is 0, while 0640 & 077 is 040. The link count is 0 for a deleted
    // file and 2 with a second hard link; both are refused.
    if (::fstat(guard.lock_fd(), &lock_fd) != 0 || !S_ISREG(lock_fd.st_mode) ||
        (lock_fd.st_mode & 077) != 0 || lock_fd.st_nlink != 1 || lock_fd.st_uid != ::geteuid()) {
        return failed();
    }
    // Looks the name up relative to the folder descriptor, so the answer comes from the folder
    // checked above even if its path changes meanwhile.
    if (::fstatat(guard.folder_fd(), "workspaces.json.lock", &lock_path, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !S_ISREG(lock_path.st_mode) || lock_path.st_dev != lock_fd.st_dev ||
        lock_path.st_ino != lock_fd.st_ino) {
        return failed();
    }
    return {};
}

// Requires a regular file with a single link that the path still names directly. lstat does not
// follow a symlink, so one put in its place fails the type test.
std::expected<void, StorageError> verify_open_file(int fd, const fs::path& path) {
    struct stat opened {
    }, at_path{};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
        return failed();
    }
    if (::lstat(path.c_str(), &at_path) != 0 || !S_ISREG(at_path.st_mode)) return failed();
    if (opened.st_dev != at_path.st_dev || opened.st_ino != at_path.st_ino) return failed();
    return {};
}

std::expected<std::optional<std::string>, StorageError> read_registry_bytes(
    const fs::path& data_folder) {
    const fs::path path = data_folder / "workspaces.json";
    UniqueFd fd = open_nofollow(path, O_RDONLY);
    if (!fd) {
        // A missing registry is an empty optional and not an error; an existing empty file gives
        // an empty string instead.
        if (errno == ENOENT) return std::optional<std::string>();
        return failed();
    }
    if (auto ok = verify_open_file(fd.get(), path); !ok) return std::unexpected(ok.error());
    std::string bytes;
    char buffer[16384];
    while (bytes.size() <= registry_size_limit) {
        // Reads at most one byte beyond the limit, enough to tell a full document from one too
        // long. With exactly the limit read, want is 1: end of file accepts the document, one more
        // byte refuses it.
        std::size_t want = std::min(sizeof buffer, registry_size_limit + 1 - bytes.size());
        ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed();
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > registry_size_limit) {
        return std::unexpected(StorageError::invalid_value("workspace registry exceeds limit"));
    }
    return std::optional<std::string>(std::move(bytes));
}

std::expected<void, StorageError> write_file_synced(const fs::path& path, std::string_view bytes) {
    UniqueFd fd = open_nofollow(path, O_WRONLY | O_CREAT, 0600);
    if (!fd) return failed();
    if (auto ok = verify_open_file(fd.get(), path); !ok) return ok;
    // Truncated only after the check and not by O_TRUNC at open, so a file that fails the check
    // keeps its contents.
    if (::ftruncate(fd.get(), 0) != 0) return failed();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed();
        // write may take only part of the bytes; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return failed();
    // Checked again after the sync, so success also means that the path still names the file just
    // written.
    return verify_open_file(fd.get(), path);
}

// Only swaps the names. The temporary file must already be complete and synced, as
// write_file_synced leaves it.
std::expected<void, StorageError> replace_file_synced(const fs::path& temporary,
                                                      const fs::path& target) {
    if (!platform::replace_file(temporary, target)) return failed();
    return {};
}

}  // namespace zevadev::storage
