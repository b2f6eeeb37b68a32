#pragma once

// Byte buffers shared by the platform layers: plain buffers, views, a wiping buffer for keys and
// hex text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteView bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Overwrites memory in a way the optimiser may not remove.
void secure_wipe(void* data, std::size_t size) noexcept;
// Overwrites a text over its whole capacity (so bytes left behind by an earlier, longer value go
// too) and empties it.
void wipe_string(std::string& text) noexcept;

// A move-only byte buffer for key material; wiped when released or reassigned.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    // An explicit copy, so that duplicating key material is always visible at the call site.
    SecretBytes clone() const { return SecretBytes(view()); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
    std::span<std::uint8_t> span() noexcept { return {bytes_.data(), bytes_.size()}; }

    void wipe() noexcept {
        secure_wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

private:
    Bytes bytes_;
};

// Lower-case hex of the bytes.
std::string to_hex(ByteView bytes);
// Reads hex digits of either case; nullopt for an odd length or a non-hex character.
std::optional<Bytes> from_hex(std::string_view hex);

}  // namespace zevadev::platform
