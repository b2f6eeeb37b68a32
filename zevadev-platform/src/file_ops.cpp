/*
 * Wraps POSIX file calls so that failures come back as FileError values, and builds atomic
 * replacement, whole-file reads, export files and lock files from them. The writers share one
 * path: fill a temporary sibling, sync it when durability is asked for, rename it over the target,
 * then sync the folder. Readers open without blocking and check for a regular file before they
 * trust its size. ExportTempFile spreads the write path over several calls and deletes its
 * temporary file unless persist has renamed it. FileLock holds an flock for as long as it keeps
 * its descriptor.
 */
#include "zevadev/platform/file_ops.hpp"

#include "zevadev/platform/crypto.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zevadev::platform {
namespace fs = std::filesystem;

namespace {

FileError io_error(std::string_view operation, const fs::path& path, int error_number) {
    return FileError{FileErrorKind::Io, error_number, std::string(operation), path};
}

// Reads errno, so it has to be called straight after the failed call, before anything else can
// overwrite the value.
std::unexpected<FileError> fail(std::string_view operation, const fs::path& path) {
    return std::unexpected(io_error(operation, path, errno));
}

// write() may accept only part of the data. If 6 of 10 bytes are taken, the next round continues
// at offset 6 with the remaining 4.
FileResult<void> write_all(int fd, ByteView data, const fs::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", path);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

FileResult<void> fsync_fd(int fd, const fs::path& path) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail("fsync", path);
    }
    return {};
}

FileResult<void> rename_path(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail("rename", from);
    return {};
}

// Keeps the current target as ".bak" without a moment in which the target is missing: a hard
// link (or, where links are refused, a copy) goes to a temporary name that replaces ".bak".
FileResult<void> keep_backup(const fs::path& path, const AtomicWriteOptions& options) {
    const fs::path backup = sibling_path(path, ".bak");
    // A staging name left over from an earlier run would make link() fail with EEXIST, so it is
    // removed first.
    const fs::path staging = sibling_path(path, ".bak.tmp");
    ::unlink(staging.c_str());
    if (::link(path.c_str(), staging.c_str()) != 0) {
        if (errno == ENOENT) return {};  // nothing to keep yet
        // These codes mean that a link cannot be made here, so the content is copied instead. Any
        // other code is a real failure and ends the backup.
        if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != EOPNOTSUPP)
            return fail("link", path);
        // Reads the whole old file into memory with no size cap, and refuses a symbolic link.
        auto old = read_file(path, SIZE_MAX, false);
        if (!old) return std::unexpected(old.error());
        OpenOptions open{O_WRONLY | O_CREAT | O_TRUNC, options.mode, false};
        auto fd = open_file(staging, open);
        if (!fd) return std::unexpected(fd.error());
        if (auto ok = write_all(fd->get(), *old, staging); !ok) return ok;
        // A hard link shares data already in the file, but a copy is new data and needs its own
        // sync before it replaces the old backup.
        if (options.durable) {
            if (auto ok = fsync_fd(fd->get(), staging); !ok) return ok;
        }
    }
    if (auto ok = rename_path(staging, backup); !ok) {
        ::unlink(staging.c_str());
        return ok;
    }
    return {};
}

}  // namespace

