/*
 * Unpacks a gzip-compressed tar stream into an existing folder and stops at the first entry or
 * size that breaks a rule. extract_tar_gz pairs a libarchive reader with a disk writer: each
 * header is vetted, its permissions are trimmed, and its data blocks are copied before the next
 * header is read. Names resolve against the working folder, so CwdGuard moves the whole process
 * into the destination until the call returns. A failure leaves whatever was already written in
 * place, and the descriptor stays open for the caller to close.
 */
#include "zevadev/desktop_runtime/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>

namespace zevadev::desktop_runtime::update {

namespace fs = std::filesystem;

namespace {

// libarchive handles must go back through their own free call, so unique_ptr needs this deleter to
// release the reader on every return path.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A relative path without "..": the only entry names that stay inside the destination.
bool safe_relative(const char* name) {
    // Parts are compared whole: "a..b/c" passes, while "a/../b" is refused even though it would
    // resolve inside the destination.
    if (!name || !*name) return false;
    const fs::path p(name);
    if (p.is_absolute()) return false;
    for (const auto& part : p) {
        if (part == "..") return false;
    }
    return true;
}

// Changes the working folder and restores it on destruction. Only used at start-up, before the
// program has other threads that resolve relative paths.
class CwdGuard {
public:
    // Holds a descriptor rather than a path, so the return works even if the former folder is
    // renamed meanwhile.
    CwdGuard() : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~CwdGuard() {
        if (entered_ && saved_ >= 0 && ::fchdir(saved_) != 0) {
            // Nothing to fall back to; later relative paths would resolve in the destination.
        }
        if (saved_ >= 0) ::close(saved_);
    }
    // A copy would close the same descriptor twice.
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;
    bool enter(const fs::path& folder) {
        // Without a saved folder there would be no way back, so the change isn't attempted.
        if (saved_ < 0 || ::chdir(folder.c_str()) != 0) return false;
        entered_ = true;
        return true;
    }

private:
    int saved_;
    bool entered_ = false;
};

}  // namespace

std::expected<void, std::string> extract_tar_gz(int fd, const fs::path& destination,
                                                const ExtractLimits& limits) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected(std::string("archive: out of memory"));
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // SECURE_SYMLINKS refuses to write through a symlink, which stops one entry from redirecting a
    // later one. NO_OVERWRITE leaves files already on disk as they are.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_fd(in.get(), fd, 65536) != ARCHIVE_OK) {
        return std::unexpected(std::string(archive_error_string(in.get())));
    }
    // Entry names are resolved against the working folder, so that the secure-symlink check
    // covers only the archive's own components and not links above the destination.
    CwdGuard cwd;
    // A relative destination is still resolved against the old folder here; the folder has to
    // exist.
    if (!cwd.enter(destination)) {
        return std::unexpected("enter " + destination.string() + ": " + std::strerror(errno));
    }
    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // libarchive codes fall with severity, so this test lets warnings through and stops on
        // ARCHIVE_FAILED and ARCHIVE_FATAL.
        if (rc < ARCHIVE_WARN) return std::unexpected(std::string(archive_error_string(in.get())));
        // The limit itself is allowed: with max_entries 3, the fourth header fails.
        if (++entries > limits.max_entries) {
            return std::unexpected(std::string("archive expands too large"));
        }
        const char* name = archive_entry_pathname(entry);
        const auto type = archive_entry_filetype(entry);
        if (!safe_relative(name) ||
            (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
            return std::unexpected(std::string("unsafe archive entry ") + (name ? name : ""));
        }
        if (const char* link = archive_entry_hardlink(entry)) {
            if (!safe_relative(link)) {
                return std::unexpected(std::string("unsafe archive entry ") + name);
            }
        }
        // Only permission bits arrive; set-id bits never do.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return std::unexpected(std::string(archive_error_string(out.get())));
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(in.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return std::unexpected(std::string(archive_error_string(in.get())));
            // Counted over all entries and checked before the write, so the block that crosses the
            // limit never reaches the disk.
            total += size;
            if (total > limits.max_total_bytes) {
                return std::unexpected(std::string("archive expands too large"));
            }
            // The offset places each block, which keeps the holes of sparse files.
            if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
                return std::unexpected(std::string(archive_error_string(out.get())));
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return std::unexpected(std::string(archive_error_string(out.get())));
        }
    }
    // Directory times and permissions are applied at close, so this must run while the working
    // folder is still the destination.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return std::unexpected(std::string(archive_error_string(out.get())));
    }
    return {};
}

}  // namespace zevadev::desktop_runtime::update
