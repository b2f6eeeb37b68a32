#include "zevadev/platform/crypto.hpp"

#include <gtest/gtest.h>

namespace zevadev::platform {
namespace {


TEST(Crypto, Sha256KnownAnswers) {
    struct Case { std::string_view input, digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(sha256(as_bytes(c.input))), c.digest) << c.input;
        Sha256 h;
        for (char ch : c.input) h.update(as_bytes(std::string_view(&ch, 1)));
        EXPECT_EQ(to_hex(h.finish()), c.digest) << c.input;
    }
}

}  // namespace
}  // namespace zevadev::platform
