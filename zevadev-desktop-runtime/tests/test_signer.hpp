/*
 * Signs test data with OpenSSL so that tests can go through real signature checks: the constructor
 * makes the key, and the two methods give the public key and signatures as base64 text, the form
 * in which the tests hand them to the update code.
 */
#pragma once

// A throw-away Ed25519 key pair made at test time, for signing update manifests.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/base64.hpp"

namespace zevadev::desktop_runtime::testing {

class TestSigner {
public:
    TestSigner() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
            throw std::runtime_error("ed25519 keygen");
        }
        EVP_PKEY_CTX_free(ctx);
        key_.reset(key);
    }

    std::string public_key_base64() const {
        // A raw Ed25519 public key is 32 bytes; a signature is 64.
        std::vector<std::uint8_t> raw(32);
        std::size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &len);
        return platform::base64_encode(raw);
    }

    std::string sign_base64(std::string_view message) const {
        std::vector<std::uint8_t> sig(64);
        std::size_t len = sig.size();
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so the digest type must be null, and the message has to go
        // through EVP_DigestSign in one call instead of in pieces.
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(md, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(md);
        return platform::base64_encode(sig);
    }

private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace zevadev::desktop_runtime::testing
