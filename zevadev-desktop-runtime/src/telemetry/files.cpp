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
    tmp.replace_extension("tmp");
    return tmp;
}

std::error_code replace_file_atomically(const fs::path& target, std::string_view bytes) {
    if (const fs::path parent = target.parent_path(); !parent.empty()) {
        if (auto made = platform::create_private_folders(parent); !made)
            return std::error_code(made.error().error_number ? made.error().error_number : EIO,
                                   std::generic_category());
    }
    const fs::path tmp = temporary_path_for(target);
    auto fd = platform::open_file(tmp, {.flags = O_WRONLY | O_CREAT | O_TRUNC});
    if (!fd) return {fd.error().error_number ? fd.error().error_number : EIO,
                     std::generic_category()};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::generic_category()};
        }
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd->get()) != 0) {
        if (errno != EINTR) return {errno, std::generic_category()};
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

std::string new_uuid_v4() {
    auto bytes = platform::random_array<16>();
    // The kernel's random source does not fail once the system has booted.
    ZV_ASSERT(bytes.has_value(), "random source for a UUID");
    (*bytes)[6] = static_cast<std::uint8_t>(((*bytes)[6] & 0x0f) | 0x40);
    (*bytes)[8] = static_cast<std::uint8_t>(((*bytes)[8] & 0x3f) | 0x80);
    return format_uuid(*bytes);
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace zevadev::desktop_runtime::telemetry