std::string FileError::message() const {
    std::string out = operation + " " + path.string();
    if (kind == FileErrorKind::TooLarge) return out + ": file is larger than allowed";
    if (kind == FileErrorKind::TimedOut) return out + ": timed out waiting for the lock";
    // Unlike its neighbours this case does not return, so the system's reason is appended after
    // the explanation.
    if (kind == FileErrorKind::ExchangeUnsupported)
        out += ": the file system cannot exchange files";
    if (kind == FileErrorKind::SymlinkRefused) return out + ": refusing to follow a symbolic link";
    if (error_number != 0) out += std::string(": ") + std::strerror(error_number);
    return out;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor and leave -1
    // behind.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Hands the descriptor to the caller, who must close it; the destructor and reset then see -1 and
// leave it alone.
int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() noexcept {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Appends to the full name and does not replace the extension: "data.json" with ".tmp" becomes
// "data.json.tmp". The result lies in the same folder, which lets a later rename stay within one
// file system.
fs::path sibling_path(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

FileResult<UniqueFd> open_file(const fs::path& path, const OpenOptions& options) {
    int flags = options.flags | O_CLOEXEC;
    // O_NOFOLLOW guards only the last part of the path; links among the parent folders are still
    // followed.
    if (!options.follow_links) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // With O_NOFOLLOW a link at the end of the path gives ELOOP. It gets its own kind so that
        // callers can tell it from an ordinary I/O failure.
        if (!options.follow_links && errno == ELOOP)
            return std::unexpected(FileError{FileErrorKind::SymlinkRefused, ELOOP, "open", path});
        return fail("open", path);
    }
    return UniqueFd(fd);
}

// Creates the missing levels from the top down: "a/b/c" tries "a", then "a/b", then "a/b/c".
// Folders that already exist keep their mode.
FileResult<void> create_private_folders(const fs::path& folder) {
    fs::path made;
    for (const auto& part : folder) {
        made /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(made.c_str(), static_cast<mode_t>(kPrivateFolderMode)) == 0) continue;
        if (errno != EEXIST) return fail("mkdir", made);
        struct stat st {};
        // stat() follows links, so a link to a folder counts as an existing folder, while a plain
        // file in the way is an error.
        if (::stat(made.c_str(), &st) != 0) return fail("mkdir", made);
        if (!S_ISDIR(st.st_mode)) {
            // The successful stat() left no useful errno, and fail reports whatever is stored
            // there.
            errno = ENOTDIR;
            return fail("mkdir", made);
        }
    }
    return {};
}

FileResult<void> fsync_directory(const fs::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const fs::path target = folder.empty() ? fs::path(".") : folder;
    auto fd = open_file(target, {O_RDONLY | O_DIRECTORY, 0, true});
    if (!fd) return std::unexpected(fd.error());
    return fsync_fd(fd->get(), target);
}

// The temporary file must already be synced, or a crash could leave the target name on incomplete
// data. An error from the folder sync arrives after the rename, so the target may already be the
// new file even though this fails.
FileResult<void> replace_file(const fs::path& temporary, const fs::path& target) {
    if (auto ok = rename_path(temporary, target); !ok) return ok;
    return fsync_directory(target.parent_path());
}

// Readers of path see either the old content or the new, never a partly written file. The steps
// run in a lambda so that a failure at any of them reaches the one cleanup below.
FileResult<void> write_file_atomic(const fs::path& path, ByteView contents,
                                   const AtomicWriteOptions& options) {
    // A caller's own temporary path must be on the same file system as path, since rename() cannot
    // cross file systems. The default name is the same for every writer of path, so concurrent
    // writers need a lock around this call.
    const fs::path tmp = options.temporary.empty() ? sibling_path(path, ".tmp") : options.temporary;
    auto result = [&]() -> FileResult<void> {
        // A link planted at the temporary name must not redirect the write.
        auto fd = open_file(tmp, {O_WRONLY | O_CREAT | O_TRUNC, options.mode, false});
        if (!fd) return std::unexpected(fd.error());
        // A stale temporary file keeps its old mode through O_TRUNC; the new file gets the asked
        // one (unless the umask is to shape it, as it did at the open).
        if (!options.umask_applies && ::fchmod(fd->get(), static_cast<mode_t>(options.mode)) != 0)
            return fail("chmod", tmp);
        if (auto ok = write_all(fd->get(), contents, tmp); !ok) return ok;
        if (options.durable) {
            if (auto ok = fsync_fd(fd->get(), tmp); !ok) return ok;
        }
        // Closed by hand because a late write error can show up here. release() comes first so
        // that UniqueFd does not close the same number a second time.
        if (::close(fd->release()) != 0) return fail("close", tmp);
        // The backup waits until the new content is complete, so a failed write leaves the
        // previous ".bak" in place.
        if (options.keep_backup) {
            if (auto ok = keep_backup(path, options); !ok) return ok;
        }
        return options.durable ? replace_file(tmp, path) : rename_path(tmp, path);
    }();
    if (!result) ::unlink(tmp.c_str());
    return result;
}

FileResult<UniqueFd> open_regular_file(const fs::path& path) {
    // Non-blocking first: opening a FIFO for reading would wait for a writer forever.
    auto fd = open_file(path, {O_RDONLY | O_NONBLOCK, 0, false});
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail("stat", path);
    if (!S_ISREG(st.st_mode)) return std::unexpected(io_error("open", path, EINVAL));
    // The non-blocking flag was needed only for the open. It is cleared here so that the caller
    // receives an ordinary blocking descriptor.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail("fcntl", path);
    return fd;
}

// Size and modification time together identify a state of the file. Only a descriptor is known
// here, so errors carry an empty path.
FileResult<FileStamp> regular_file_stamp(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("stat", {});
    if (!S_ISREG(st.st_mode)) return std::unexpected(io_error("stat", {}, EINVAL));
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// Passes the file to sink piece by piece and fails if its stamp changed meanwhile. Pieces are
// delivered before that is known, so the caller must discard what sink received when this returns
// an error.
FileResult<FileStamp> read_whole_file_stable(int fd, std::uint64_t max_size,
                                             const std::function<void(ByteView)>& sink) {
    auto before = regular_file_stamp(fd);
    if (!before) return std::unexpected(before.error());
    if (before->size > max_size)
        return std::unexpected(FileError{FileErrorKind::TooLarge, 0, "read", {}});
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t done = 0;
    for (;;) {
        // pread takes an explicit offset, so reading starts at byte 0 wherever the descriptor
        // stands and does not move its position.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read", {});
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
        // A file that grows while read is no longer the one stamped; stop before holding more.
        if (done > before->size) return std::unexpected(io_error("read", {}, EIO));
        sink(ByteView(buffer.data(), static_cast<std::size_t>(n)));
    }
    auto after = regular_file_stamp(fd);
    if (!after) return std::unexpected(after.error());
    // Also catches a file that shrank: if 100 bytes were stamped and the end came at 60, done
    // differs from the stamped size.
    if (*after != *before || done != before->size) return std::unexpected(io_error("read", {}, EIO));
    return *before;
}

FileResult<Bytes> read_whole_file_stable(int fd, std::uint64_t max_size, FileStamp* stamp) {
    Bytes out;
    // Only saves reallocations. A failed stamp or an oversized file is ignored here, because the
    // read below checks both again and reports them.
    if (auto size = regular_file_stamp(fd); size && size->size <= max_size)
        out.reserve(static_cast<std::size_t>(size->size));
    auto read = read_whole_file_stable(
        fd, max_size, [&](ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    if (!read) return std::unexpected(read.error());
    // stamp may be null when the caller does not need it, and it is written only on success.
    if (stamp) *stamp = *read;
    return out;
}

namespace {

constexpr std::size_t kExportBufferBytes = 8192;
// Shared by all export files in the process; zero means that no failure is injected.
std::atomic<int> export_failing_write{0};
std::atomic<int> export_writes_seen{0};

}  // namespace

// The nth flush that has data fails with EIO, counted from this call across all export files.
// Passing 0 turns the injection off.
void ExportTempFile::fail_nth_write_for_testing(int nth) {
    export_writes_seen = 0;
    export_failing_write = nth;
}

FileResult<ExportTempFile> ExportTempFile::create(const fs::path& target) {
    const fs::path name = target.filename();
    // The target needs a folder part, so a bare "report.csv" is refused with EINVAL while
    // "./report.csv" is accepted.
    if (name.empty() || name == "." || name == ".." || target.parent_path().empty())
        return std::unexpected(io_error("create", target, EINVAL));
    // Eight random bytes become 16 hex digits, so "report.csv" gets a sibling named
    // ".report.csv.", the digits and ".part". O_EXCL below makes the open fail if that name is
    // already taken.
    auto suffix = random_array<8>();
    if (!suffix) return std::unexpected(io_error("random", target, EIO));
    fs::path temporary = target.parent_path() /
                         ("." + name.string() + "." +
                          to_hex(ByteView(suffix->data(), suffix->size())) + ".part");
    // 0600 whatever the umask: the sibling holds a plaintext copy of workspace data.
    auto fd = open_file(temporary, {O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode, false});
    if (!fd) return std::unexpected(fd.error());
    if (::fchmod(fd->get(), kPrivateFileMode) != 0) {
        // The error is built before the unlink, which could overwrite errno.
        const auto error = io_error("chmod", temporary, errno);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return ExportTempFile(std::move(temporary), std::move(*fd));
}

ExportTempFile::ExportTempFile(fs::path temporary, UniqueFd fd)
    : temporary_(std::move(temporary)), fd_(std::move(fd)) {
    buffer_.reserve(kExportBufferBytes);
}

ExportTempFile::ExportTempFile(ExportTempFile&& other) noexcept
    : temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      write_failed_(other.write_failed_) {
    // A moved-from path may still hold its old text, and the other object's destructor would then
    // delete the file this one now owns.
    other.temporary_.clear();
}

ExportTempFile::~ExportTempFile() { discard(); }

// An empty temporary_ means there is nothing left to remove, so a repeated call, or one after
// persist, does nothing.
void ExportTempFile::discard() noexcept {
    fd_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

FileResult<void> ExportTempFile::flush() {
    // An empty buffer does not count as a write for the failure injection.
    if (buffer_.empty()) return {};
    const int nth = export_failing_write.load();
    if (nth > 0 && ++export_writes_seen == nth) {
        write_failed_ = true;
        return std::unexpected(io_error("write", temporary_, EIO));
    }
    auto written = write_all(fd_.get(), as_bytes(buffer_), temporary_);
    buffer_.clear();
    if (!written) write_failed_ = true;
    return written;
}

// Collects small pieces and writes them out in larger ones. With 8000 bytes buffered, a piece of
// 500 does not fit in the remaining 192, so the 8000 are flushed and the 500 start the next
// buffer.
FileResult<void> ExportTempFile::write(ByteView bytes) {
    if (!fd_) return std::unexpected(io_error("write", temporary_, EBADF));
    if (bytes.size() <= kExportBufferBytes - buffer_.size()) {
        buffer_.append(as_text(bytes));
        return {};
    }
    if (auto ok = flush(); !ok) return ok;
    if (bytes.size() < kExportBufferBytes) {
        buffer_.append(as_text(bytes));
        return {};
    }
    // A piece of 8192 bytes or more is not held back: it passes through the just emptied buffer
    // and is written at once.
    buffer_.append(as_text(bytes));
    return flush();
}

// Finishes the content and closes the file but leaves it under its temporary name. After this,
// write is refused and persist only has the rename left to do.
FileResult<void> ExportTempFile::complete(const fs::path& target) {
    if (!fd_) return std::unexpected(io_error("close", temporary_, EBADF));
    if (auto ok = flush(); !ok) return ok;
    if (auto ok = fsync_fd(fd_.get(), temporary_); !ok) return ok;
    // A replaced file keeps its mode: an export over a private file must not widen it.
    struct stat st {};
    // If target does not exist or is not a regular file, the private mode from create stays. The
    // mask drops the file type bits: 0100644 becomes 0644.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmod(fd_.get(), st.st_mode & 07777) != 0)
        return fail("chmod", temporary_);
    if (::close(fd_.release()) != 0) return fail("close", temporary_);
    return {};
}

FileResult<void> ExportTempFile::persist(const fs::path& target) {
    if (temporary_.empty()) return std::unexpected(io_error("rename", target, EBADF));
    // The descriptor is already closed if the caller ran complete earlier, so that step is not
    // repeated.
    if (fd_) {
        if (auto ok = complete(target); !ok) return ok;
    }
    // If the rename fails, temporary_ keeps its name, so persist can be tried again or the
    // destructor removes the file.
    if (auto ok = rename_path(temporary_, target); !ok) return ok;
    // Cleared before the folder sync: even if that fails, the file already bears its final name
    // and there is no temporary one to delete.
    temporary_.clear();
    return fsync_directory(target.parent_path());
}

FileResult<Bytes> read_file(const fs::path& path, std::size_t max_size, bool follow_links) {
    // Non-blocking so that a FIFO fails the type check below instead of stalling the open; the
    // flag does not change reads of a regular file.
    auto fd = open_file(path, {O_RDONLY | O_NONBLOCK, 0, follow_links});
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail("stat", path);
    if (!S_ISREG(st.st_mode)) return std::unexpected(io_error("read", path, EINVAL));
    const auto too_large = [&] {
        return std::unexpected(FileError{FileErrorKind::TooLarge, 0, "read", path});
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_size) return too_large();
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    // The size may change while reading; the cap holds for what is actually read.
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read", path);
        }
        if (n == 0) break;
        // out never exceeds max_size, so the subtraction cannot wrap. With a cap of 100000 and
        // 65536 bytes held, a piece of 40000 is over the 34464 left and is refused.
        if (static_cast<std::size_t>(n) > max_size - out.size()) return too_large();
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// Swaps the two names in one atomic step, so neither is missing at any moment. Both files must
// exist.
FileResult<void> exchange_files(const fs::path& a, const fs::path& b) {
#ifndef RENAME_EXCHANGE
    constexpr unsigned kRenameExchange = 1u << 1;
#else
    constexpr unsigned kRenameExchange = RENAME_EXCHANGE;
#endif
    // Through syscall() so that a C library without the renameat2 wrapper still works.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0)
        return {};
    const int error_number = errno;
    // Reported as a separate kind so that the caller can fall back to another method; other codes
    // are ordinary failures.
    if (error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP)
        return std::unexpected(
            FileError{FileErrorKind::ExchangeUnsupported, error_number, "exchange", a});
    return std::unexpected(io_error("exchange", a, error_number));
}

namespace {

enum class LockWait { Block, Try, Until };

// Shared by the three acquire functions. deadline matters only for Until, and make turns the
// locked descriptor into a FileLock. The lock file is created if needed and is not removed
// afterwards. flock belongs to the open file, so two acquisitions within one process also exclude
// each other.
FileResult<FileLock> lock_file(const fs::path& lock_file, LockWait wait,
                               std::chrono::steady_clock::time_point deadline,
                               FileResult<FileLock> (*make)(UniqueFd, fs::path)) {
    auto fd = open_file(lock_file, {O_RDWR | O_CREAT, kPrivateFileMode, false});
    if (!fd) return std::unexpected(fd.error());
    if (wait == LockWait::Block) {
        while (::flock(fd->get(), LOCK_EX) != 0) {
            if (errno != EINTR) return fail("lock", lock_file);
        }
        return make(std::move(*fd), lock_file);
    }
    // flock has no timed form: poll with a growing pause, capped so a release is seen quickly.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return make(std::move(*fd), lock_file);
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail("lock", lock_file);
        if (wait == LockWait::Try)
            return std::unexpected(
                FileError{FileErrorKind::WouldBlock, EWOULDBLOCK, "lock", lock_file});
        const auto now = std::chrono::steady_clock::now();
        // Tested after an attempt, so a deadline that has already passed still gets one try at the
        // lock.
        if (now >= deadline)
            return std::unexpected(FileError{FileErrorKind::TimedOut, 0, "lock", lock_file});
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms. Each is cut to the time left, so the last
        // attempt comes right at the deadline.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace

// Waits without a time limit. The lambda is written inside a member function and so has a member's
// access to FileLock, which the free function lock_file lacks.
FileResult<FileLock> FileLock::acquire(const fs::path& lock_file_path) {
    return lock_file(lock_file_path, LockWait::Block, {},
                     [](UniqueFd fd, fs::path p) -> FileResult<FileLock> {
                         return FileLock(std::move(fd), std::move(p));
                     });
}

// Makes one attempt and returns WouldBlock if someone else holds the lock; the empty deadline is
// not looked at.
FileResult<FileLock> FileLock::try_acquire(const fs::path& lock_file_path) {
    return lock_file(lock_file_path, LockWait::Try, {},
                     [](UniqueFd fd, fs::path p) -> FileResult<FileLock> {
                         return FileLock(std::move(fd), std::move(p));
                     });
}

FileResult<FileLock> FileLock::acquire_until(const fs::path& lock_file_path,
                                             std::chrono::steady_clock::time_point deadline) {
    return lock_file(lock_file_path, LockWait::Until, deadline,
                     [](UniqueFd fd, fs::path p) -> FileResult<FileLock> {
                         return FileLock(std::move(fd), std::move(p));
                     });
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before the other one is taken over.
        release();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
    }
    return *this;
}

void FileLock::release() noexcept {
    // Unlocks explicitly because closing is not enough if a forked child still has a copy of the
    // descriptor; the lock would last until that copy is closed too.
    if (fd_) ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

}  // namespace zevadev::platform
