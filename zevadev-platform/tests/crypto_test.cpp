/*
 * Checks the hash, MAC, key derivation, authenticated encryption, signature and random functions,
 * mostly against published answers written as hex. Small helpers turn hex, repeated bytes and
 * counting bytes into inputs, and each table row runs through both the one-shot call and, where
 * there is one, the step-by-step form, which must agree. The refusal tests start from a valid
 * input and change one thing at a time, so a wrong result points to a single cause. The last tests
 * cover comparison and the lifetime of secret buffers.
 */
#include "zevadev/platform/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zevadev::platform {
namespace {

// Malformed hex fails the test and names the text, then yields an empty buffer so that the
// remaining rows still run.
Bytes hex(std::string_view text) {
    auto bytes = from_hex(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

// Parentheses select the constructor that takes a count and a value: repeat(0x0b, 20) is twenty
// bytes of 0x0b. Braces would list elements instead.
Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    // The cast keeps the low eight bits, so a run past 0xff would start again at zero. The longest
    // run here that gets near it, counting(0xb0, 80), ends exactly on 0xff.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

TEST(Crypto, Sha256KnownAnswers) {
    struct Case { std::string_view input, digest; };
    // The 56-byte message matters for padding: with the marker byte and the 8-byte length it needs
    // 65 bytes, one more than a block holds, so the hasher has to pad into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(sha256(as_bytes(c.input))), c.digest) << c.input;
        Sha256 h;
        // Feeding single bytes exercises the partly filled block. The view points at the loop
        // variable, so update must have taken the byte before it returns. For the empty message
        // the loop does not run and finish() is called with no update at all.
        for (char ch : c.input) h.update(as_bytes(std::string_view(&ch, 1)));
        EXPECT_EQ(to_hex(h.finish()), c.digest) << c.input;
        // finish() resets, so the same hasher serves the next message.
        h.update(as_bytes(c.input));
        EXPECT_EQ(to_hex(h.finish()), c.digest) << c.input;
    }
}

TEST(Crypto, HmacSha256Rfc4231) {
    struct Case { const char* name; Bytes key, data; std::string_view mac; };
    const std::string long_data =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    // Copies the characters without a terminating zero, which would change the MAC.
    auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {"1", repeat(0x0b, 20), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeat(0xaa, 20), repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", counting(0x01, 25), repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Case 5 is published truncated to 128 bits.
        {"5", repeat(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {"6", repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeat(0xaa, 131), text(long_data),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        const std::string mac = to_hex(hmac_sha256(c.key, c.data));
        // Only as many digits as the table holds are compared: 32 for case 5 and all 64 for the
        // others. Cases 6 and 7 use a 131-byte key, longer than the 64-byte block, which HMAC
        // hashes before use.
        EXPECT_EQ(mac.substr(0, c.mac.size()), c.mac) << "RFC 4231 case " << c.name;
    }
    // An empty key is a valid key (all zero padding), not "no key".
    EXPECT_EQ(to_hex(hmac_sha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, HkdfSha256Rfc5869) {
    struct Case {
        const char* name;
        Bytes ikm, salt, info;
        std::size_t length;
        std::string_view prk, okm;
    };
    // The lengths are not multiples of the 32-byte hash: 42 bytes take one full block and 10 bytes
    // of a second, 82 take two full blocks and 18 bytes of a third. Case 3 passes an empty salt
    // and empty info, which are valid inputs.
    const Case cases[] = {
        {"1", repeat(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"2", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"3", repeat(0x0b, 22), {}, {}, 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // The salt comes before the key material in both extract and the combined call. Swapping
        // the two still compiles, and only the expected values would show it.
        const auto prk = hkdf_sha256_extract(c.salt, c.ikm);
        EXPECT_EQ(to_hex(prk), c.prk) << "RFC 5869 case " << c.name;
        auto okm = hkdf_sha256_expand(prk, c.info, c.length);
        ASSERT_TRUE(okm.has_value()) << c.name;
        EXPECT_EQ(to_hex(okm->view()), c.okm) << "RFC 5869 case " << c.name;
        // The combined call must give the same bytes as extract followed by expand.
        auto whole = hkdf_sha256(c.salt, c.ikm, c.info, c.length);
        ASSERT_TRUE(whole.has_value()) << c.name;
        EXPECT_EQ(to_hex(whole->view()), c.okm) << "RFC 5869 case " << c.name;
    }
}

TEST(Crypto, HkdfRefusesBadLengths) {
    const auto prk = hkdf_sha256_extract({}, repeat(0x0b, 22));
    struct Case { const char* name; std::size_t prk_size, length; CryptoError error; };
    // HKDF numbers its blocks with a single byte, so the output ends at 255 blocks of 32 bytes, or
    // 8160. The second row asks for 8161. The third cuts the key to 31 bytes, one less than a
    // SHA-256 result.
    const Case cases[] = {
        {"zero output", 32, 0, CryptoError::InvalidLength},
        {"beyond 255 blocks", 32, 255 * 32 + 1, CryptoError::InvalidLength},
        {"short pseudorandom key", 31, 32, CryptoError::InvalidKeyLength},
    };
    for (const auto& c : cases) {
        auto out = hkdf_sha256_expand(ByteView(prk).first(c.prk_size), {}, c.length);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }
    // Exactly 8160 bytes must still work, which pins the limit from the other side.
    auto longest = hkdf_sha256_expand(prk, {}, 255 * 32);
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), 255u * 32);
}

// The AES-256 cases of the GCM submission's test vectors (cases 13 to 16).
struct GcmCase {
    // The fields are hex. Ciphertext and tag are kept apart here, while the one-shot seal returns
    // them joined, ciphertext first.
    const char* name;
    std::string_view key, nonce, aad, plaintext, ciphertext, tag;
};
constexpr std::string_view kGcmKey15 =
    "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr std::string_view kGcmPlain15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
constexpr std::string_view kGcmCipher15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
// Case 16 keeps the first 120 digits, 60 bytes, of case 15, so its last block holds only 12 of 16
// bytes. GCM encrypts with a key stream, so a shorter plaintext gives a prefix of the same
// ciphertext; the tag differs because the length and the associated data enter it.
const GcmCase kGcmCases[] = {
    {"13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", kGcmKey15, "cafebabefacedbaddecaf888", "", kGcmPlain15, kGcmCipher15,
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", kGcmKey15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     kGcmPlain15.substr(0, 120), kGcmCipher15.substr(0, 120),
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Crypto, AesGcmKnownAnswers) {
    for (const auto& c : kGcmCases) {
        const Bytes key = hex(c.key), nonce = hex(c.nonce), aad = hex(c.aad);
        const Bytes plain = hex(c.plaintext);
        auto sealed = aes256gcm_seal(key, nonce, aad, plain);
        ASSERT_TRUE(sealed.has_value()) << c.name;
        EXPECT_EQ(to_hex(*sealed), std::string(c.ciphertext) + std::string(c.tag)) << c.name;
        auto opened = aes256gcm_open(key, nonce, aad, *sealed);
        ASSERT_TRUE(opened.has_value()) << c.name;
        EXPECT_EQ(*opened, plain) << c.name;

        // The reusable context in place: ciphertext written over the plaintext buffer.
        auto cipher = Aes256Gcm::create(key);
        ASSERT_TRUE(cipher.has_value());
        Bytes buffer = plain;
        std::array<std::uint8_t, kGcmTagSize> tag{};
        // The second round shows that one context carries nothing over from an earlier call.
        // Repeating a nonce is right only because the answer is fixed in advance; under a real key
        // a GCM nonce must not be used twice.
        for (int round = 0; round < 2; ++round) {
            buffer = plain;
            ASSERT_TRUE(cipher->seal(nonce, aad, buffer, buffer, tag).has_value());
            EXPECT_EQ(to_hex(buffer), c.ciphertext) << c.name << " round " << round;
            EXPECT_EQ(to_hex(tag), c.tag) << c.name << " round " << round;
            // Input and output are again the same buffer, this time turning ciphertext back into
            // plaintext.
            ASSERT_TRUE(cipher->open(nonce, aad, buffer, tag, buffer).has_value());
            EXPECT_EQ(buffer, plain) << c.name;
        }
    }
}

TEST(Crypto, AesGcmRefusesTampering) {
    // Case 16 is the one with associated data, so every input of the seal can be altered. Sealed
    // it is 76 bytes: 60 of ciphertext and 16 of tag.
    const GcmCase& base = kGcmCases[3];
    const Bytes key = hex(base.key), nonce = hex(base.nonce), aad = hex(base.aad);
    const Bytes sealed = *aes256gcm_seal(key, nonce, aad, hex(base.plaintext));
    struct Case { const char* name; std::size_t sealed_bit, aad_bit, nonce_bit; std::size_t cut; };
    // Marks an input that stays as it is; zero cannot do that, because bit 0 is a real target.
    const std::size_t none = SIZE_MAX;
    // Bits count from the lowest bit of byte 0. The last ciphertext bit is 60 * 8 - 1 = 479, which
    // is byte 59, bit 7. Cutting one byte shifts where the tag is taken from, and cutting 71
    // leaves 5 bytes, less than a tag. Both must report a failed authentication, not a length
    // error.
    const Case cases[] = {
        {"ciphertext bit", 3, none, none, 0},
        {"last ciphertext bit", (sealed.size() - kGcmTagSize) * 8 - 1, none, none, 0},
        {"tag bit", (sealed.size() - 1) * 8 + 7, none, none, 0},
        {"associated data bit", none, 0, none, 0},
        {"nonce bit", none, none, 95, 0},
        {"truncated tag", none, none, none, 1},
        {"only part of a tag", none, none, none, sealed.size() - 5},
    };
    for (const auto& c : cases) {
        Bytes s = sealed, a = aad, n = nonce;
        if (c.sealed_bit != none) s[c.sealed_bit / 8] ^= std::uint8_t(1u << (c.sealed_bit % 8));
        if (c.aad_bit != none) a[c.aad_bit / 8] ^= std::uint8_t(1u << (c.aad_bit % 8));
        if (c.nonce_bit != none) n[c.nonce_bit / 8] ^= std::uint8_t(1u << (c.nonce_bit % 8));
        s.resize(s.size() - c.cut);
        auto opened = aes256gcm_open(key, n, a, s);
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error(), CryptoError::AuthenticationFailed) << c.name;
    }

    // A failed open leaves no plaintext behind in the caller's buffer.
    auto cipher = Aes256Gcm::create(key);
    const std::size_t body = sealed.size() - kGcmTagSize;
    Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
    tag[0] ^= 1;
    // The fill value is not zero, so the check below passes only if the failed open itself cleared
    // the buffer.
    Bytes out(body, 0x55);
    ASSERT_FALSE(cipher->open(nonce, aad, ByteView(sealed).first(body), tag, out).has_value());
    EXPECT_EQ(out, Bytes(body, 0));
}

// A nonce of the wrong size is reported with the same error as a key of the wrong size. The last
// call passes 16 bytes, enough for a tag with no ciphertext, so the nonce is the only thing wrong
// with it.
TEST(Crypto, AesGcmRefusesBadKeyAndNonceSizes) {
    EXPECT_EQ(Aes256Gcm::create(Bytes(16)).error(), CryptoError::InvalidKeyLength);
    EXPECT_EQ(aes256gcm_seal(Bytes(31), Bytes(12), {}, {}).error(), CryptoError::InvalidKeyLength);
    EXPECT_EQ(aes256gcm_seal(Bytes(32), Bytes(16), {}, {}).error(), CryptoError::InvalidKeyLength);
    EXPECT_EQ(aes256gcm_open(Bytes(32), Bytes(8), {}, Bytes(16)).error(),
              CryptoError::InvalidKeyLength);
}

TEST(Crypto, Ed25519Rfc8032) {
    struct Case { const char* name; std::string_view key, message, signature; };
    const Case cases[] = {
        {"1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
         "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
         "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
         "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.key), message = hex(c.message), sig = hex(c.signature);
        EXPECT_TRUE(ed25519_verify(key, message, sig)) << "RFC 8032 test " << c.name;

        // Each check below changes one of signature, key and message and leaves the other two
        // valid. Appending a byte also works for test 1, whose message is empty and has no bit to
        // flip.
        Bytes bad_sig = sig;
        bad_sig[10] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(key, message, bad_sig)) << c.name << " flipped signature bit";
        Bytes bad_key = key;
        bad_key[0] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(bad_key, message, sig)) << c.name << " flipped key bit";
        Bytes bad_message = message;
        bad_message.push_back(0);
        EXPECT_FALSE(ed25519_verify(key, bad_message, sig)) << c.name << " longer message";
        // A key of 31 bytes or a signature of 63 is answered with false, like any other mismatch.
        EXPECT_FALSE(ed25519_verify(ByteView(key).first(31), message, sig)) << c.name;
        EXPECT_FALSE(ed25519_verify(key, message, ByteView(sig).first(63))) << c.name;
    }
}

TEST(Crypto, RandomBytes) {
    // Zero length is fine; larger requests fill every byte (a run of 64 zero bytes from a real
    // random source would be a fault, not bad luck).
    std::array<std::uint8_t, 0> none{};
    EXPECT_TRUE(random_bytes(none).has_value());
    // Eight blocks that all differ rule out a source that returns the same bytes on every call.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto block = random_array<64>();
        ASSERT_TRUE(block.has_value());
        EXPECT_NE(*block, (std::array<std::uint8_t, 64>{}));
        seen.insert(to_hex(*block));
    }
    EXPECT_EQ(seen.size(), 8u);
    // The buffer starts as zeros, so a one-mebibyte request that was only partly filled would show
    // as a zero tail.
    Bytes big(1 << 20, 0);
    ASSERT_TRUE(random_bytes(big).has_value());
    const ByteView tail = ByteView(big).last(64);
    EXPECT_NE(Bytes(tail.begin(), tail.end()), Bytes(64, 0)) << "the tail of a large request";
}

TEST(Crypto, ConstantTimeEqual) {
    struct Case { const char* name; std::string_view a, b; bool equal; };
    const Case cases[] = {
        {"both empty", "", "", true},
        {"same", "secret-token", "secret-token", true},
        {"last byte differs", "secret-token", "secret-tokeN", false},
        {"first byte differs", "secret-token", "Secret-token", false},
        {"prefix", "secret", "secret-token", false},
        {"empty against text", "", "x", false},
    };
    for (const auto& c : cases) {
        // Both argument orders are tried, so the prefix row covers a shorter first operand and a
        // shorter second one.
        EXPECT_EQ(constant_time_equal(as_bytes(c.a), as_bytes(c.b)), c.equal) << c.name;
        EXPECT_EQ(constant_time_equal(as_bytes(c.b), as_bytes(c.a)), c.equal) << c.name;
    }
}

TEST(Crypto, SecretBytesWipesOnMoveAndRelease) {
    // The source bytes are a temporary that is gone after this statement, so the buffer has to
    // hold its own copy.
    SecretBytes a(ByteView(Bytes{1, 2, 3}));
    SecretBytes b = std::move(a);
    // Reading the moved-from object is intended: it must be empty, not merely valid.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 3u);
    // The clone is taken before the wipe and must keep its three bytes afterwards, which shows
    // that the two share no storage.
    SecretBytes c = b.clone();
    b.wipe();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(Bytes(c.view().begin(), c.view().end()), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace zevadev::platform
