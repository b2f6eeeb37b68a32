#pragma once

// BLAKE3: plain hash, keyed hash and key derivation, with outputs of any length and an
// incremental hasher. Portable code without SIMD, for content ids and keyed fingerprints.
//
// Design: input is cut into 1024-byte chunks of 64-byte blocks. Each chunk compresses to a
// chaining value; chaining values merge pairwise into parent nodes. The stack holds one
// chaining value per set bit of the number of completed chunks, so it never exceeds 54 entries
// (2^54 chunks is beyond the 64-bit byte counter). The last chunk stays open until finalize,
// because only the root node is compressed with the ROOT flag, and it is not known to be last
// until then. finalize leaves the hasher untouched, so more input may follow.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::platform {

inline constexpr std::size_t kBlake3KeySize = 32;
inline constexpr std::size_t kBlake3OutSize = 32;
using Blake3Digest = std::array<std::uint8_t, kBlake3OutSize>;
using Blake3Key = std::span<const std::uint8_t, kBlake3KeySize>;

class Blake3 {
public:
    // The plain hash.
    Blake3() noexcept;
    // The keyed hash (a MAC) under a 32-byte key.
    static Blake3 keyed(Blake3Key key) noexcept;
    // Key derivation: hash the key material into a hasher made for one fixed, hard-coded,
    // application-wide context string.
    static Blake3 derive_key(std::string_view context) noexcept;

    Blake3(const Blake3&) noexcept = default;
    Blake3& operator=(const Blake3&) noexcept = default;
    // Wipes the key words and buffered input.
    ~Blake3();

    void update(ByteView data) noexcept;
    // Writes out.size() bytes of output (any length, including 0). The state is unchanged.
    void finalize(std::span<std::uint8_t> out) const noexcept;
    Blake3Digest finalize() const noexcept;

private:
    struct Output;
    struct ChunkState {
        std::array<std::uint32_t, 8> cv{};
        std::uint64_t chunk_counter = 0;
        std::array<std::uint8_t, 64> block{};
        std::uint8_t block_len = 0;
        std::uint8_t blocks_compressed = 0;
        std::uint32_t flags = 0;
        std::size_t len() const noexcept { return 64u * blocks_compressed + block_len; }
    };

    Blake3(const std::array<std::uint32_t, 8>& key, std::uint32_t flags) noexcept;
    static ChunkState start_chunk(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                  std::uint32_t flags) noexcept;
    static void chunk_update(ChunkState& chunk, const std::uint8_t* data,
                             std::size_t size) noexcept;
    static Output chunk_output(const ChunkState& chunk) noexcept;
    static Output parent_output(const std::array<std::uint32_t, 8>& left,
                                const std::array<std::uint32_t, 8>& right,
                                const std::array<std::uint32_t, 8>& key,
                                std::uint32_t flags) noexcept;
    void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks) noexcept;

    std::array<std::uint32_t, 8> key_{};
    ChunkState chunk_{};
    std::array<std::array<std::uint32_t, 8>, 54> stack_{};
    std::uint8_t stack_len_ = 0;
    std::uint32_t flags_ = 0;
};

Blake3Digest blake3(ByteView data) noexcept;
void blake3(ByteView data, std::span<std::uint8_t> out) noexcept;
Blake3Digest blake3_keyed(Blake3Key key, ByteView data) noexcept;
void blake3_keyed(Blake3Key key, ByteView data, std::span<std::uint8_t> out) noexcept;
// Derives out.size() bytes from `material` for the fixed `context` string.
void blake3_derive_key(std::string_view context, ByteView material,
                       std::span<std::uint8_t> out) noexcept;

}  // namespace zevadev::platform
