/*
 * Wraps OpenSSL for hashing, message authentication, key derivation, authenticated encryption,
 * signature checks and random bytes. HKDF is built on the HMAC function, and the one-shot AES-GCM
 * functions on the Aes256Gcm class, which keeps one keyed context per direction and takes a nonce
 * with each call. Functions returning std::expected report wrong key or nonce lengths and backend
 * failures as CryptoError, while mismatched buffer sizes and failing hash calls go to ZV_ASSERT.
 */
#include "zevadev/platform/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "zevadev/platform/assert.hpp"

namespace zevadev::platform {

std::string_view crypto_error_text(CryptoError error) noexcept {
    switch (error) {
        case CryptoError::InvalidKeyLength: return "invalid key or nonce length";
        case CryptoError::InvalidLength: return "invalid output length";
        case CryptoError::AuthenticationFailed: return "authentication failed";
        case CryptoError::RandomUnavailable: return "random bytes unavailable";
        case CryptoError::BackendFailure: return "cryptographic backend failure";
    }
    return "unknown cryptographic error";
}

// ---- SHA-256 ----

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    // Freeing a null context does nothing, so this also holds when the allocation failed.
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    ZV_ASSERT(state_->ctx != nullptr, "EVP_MD_CTX_new");
    ZV_ASSERT(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1, "SHA-256 init");
}
Sha256::~Sha256() = default;
// A moved-from hasher has no state left; it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
    // The hashing itself happens inside the ZV_ASSERT argument, so this relies on the macro
    // evaluating it in each build. The same goes for the other calls wrapped this way.
    ZV_ASSERT(EVP_DigestUpdate(state_->ctx, data.data(), data.size()) == 1, "SHA-256 update");
}

// Gives the digest of everything since the last start and begins a new message, so the same object
// can be used again at once.
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    ZV_ASSERT(EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1 && len == out.size(),
              "SHA-256 final");
    ZV_ASSERT(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1, "SHA-256 reset");
    return out;
}

Sha256Digest sha256(ByteView data) {
    Sha256Digest out{};
    unsigned int len = 0;
    ZV_ASSERT(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) == 1,
              "SHA-256");
    return out;
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
    Sha256Digest out{};
    unsigned int len = 0;
    // HMAC() treats a null key pointer as "no key"; pass a valid pointer for empty keys.
    static const std::uint8_t empty = 0;
    const std::uint8_t* key_ptr = key.empty() ? &empty : key.data();
    // HMAC() takes the key length as an int, so a larger size would be cut by the cast below.
    ZV_ASSERT(key.size() <= INT_MAX, "HMAC key size");
    ZV_ASSERT(HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), data.data(), data.size(),
                   out.data(), &len) != nullptr &&
                  len == out.size(),
              "HMAC-SHA-256");
    return out;
}

// ---- HKDF ----

Sha256Digest hkdf_sha256_extract(ByteView salt, ByteView ikm) {
    // RFC 5869: an absent salt is HashLen zero bytes, which HMAC pads identically.
    return hmac_sha256(salt, ikm);
}

// Builds the output from a chain of HMACs, each over the previous result, info and a counter byte.
// A length of 42 takes two rounds, 32 bytes from the first and 10 from the second.
std::expected<SecretBytes, CryptoError> hkdf_sha256_expand(ByteView prk, ByteView info,
                                                           std::size_t length) {
    // The counter is a single byte that starts at 1, so at most 255 blocks of 32 bytes, 8160 in
    // all, can be made before it would repeat.
    if (length == 0 || length > 255 * 32) return std::unexpected(CryptoError::InvalidLength);
    // The key must be at least one hash long, as the extract step produces it.
    if (prk.size() < 32) return std::unexpected(CryptoError::InvalidKeyLength);
    SecretBytes out(length);
    Bytes block;
    Sha256Digest previous{};
    std::size_t produced = 0;
    for (std::uint8_t counter = 1; produced < length; ++counter) {
        block.clear();
        // The first round has no previous block; feeding in the zeros of the initial value would
        // change the result.
        if (counter > 1) block.insert(block.end(), previous.begin(), previous.end());
        block.insert(block.end(), info.begin(), info.end());
        block.push_back(counter);
        previous = hmac_sha256(prk, block);
        const std::size_t take = std::min(previous.size(), length - produced);
        std::memcpy(out.data() + produced, previous.data(), take);
        produced += take;
    }
    // previous holds the last block of output and block, after a second round, the one before it;
    // both are key material.
    secure_wipe(previous.data(), previous.size());
    secure_wipe(block.data(), block.size());
    return out;
}

std::expected<SecretBytes, CryptoError> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                                    std::size_t length) {
    Sha256Digest prk = hkdf_sha256_extract(salt, ikm);
    auto out = hkdf_sha256_expand(prk, info, length);
    // The result is held in out first, so the key is wiped on failure as well.
    secure_wipe(prk.data(), prk.size());
    return out;
}

// ---- AES-256-GCM ----

struct Aes256Gcm::State {
    // Each context stays bound to its direction and key for the life of the object.
    EVP_CIPHER_CTX* enc = nullptr;
    EVP_CIPHER_CTX* dec = nullptr;
    ~State() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
};

Aes256Gcm::Aes256Gcm(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256Gcm::~Aes256Gcm() = default;
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&&) noexcept = default;

