/*
 * Replaces files through a temporary sibling, creating the parent folders first, and checks
 * whether text has the shape of a UUID.
 */
#include "zevadev/desktop_runtime/telemetry/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::telemetry {

namespace fs = std::filesystem;

fs::path temporary_path_for(const fs::path& target) {
    fs::path tmp = target;
    // Swaps the last extension, so state.json uses state.tmp beside it. Files differing only in
    // extension share a temporary and must not be written at the same time.
    tmp.replace_extension("tmp");
    return tmp;
}

std::error_code replace_file_atomically(const fs::path& target, std::string_view bytes) {
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        if (auto made = platform::create_private_folders(parent); !made)
            return std::error_code(made.error().error_number ? made.error().error_number : EIO,
                                   std::generic_category());
    }
    auto written = platform::write_file_atomic(
        target, platform::as_bytes(bytes),
        {.mode = platform::kPrivateFileMode, .temporary = temporary_path_for(target)});
    if (!written) {
        const int code = written.error().error_number;
        // A zero code would read as success to the caller, so a failure without an error number
        // becomes EIO.
        return {code ? code : EIO, std::generic_category()};
    }
    return {};
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Hyphen positions of the 8-4-4-4-12 layout. Version and variant digits are not checked.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace zevadev::desktop_runtime::telemetry
