#pragma once

// File primitives for the data folder: whole-file replacement through a ".tmp" sibling and an
// atomic rename, folder sync, exclusive advisory locks, exchange rename, link-refusing opens and
// capped whole-file reads. Every failure is a value naming the operation, the path and errno.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::platform {

enum class FileErrorKind {
    Io,                   // the system call failed; see error_number
    WouldBlock,           // a non-blocking lock is held by someone else
    TimedOut,             // a lock was not free before the deadline
    TooLarge,             // a read would pass its size cap
    ExchangeUnsupported,  // the file system cannot exchange two names atomically
    SymlinkRefused,       // the last path component is a symbolic link and links were refused
};

struct FileError {
    FileErrorKind kind = FileErrorKind::Io;
    int error_number = 0;   // errno of the failed call, 0 when none applies
    std::string operation;  // "open", "write", "fsync", "rename", "lock", ...
    std::filesystem::path path;

    // "<operation> <path>: <strerror>" for logs and error messages.
    std::string message() const;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

// File mode for files in the data folder: readable and writable by the user only.
inline constexpr unsigned kPrivateFileMode = 0600;
// Folder mode for folders the program makes: the user's only.
inline constexpr unsigned kPrivateFolderMode = 0700;

// A move-only owner of a file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

private:
    int fd_ = -1;
};

// `path` with `suffix` appended to its file name ("workspaces.json" -> "workspaces.json.tmp").
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix);

struct OpenOptions {
    int flags = 0;                     // O_RDONLY, O_WRONLY | O_CREAT, ...; O_CLOEXEC is added
    unsigned mode = kPrivateFileMode;  // used when the file is created
    bool follow_links = true;          // false adds O_NOFOLLOW: a link as last component fails
};

// Opens `path`; a refused link reports SymlinkRefused.
FileResult<UniqueFd> open_file(const std::filesystem::path& path, const OpenOptions& options);

struct AtomicWriteOptions {
    unsigned mode = kPrivateFileMode;
    bool durable = true;         // fsync the file before the rename and the folder after it
    bool keep_backup = false;    // keep the replaced file as the ".bak" sibling
    bool umask_applies = false;  // the mode passes through the umask, as for the user's own files
    std::filesystem::path temporary{};  // where the new bytes are written first; empty: ".tmp"
};

// Replaces `path` with `contents`: writes the temporary file, renames it over the target. Readers
// see the old or the new file, never a mix; on failure the target is unchanged and the temporary
// file removed. With keep_backup the old file (when there was one) becomes ".bak".
FileResult<void> write_file_atomic(const std::filesystem::path& path, ByteView contents,
                                   const AtomicWriteOptions& options = {});

// The last step of every atomic replace: renames the written (and synced) `temporary` over
// `target`, then syncs the target's folder so the new name survives a crash.
FileResult<void> replace_file(const std::filesystem::path& temporary,
                              const std::filesystem::path& target);

// Makes `folder` and each missing folder above it with kPrivateFolderMode (the umask can only
// narrow it); folders that exist keep their mode. Fails with "mkdir" when a component cannot be
// made or is not a folder (ENOTDIR).
FileResult<void> create_private_folders(const std::filesystem::path& folder);

// Flushes a folder's entries (after a rename or create) to disk.
FileResult<void> fsync_directory(const std::filesystem::path& folder);

// Reads a whole regular file; TooLarge when it holds more than `max_size` bytes.
FileResult<Bytes> read_file(const std::filesystem::path& path, std::size_t max_size,
                            bool follow_links = true);

// Opens an existing regular file read-only without following a link as last component and
// without blocking: a FIFO or device is refused (EINVAL "open") instead of stalling the open.
FileResult<UniqueFd> open_regular_file(const std::filesystem::path& path);

// What a stable read compares before and after: size and modification time to the nanosecond.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of an open regular file; EINVAL "stat" for any other kind.
FileResult<FileStamp> regular_file_stamp(int fd);

