/*
 * Computes BLAKE3 hashes, keyed hashes and derived keys of a chosen output length, taking the
 * input in pieces. Input fills a 1024-byte chunk made of 64-byte blocks; a finished chunk shrinks
 * to a chaining value, which goes onto a stack where subtrees of equal size are merged. The newest
 * block and the newest chunk are held back, since only finalize knows that they are the last, and
 * the last node needs other flags. The modes differ only in the key words and flag bits given to
 * the private constructor.
 */
#include "zevadev/platform/blake3.hpp"

#include <algorithm>
#include <cstring>

#include "zevadev/platform/assert.hpp"

namespace zevadev::platform {
namespace {

constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlockLen = 64;

constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;
constexpr std::uint32_t kKeyedHash = 1u << 4;
constexpr std::uint32_t kDeriveKeyContext = 1u << 5;
constexpr std::uint32_t kDeriveKeyMaterial = 1u << 6;

// Serves as the key words of the modes without a caller's key; its first four words also enter
// each compression, whatever the mode.
constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Word i of the next round's message is word kPermutation[i] of the current one, so word 0 comes
// from word 2.
constexpr std::array<std::uint8_t, 16> kPermutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                       1, 11, 12, 5,  9, 14, 15, 8};

using Words16 = std::array<std::uint32_t, 16>;
using Words8 = std::array<std::uint32_t, 8>;

// n must lie between 1 and 31, since a shift by 32 bits is undefined; the calls here use 16, 12, 8
// and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) noexcept {
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// Mixes two message words into four state words. The additions wrap modulo 2^32 by design, and
// each step reads the result of the one before, so the order is fixed.
inline void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) noexcept {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

// Mixes one block into a chaining value. The counter, block length and flags are part of the
// state, so equal blocks at different places in the tree give different results. The first eight
// result words are the chaining value; the other eight are used only for root output.
Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter,
                 std::uint32_t block_len, std::uint32_t flags) noexcept {
    Words16 s = {cv[0],
                 cv[1],
                 cv[2],
                 cv[3],
                 cv[4],
                 cv[5],
                 cv[6],
                 cv[7],
                 kIv[0],
                 kIv[1],
                 kIv[2],
                 kIv[3],
                 std::uint32_t(counter),
                 std::uint32_t(counter >> 32),
                 block_len,
                 flags};
    Words16 m = block;
    for (int round = 0; round < 7; ++round) {
        // The first four calls mix the columns of the 4x4 state, the next four its diagonals.
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        // The message is not read again after the seventh round, so the last permutation is left
        // out.
        if (round < 6) {
            Words16 permuted;
            for (std::size_t i = 0; i < 16; ++i) permuted[i] = m[kPermutation[i]];
            m = permuted;
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // This line must come first: it needs the upper half as the rounds left it, before the
        // next line mixes in cv.
        s[i] ^= s[i + 8];
        s[i + 8] ^= cv[i];
    }
    return s;
}

Words16 block_words(const std::uint8_t* bytes) noexcept {
    Words16 w;
    for (std::size_t i = 0; i < 16; ++i) w[i] = load_le32(bytes + 4 * i);
    return w;
}

Words8 first8(const Words16& w) noexcept {
    Words8 out;
    std::copy_n(w.begin(), 8, out.begin());
    return out;
}

Words8 key_words(Blake3Key key) noexcept {
    Words8 w;
    for (std::size_t i = 0; i < 8; ++i) w[i] = load_le32(key.data() + 4 * i);
    return w;
}

}  // namespace

// A node not yet compressed: compressing it gives either a chaining value or, with ROOT and an
// increasing counter, the output stream.
struct Blake3::Output {
    Words8 input_cv;
    Words16 block;
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;

    Words8 chaining_value() const noexcept {
        return first8(compress(input_cv, block, counter, block_len, flags));
    }

    // The block number takes the place of the stored counter, which is 0 for a root node anyway.
    // Each compression gives 64 bytes, so 100 bytes take two, the second cut to 36. A shorter
    // output is therefore a prefix of a longer one.
    void root_bytes(std::span<std::uint8_t> out) const noexcept {
        std::uint64_t output_block = 0;
        std::size_t done = 0;
        while (done < out.size()) {
            const Words16 words =
                compress(input_cv, block, output_block++, block_len, flags | kRoot);
            std::array<std::uint8_t, 64> bytes;
            for (std::size_t i = 0; i < 16; ++i) store_le32(bytes.data() + 4 * i, words[i]);
            const std::size_t take = std::min(bytes.size(), out.size() - done);
            std::memcpy(out.data() + done, bytes.data(), take);
            done += take;
        }
    }
};

Blake3::Blake3() noexcept : Blake3(kIv, 0) {}

Blake3::Blake3(const Words8& key, std::uint32_t flags) noexcept
    : key_(key), chunk_(start_chunk(key, 0, flags)), flags_(flags) {}

Blake3 Blake3::keyed(Blake3Key key) noexcept {
    return Blake3(key_words(key), kKeyedHash);
}

// Runs two hashes: the digest of the context string becomes the key under which the returned
// hasher takes the key material. Different contexts thus give unrelated keys from the same
// material.
Blake3 Blake3::derive_key(std::string_view context) noexcept {
    Blake3 context_hasher(kIv, kDeriveKeyContext);
    context_hasher.update(as_bytes(context));
    Blake3Digest context_key = context_hasher.finalize();
    Blake3 out(key_words(context_key), kDeriveKeyMaterial);
    secure_wipe(context_key.data(), context_key.size());
    return out;
}

