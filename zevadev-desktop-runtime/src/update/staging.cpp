/*
 * Downloads an archive while hashing it, and places a built folder at its final path by a rename,
 * so that a half-built folder does not appear there. Placement runs under one process-wide mutex
 * and leaves the building to a callback that works in a temporary sibling folder. The download
 * keeps a running digest and byte count as chunks arrive, and deletes the file when the digest
 * does not match. Failures come back as a StageError whose kind separates bad data from other
 * trouble.
 */
#include "zevadev/desktop_runtime/update/staging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::update {

namespace fs = std::filesystem;

namespace {

StageError other(std::string message) { return {StageError::Kind::Other, std::move(message)}; }
StageError invalid_data(std::string message) {
    return {StageError::Kind::InvalidData, std::move(message)};
}
// Reads errno, so it belongs straight after the failed call, before anything else can change the
// value.
StageError errno_error(const char* what, const fs::path& path) {
    return other(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The staging folder's name depends only on the process id, so two threads staging under the same
// parent would otherwise delete each other's work.
std::mutex& staging_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

// The ready callback decides whether a target counts as complete; mere existence is not enough.
// The build callback fills the folder it is given and returns the path to move into place, which
// may be that folder or something inside it.
std::expected<StageOutcome, StageError> stage_into_folder(
    const fs::path& target, const std::function<bool(const fs::path&)>& ready,
    const std::function<std::expected<fs::path, StageError>(const fs::path&)>& build) {
    std::lock_guard lock(staging_lock());
    // Tested with the lock held, so a thread that waited for another's staging of the same target
    // finds it done and does not build again.
    if (ready(target)) return StageOutcome::AlreadyThere;
    const fs::path parent = target.parent_path();
    if (parent.empty() || target.filename().empty()) {
        return std::unexpected(other("install dir has no parent"));
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(other(ec.message()));
    // Removes leftovers whatever process id they carry, so folders from runs that ended midway do
    // not pile up. Deletion errors are ignored here.
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        if (entry.path().filename().string().starts_with(".staging-")) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    // A sibling of the target is normally on the same file system, which rename requires.
    const fs::path staging = parent / (".staging-" + std::to_string(::getpid()));
    fs::remove_all(staging, ec);
    if (!fs::create_directory(staging, ec) || ec) {
        return std::unexpected(other("create " + staging.string() + ": " + ec.message()));
    }
    auto built = build(staging);
    if (!built) {
        fs::remove_all(staging, ec);
        return std::unexpected(built.error());
    }
    // rename cannot replace a folder that has contents, so an incomplete target is cleared first.
    // A ready one is kept.
    if (fs::exists(target, ec) && !ready(target)) fs::remove_all(target, ec);
    if (::rename(built->c_str(), target.c_str()) != 0 && !ready(target)) {
        const StageError error = errno_error("rename", target);
        fs::remove_all(staging, ec);
        return std::unexpected(error);
    }
    // If the build returned a path inside the staging folder, the outer folder is still here after
    // the rename; if it returned the folder itself, this finds nothing.
    fs::remove_all(staging, ec);
    return StageOutcome::NewlyPlaced;
}

// Hashes from the descriptor's current offset to the end, without rewinding or closing it, so a
// caller wanting the whole file must pass it positioned at the start.
std::expected<std::string, StageError> sha256_of_fd(int fd) {
    platform::Sha256 hasher;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(other(std::string("read: ") + std::strerror(errno)));
        }
        if (n == 0) break;
        hasher.update(platform::ByteView(buffer.data(), static_cast<std::size_t>(n)));
    }
    return platform::to_hex(hasher.finish());
}

std::expected<void, StageError> download_verified_file(
    net::HttpClient& client, const std::string& url, long timeout_seconds,
    const fs::path& destination, std::string_view expected_sha256, std::uint64_t limit,
    const std::function<void(int)>& progress) {
    platform::UniqueFd fd;
    platform::Sha256 hasher;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    int last_percent = -1;
    bool too_large = false;

    auto result = client.get(
        url, timeout_seconds,
        [&](std::optional<std::uint64_t> length, StageError& error) {
            announced = length;
            // An announced length over the limit stops the transfer before the file is opened. The
            // running total in the chunk callback covers a length that is absent or too small.
            if (length && *length > limit) {
                error = invalid_data("archive too large");
                return false;
            }
            auto opened = platform::open_file(
                destination, {.flags = O_WRONLY | O_CREAT | O_TRUNC, .mode = 0666});
            if (!opened) {
                error = other(opened.error().message());
                return false;
            }
            fd = std::move(*opened);
            return true;
        },
        [&](platform::ByteView chunk, StageError& error) {
            received += chunk.size();
            if (received > limit) {
                too_large = true;
                error = invalid_data("archive too large");
                return false;
            }
            hasher.update(chunk);
            std::size_t done = 0;
            // write may accept only part of a chunk, so the loop continues from the first
            // unwritten byte.
            while (done < chunk.size()) {
                const ssize_t n = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    error = errno_error("write", destination);
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            int percent = 0;
            if (announced && *announced > 0) {
                // Stops at 99 because the flush and digest check are still to come. With 500 of
                // 1000 bytes received, 500 * 99 / 1000 gives 49. Without an announced length the
                // value stays 0 and is reported once.
                percent = static_cast<int>(std::min<std::uint64_t>(received * 99 / *announced, 99));
            }
            if (percent != last_percent) {
                last_percent = percent;
                if (progress) progress(percent);
            }
            return true;
        });
    std::error_code ec;
    if (!result) {
        fd.reset();
        if (too_large || result.error().kind == StageError::Kind::InvalidData ||
            fs::exists(destination, ec)) {
            fs::remove(destination, ec);
        }
        return std::unexpected(result.error());
    }
    // Flushed to disk before success can be returned, so a caller does not act on an archive that
    // exists only in the page cache.
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_error("fsync", destination));
    fd.reset();
    if (platform::to_hex(hasher.finish()) != lower(expected_sha256)) {
        fs::remove(destination, ec);
        return std::unexpected(invalid_data("archive failed its integrity check"));
    }
    return {};
}

}  // namespace zevadev::desktop_runtime::update
