#pragma once

// Cryptographic primitives over OpenSSL 3: SHA-256, HMAC-SHA-256, HKDF-SHA-256, AES-256-GCM,
// Ed25519 verification, OS randomness and constant-time comparison. OpenSSL stays out of this
// header so that the model and store layers can include it cheaply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::platform {

enum class CryptoError {
    InvalidKeyLength,      // a key or nonce of the wrong size
    InvalidLength,         // an output length the primitive cannot produce
    AuthenticationFailed,  // a GCM tag or signature that does not verify
    RandomUnavailable,     // the OS refused to provide random bytes
    BackendFailure,        // OpenSSL failed for a reason of its own
};

// A short English text for logs and error messages.
std::string_view crypto_error_text(CryptoError error) noexcept;

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(ByteView data);
    // Returns the digest; the hasher is reset afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Digest hmac_sha256(ByteView key, ByteView data);

// RFC 5869. Extract turns input keying material into a pseudorandom key; expand stretches a
// pseudorandom key to `length` bytes (at most 255 * 32).
Sha256Digest hkdf_sha256_extract(ByteView salt, ByteView ikm);
std::expected<SecretBytes, CryptoError> hkdf_sha256_expand(ByteView prk, ByteView info,
                                                           std::size_t length);
std::expected<SecretBytes, CryptoError> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                                    std::size_t length);

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// AES-256-GCM with a fixed key. Keeps one cipher context so that per-page use avoids setup
// costs; one instance must not be used from two threads at once.
class Aes256Gcm {
public:
    static std::expected<Aes256Gcm, CryptoError> create(ByteView key);
    ~Aes256Gcm();
    Aes256Gcm(Aes256Gcm&&) noexcept;
    Aes256Gcm& operator=(Aes256Gcm&&) noexcept;
    Aes256Gcm(const Aes256Gcm&) = delete;
    Aes256Gcm& operator=(const Aes256Gcm&) = delete;

    // Encrypts `plaintext` into `ciphertext` (same size; may be the same memory) and writes the
    // 16-byte tag. The nonce must be 12 bytes and never repeat under one key.
    std::expected<void, CryptoError> seal(ByteView nonce, ByteView aad, ByteView plaintext,
                                          std::span<std::uint8_t> ciphertext,
                                          std::span<std::uint8_t> tag);
    // Decrypts and checks the tag; on AuthenticationFailed the output holds no usable data.
    std::expected<void, CryptoError> open(ByteView nonce, ByteView aad, ByteView ciphertext,
                                          ByteView tag, std::span<std::uint8_t> plaintext);

private:
    struct State;
    explicit Aes256Gcm(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// One-shot forms: the sealed output is the ciphertext followed by the 16-byte tag.
std::expected<Bytes, CryptoError> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad,
                                                 ByteView plaintext);
std::expected<Bytes, CryptoError> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad,
                                                 ByteView sealed);

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under `public_key`
// (32 bytes). Malformed keys or signatures verify as false.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

// Fills `out` with bytes from the operating system's random source.
std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, CryptoError> random_array() {
    std::array<std::uint8_t, N> out{};
    if (auto ok = random_bytes(out); !ok) return std::unexpected(ok.error());
    return out;
}

// Compares in time that depends only on the lengths.
bool constant_time_equal(ByteView a, ByteView b) noexcept;

}  // namespace zevadev::platform