// Reads the whole file behind `fd` from its start, handing each piece to `sink` in order, and
// returns the stamp. Fails (EIO "read") unless the stamp is the same after the read as before and
// exactly its size was read; TooLarge when the file holds more than `max_size` bytes.
FileResult<FileStamp> read_whole_file_stable(int fd, std::uint64_t max_size,
                                             const std::function<void(ByteView)>& sink);
// The same, keeping the bytes.
FileResult<Bytes> read_whole_file_stable(int fd, std::uint64_t max_size,
                                         FileStamp* stamp = nullptr);

// A file that appears at its target only when complete: written to a hidden sibling
// (".{name}.{16 hex}.part", created exclusively with mode 0600, since an export holds decrypted
// data) behind an 8 KiB buffer, then renamed over the target. A replaced target keeps its own
// mode. Dropping the guard before `persist` removes the sibling, so a failed or cancelled write
// leaves neither a partial target nor a ".part" file.
class ExportTempFile {
public:
    // EINVAL "create" unless the target's last component is a plain name with a parent folder.
    static FileResult<ExportTempFile> create(const std::filesystem::path& target);

    ExportTempFile(ExportTempFile&& other) noexcept;
    ExportTempFile& operator=(ExportTempFile&&) = delete;
    ExportTempFile(const ExportTempFile&) = delete;
    ~ExportTempFile();

    FileResult<void> write(ByteView bytes);
    FileResult<void> write(std::string_view text) { return write(as_bytes(text)); }
    // Set once a write of buffered bytes failed: the file, not the caller's data, went wrong.
    bool write_failed() const noexcept { return write_failed_; }
    const std::filesystem::path& temporary_path() const noexcept { return temporary_; }

    // Flushes, syncs and closes the file and gives it the mode of the file at `target`, if any:
    // after it only the rename can fail, so a caller can record the export in between.
    FileResult<void> complete(const std::filesystem::path& target);
    // complete (unless done), then renames the file over the target and syncs the folder.
    FileResult<void> persist(const std::filesystem::path& target);
    // Closes and removes the sibling now (also what the destructor does).
    void discard() noexcept;

    // Makes the n-th write of buffered bytes from now on fail (0: none), for fault tests.
    static void fail_nth_write_for_testing(int nth);

private:
    ExportTempFile(std::filesystem::path temporary, UniqueFd fd);
    FileResult<void> flush();

    std::filesystem::path temporary_;  // empty once persisted or discarded
    UniqueFd fd_;
    std::string buffer_;
    bool write_failed_ = false;
};

// Swaps the two names atomically (both must exist); ExchangeUnsupported where the file system
// refuses the exchange (EINVAL, ENOSYS, EOPNOTSUPP).
FileResult<void> exchange_files(const std::filesystem::path& a, const std::filesystem::path& b);

// An exclusive advisory lock on a lock file, held until the guard is destroyed or released. The
// lock file is created (mode 0600) when missing, opened close-on-exec so that child processes do
// not inherit it, and never follows a link. Locks are per open file, so two guards in one process
// exclude each other too.
class FileLock {
public:
    // Waits as long as it takes.
    static FileResult<FileLock> acquire(const std::filesystem::path& lock_file);
    // WouldBlock when another holder has it.
    static FileResult<FileLock> try_acquire(const std::filesystem::path& lock_file);
    // TimedOut when it is still held at `deadline`.
    static FileResult<FileLock> acquire_until(const std::filesystem::path& lock_file,
                                              std::chrono::steady_clock::time_point deadline);

    FileLock() = default;
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    bool held() const noexcept { return static_cast<bool>(fd_); }
    const std::filesystem::path& path() const noexcept { return path_; }
    // Unlocks now; a no-op for an empty guard.
    void release() noexcept;

private:
    FileLock(UniqueFd fd, std::filesystem::path path) noexcept
        : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace zevadev::platform