// The key, the buffered input and the stacked chaining values may all come from secrets.
Blake3::~Blake3() {
    secure_wipe(key_.data(), sizeof key_);
    secure_wipe(&chunk_, sizeof chunk_);
    secure_wipe(stack_.data(), sizeof stack_);
}

Blake3::ChunkState Blake3::start_chunk(const Words8& key, std::uint64_t counter,
                                       std::uint32_t flags) noexcept {
    ChunkState chunk;
    // A chunk starts from the key words and not from the chunk before it; only the counter tells
    // it its position.
    chunk.cv = key;
    chunk.chunk_counter = counter;
    chunk.flags = flags;
    return chunk;
}

void Blake3::chunk_update(ChunkState& chunk, const std::uint8_t* data, std::size_t size) noexcept {
    while (size > 0) {
        // A full block is compressed only once more input arrives: the chunk's last block must
        // wait for the CHUNK_END flag.
        if (chunk.block_len == kBlockLen) {
            const std::uint32_t start = chunk.blocks_compressed == 0 ? kChunkStart : 0;
            chunk.cv = first8(compress(chunk.cv, block_words(chunk.block.data()),
                                       chunk.chunk_counter, kBlockLen, chunk.flags | start));
            ++chunk.blocks_compressed;
            chunk.block_len = 0;
            // Clears the old bytes because a short last block is hashed with zeros after its data,
            // while block_len gives the true length.
            chunk.block.fill(0);
        }
        const std::size_t take = std::min(kBlockLen - chunk.block_len, size);
        std::memcpy(chunk.block.data() + chunk.block_len, data, take);
        chunk.block_len = static_cast<std::uint8_t>(chunk.block_len + take);
        data += take;
        size -= take;
    }
}

Blake3::Output Blake3::chunk_output(const ChunkState& chunk) noexcept {
    // A chunk of at most 64 bytes has a single block, which carries both the start and the end
    // flag. Empty input takes this path too, as a zero block of length 0.
    const std::uint32_t start = chunk.blocks_compressed == 0 ? kChunkStart : 0;
    return Output{chunk.cv, block_words(chunk.block.data()), chunk.chunk_counter, chunk.block_len,
                  chunk.flags | start | kChunkEnd};
}

Blake3::Output Blake3::parent_output(const Words8& left, const Words8& right, const Words8& key,
                                     std::uint32_t flags) noexcept {
    // The two 8-word chaining values fill the block exactly. Parents start from the key words and
    // use counter 0, wherever they stand in the tree.
    Words16 block;
    std::copy(left.begin(), left.end(), block.begin());
    std::copy(right.begin(), right.end(), block.begin() + 8);
    return Output{key, block, 0, kBlockLen, flags | kParent};
}

// total_chunks counts the chunk being pushed and must not be 0. With 4 chunks (binary 100) the new
// value merges twice, first with chunk 3, then with the parent of chunks 1 and 2, leaving one
// entry. Afterwards the stack holds one entry per set bit of the count.
void Blake3::push_chunk_cv(Words8 cv, std::uint64_t total_chunks) noexcept {
    // Each trailing zero bit of the chunk count completes one subtree: merge it with the stack.
    while ((total_chunks & 1) == 0) {
        ZV_ASSERT(stack_len_ > 0, "BLAKE3 chaining value stack underflow");
        cv = parent_output(stack_[--stack_len_], cv, key_, flags_).chaining_value();
        total_chunks >>= 1;
    }
    ZV_ASSERT(stack_len_ < stack_.size(), "BLAKE3 chaining value stack overflow");
    stack_[stack_len_++] = cv;
}

void Blake3::update(ByteView data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t size = data.size();
    while (size > 0) {
        // A full chunk is closed only when more input follows. An input of exactly 1024 bytes thus
        // stays in chunk_, where finalize can still make it the root.
        if (chunk_.len() == kChunkLen) {
            const Words8 cv = chunk_output(chunk_).chaining_value();
            const std::uint64_t total = chunk_.chunk_counter + 1;
            push_chunk_cv(cv, total);
            chunk_ = start_chunk(key_, total, flags_);
        }
        const std::size_t take = std::min(kChunkLen - chunk_.len(), size);
        chunk_update(chunk_, p, take);
        p += take;
        size -= take;
    }
}

// Folds the open chunk into the stack from the top down, so the smallest subtrees join first; with
// an empty stack the chunk itself is the root. Works on copies and leaves the hasher unchanged, so
// more input may follow and finalize may be called again.
void Blake3::finalize(std::span<std::uint8_t> out) const noexcept {
    Output output = chunk_output(chunk_);
    for (std::size_t i = stack_len_; i > 0; --i)
        output = parent_output(stack_[i - 1], output.chaining_value(), key_, flags_);
    output.root_bytes(out);
}

Blake3Digest Blake3::finalize() const noexcept {
    Blake3Digest out;
    finalize(out);
    return out;
}

Blake3Digest blake3(ByteView data) noexcept {
    Blake3 h;
    h.update(data);
    return h.finalize();
}

void blake3(ByteView data, std::span<std::uint8_t> out) noexcept {
    Blake3 h;
    h.update(data);
    h.finalize(out);
}

Blake3Digest blake3_keyed(Blake3Key key, ByteView data) noexcept {
    Blake3 h = Blake3::keyed(key);
    h.update(data);
    return h.finalize();
}

void blake3_keyed(Blake3Key key, ByteView data, std::span<std::uint8_t> out) noexcept {
    Blake3 h = Blake3::keyed(key);
    h.update(data);
    h.finalize(out);
}

void blake3_derive_key(std::string_view context, ByteView material,
                       std::span<std::uint8_t> out) noexcept {
    Blake3 h = Blake3::derive_key(context);
    h.update(material);
    h.finalize(out);
}

}  // namespace zevadev::platform