// An object exists only with both contexts keyed; on an early return the State destructor frees
// what was allocated.
std::expected<Aes256Gcm, CryptoError> Aes256Gcm::create(ByteView key) {
    if (key.size() != kAesKeySize) return std::unexpected(CryptoError::InvalidKeyLength);
    auto state = std::make_unique<State>();
    state->enc = EVP_CIPHER_CTX_new();
    state->dec = EVP_CIPHER_CTX_new();
    if (state->enc == nullptr || state->dec == nullptr)
        return std::unexpected(CryptoError::BackendFailure);
    // The key is scheduled once; each call then only sets its nonce.
    if (EVP_EncryptInit_ex(state->enc, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(state->dec, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    return Aes256Gcm(std::move(state));
}

// The caller must use a fresh nonce for each message under one key, since a repeat in GCM breaks
// both secrecy and authentication. The call works on the shared enc context, so two seals on one
// object must not run at the same time.
std::expected<void, CryptoError> Aes256Gcm::seal(ByteView nonce, ByteView aad, ByteView plaintext,
                                                 std::span<std::uint8_t> ciphertext,
                                                 std::span<std::uint8_t> tag) {
    if (nonce.size() != kGcmNonceSize) return std::unexpected(CryptoError::InvalidKeyLength);
    ZV_ASSERT(ciphertext.size() == plaintext.size() && tag.size() == kGcmTagSize,
              "GCM seal buffer sizes");
    ZV_ASSERT(plaintext.size() <= INT_MAX && aad.size() <= INT_MAX, "GCM input size");
    EVP_CIPHER_CTX* ctx = state_->enc;
    int len = 0;
    // Null for cipher and key keeps those set in create; only the nonce changes and the message
    // state starts over.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    // A null output pointer marks the input as additional data, which is authenticated but not
    // encrypted. It has to go in before the plaintext.
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx, ciphertext.data(), &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    // In GCM the final step adds no ciphertext, and the tag can be read only after it.
    if (EVP_EncryptFinal_ex(ctx, ciphertext.data() + plaintext.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                            tag.data()) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    return {};
}

// Decrypts into plaintext before the tag is checked, so the buffer must not be used until the call
// has succeeded. It shares the dec context between calls, so opens on one object must not overlap.
std::expected<void, CryptoError> Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertext,
                                                 ByteView tag, std::span<std::uint8_t> plaintext) {
    if (nonce.size() != kGcmNonceSize) return std::unexpected(CryptoError::InvalidKeyLength);
    // A tag of the wrong length can never match, so it counts as failed authentication and not as
    // a length error.
    if (tag.size() != kGcmTagSize) return std::unexpected(CryptoError::AuthenticationFailed);
    ZV_ASSERT(plaintext.size() == ciphertext.size(), "GCM open buffer sizes");
    ZV_ASSERT(ciphertext.size() <= INT_MAX && aad.size() <= INT_MAX, "GCM input size");
    EVP_CIPHER_CTX* ctx = state_->dec;
    int len = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    if (!ciphertext.empty() && EVP_DecryptUpdate(ctx, plaintext.data(), &len, ciphertext.data(),
                                                 static_cast<int>(ciphertext.size())) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    // The control call takes a pointer to non-const data, while tag is a read-only view.
    std::array<std::uint8_t, kGcmTagSize> tag_copy{};
    std::memcpy(tag_copy.data(), tag.data(), tag_copy.size());
    // The expected tag must be set before the final step, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                            tag_copy.data()) != 1)
        return std::unexpected(CryptoError::BackendFailure);
    if (EVP_DecryptFinal_ex(ctx, plaintext.data() + ciphertext.size(), &len) != 1) {
        // Unauthenticated plaintext must not reach the caller.
        secure_wipe(plaintext.data(), plaintext.size());
        return std::unexpected(CryptoError::AuthenticationFailed);
    }
    return {};
}

// The result is the ciphertext followed directly by the tag, the layout aes256gcm_open splits
// again. The nonce is not included and has to be kept by the caller.
std::expected<Bytes, CryptoError> aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad,
                                                 ByteView plaintext) {
    auto cipher = Aes256Gcm::create(key);
    if (!cipher) return std::unexpected(cipher.error());
    Bytes out(plaintext.size() + kGcmTagSize);
    std::span<std::uint8_t> body(out.data(), plaintext.size());
    std::span<std::uint8_t> tag(out.data() + plaintext.size(), kGcmTagSize);
    if (auto ok = cipher->seal(nonce, aad, plaintext, body, tag); !ok)
        return std::unexpected(ok.error());
    return out;
}

std::expected<Bytes, CryptoError> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad,
                                                 ByteView sealed) {
    // Without this check the subtraction below would wrap around. Input of exactly the tag size is
    // an empty message whose tag is still verified.
    if (sealed.size() < kGcmTagSize) return std::unexpected(CryptoError::AuthenticationFailed);
    auto cipher = Aes256Gcm::create(key);
    if (!cipher) return std::unexpected(cipher.error());
    const std::size_t body_size = sealed.size() - kGcmTagSize;
    Bytes out(body_size);
    if (auto ok = cipher->open(nonce, aad, sealed.first(body_size), sealed.subspan(body_size), out);
        !ok)
        return std::unexpected(ok.error());
    return out;
}

// ---- Ed25519 ----

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                                public_key.size());
    if (key == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named, and the message is verified in one call. A
    // null ctx stops the chain before it is used.
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// ---- randomness and comparison ----

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_priv_bytes takes an int count, so larger requests are split. If a later part fails,
        // the buffer is partly filled and must be discarded.
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_priv_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
            return std::unexpected(CryptoError::RandomUnavailable);
        done += chunk;
    }
    return {};
}

// The length is compared openly; for equal lengths the time taken does not show where the contents
// first differ.
bool constant_time_equal(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zevadev::platform
