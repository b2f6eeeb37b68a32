#pragma once

// The snapshot of the file a user picked for a CSV import. The file is opened once and its
// descriptor kept; every later read goes through that descriptor and is refused when the file's
// size, modification time or SHA-256 differ from the snapshot's, so a file changed after the
// scan is never imported in its changed form.
//
// The snapshot never holds the content: its digest is computed while streaming. Re-reads of one
// snapshot are serialised by its lock (they share the descriptor).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime {

// An import reads its whole file into memory; larger files are refused before any read.
inline constexpr std::uint64_t kMaxCsvFileBytes = std::uint64_t{1} << 30;

enum class SelectedCsvFailure {
    Unopenable,  // not a regular file that opens (a link, a FIFO, missing), or not read stably
    TooLarge,    // over kMaxCsvFileBytes
};

class SelectedCsvFile {
public:
    SelectedCsvFile(std::string display_name, platform::UniqueFd fd, platform::FileStamp stamp,
                    platform::Sha256Digest digest);
    SelectedCsvFile(const SelectedCsvFile&) = delete;
    SelectedCsvFile& operator=(const SelectedCsvFile&) = delete;

    const std::string& display_name() const noexcept { return display_name_; }
    std::uint64_t size() const noexcept { return stamp_.size; }
    const platform::FileStamp& stamp() const noexcept { return stamp_; }
    const platform::Sha256Digest& digest() const noexcept { return digest_; }

private:
    friend std::expected<platform::Bytes, SelectedCsvFailure> reread_selected_csv(
        const SelectedCsvFile& file);
    friend std::expected<void, SelectedCsvFailure> verify_selected_csv(
        const SelectedCsvFile& file);

    std::string display_name_;
    mutable std::mutex lock_;
    platform::UniqueFd fd_;
    platform::FileStamp stamp_;
    platform::Sha256Digest digest_;
};

// Opens `path` (no link as last component, regular files only, never blocking on a FIFO), reads
// it stably once for its digest and keeps the descriptor.
std::expected<std::shared_ptr<const SelectedCsvFile>, SelectedCsvFailure> open_selected_csv(
    const std::filesystem::path& path);

// The whole current content, when it still matches the snapshot.
std::expected<platform::Bytes, SelectedCsvFailure> reread_selected_csv(const SelectedCsvFile& file);

// Checks that the file still matches the snapshot without keeping its bytes.
std::expected<void, SelectedCsvFailure> verify_selected_csv(const SelectedCsvFile& file);

// The last component of `path` when it is an ordinary name in valid UTF-8, else "Selected CSV".
std::string csv_display_name(const std::filesystem::path& path);

}  // namespace zevadev::desktop_runtime
