#pragma once

// Unpacking of a release archive (gzip-compressed tar) into an existing folder, with bounds on
// entries and sizes and no entry written outside the folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zevadev::desktop_runtime::update {

struct ExtractLimits {
    std::uint64_t max_entries = 100000;
    std::uint64_t max_total_bytes = 4ull << 30;
};

// Reads the archive from `fd` (from its current offset) into `destination`. Folders and regular
// files keep their permission bits, never their owners; symbolic links may not be followed while
// writing; absolute paths, ".." components, devices and FIFOs are refused. Errors are texts
// ("archive expands too large", "unsafe archive entry …", or libarchive's message).
std::expected<void, std::string> extract_tar_gz(int fd, const std::filesystem::path& destination,
                                                const ExtractLimits& limits = {});

}  // namespace zevadev::desktop_runtime::update
