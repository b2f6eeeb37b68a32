/*
 * Compares the BLAKE3 code with the b3sum command-line tool in its plain, keyed and key-derivation
 * modes, over many input and output sizes. The oracle test writes each input to a temporary
 * directory, runs the tool on it and compares hex text. The remaining tests need no tool: they
 * check that piecewise hashing, output of different lengths and the empty input agree with what is
 * expected.
 */
#include "zevadev/platform/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

// The period of 251 shares no factor with the 64-byte block or the 1024-byte chunk, so
// neighbouring blocks and chunks differ and a mix-up of their order shows in the hash.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return out;
}

void write_file(const std::filesystem::path& path, ByteView bytes) {
    // The stream is closed when the function returns, so the bytes have reached the file before
    // b3sum opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs b3sum and returns its hex output (first word of the first line).
std::string run_b3sum(const std::string& arguments) {
    std::string command = "b3sum --no-names " + arguments;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // An empty result never equals a real hash, so a pipe that cannot be opened shows up as a
    // failed comparison.
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class Blake3Oracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum missing";
    }
    testing::TempDir dir_;
};

// Mostly whole numbers of 1024-byte chunks and one byte more, where a new chunk begins and the
// shape of the hash tree changes.
constexpr std::size_t kSizes[] = {0,    1,    1023, 1024, 1025, 2048,  2049,  3072,
                                  3073, 4096, 4097, 5120, 5121, 6144,  6145,  7168,
                                  7169, 8192, 8193, 16384, 31744, 102400, 1 << 20};
// Lengths around the 32-byte default and the 64-byte output block; 131 runs into a third block.
constexpr std::size_t kLengths[] = {32, 1, 31, 64, 65, 131};

TEST_F(Blake3Oracle, MatchesB3sumForEveryMode) {
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(0xa0 + i);
    const auto key_path = dir_.path() / "key";
    write_file(key_path, key);
    // Placed between single quotes in a shell command below, so it must not contain one itself.
    const std::string context = "zevadev test 2026-12-19 content ids";

    for (std::size_t size : kSizes) {
        const Bytes input = pattern(size);
        const auto path = dir_.path() / ("in" + std::to_string(size));
        write_file(path, input);
        for (std::size_t length : kLengths) {
            // The large inputs only at the default and one long length, to keep the run short.
            if (size >= 102400 && length != 32 && length != 131) continue;
            const std::string len = " --length " + std::to_string(length) + " ";
            Bytes out(length);

            blake3(input, out);
            EXPECT_EQ(to_hex(out), run_b3sum(len + path.string())) << "hash size " << size
                                                                     << " length " << length;
            blake3_keyed(key, input, out);
            // In keyed mode b3sum reads the 32 raw key bytes from standard input, so the data has
            // to be passed as a file name.
            EXPECT_EQ(to_hex(out), run_b3sum("--keyed" + len + path.string() + " < " +
                                             key_path.string()))
                << "keyed size " << size << " length " << length;
            blake3_derive_key(context, input, out);
            EXPECT_EQ(to_hex(out),
                      run_b3sum("--derive-key '" + context + "'" + len + path.string()))
                << "derive-key size " << size << " length " << length;
        }
    }
}

TEST(Blake3, IncrementalEqualsOneShot) {
    // 20000 bytes are 19 full chunks and 544 bytes, so the last chunk is partial.
    const Bytes input = pattern(20000);
    const Blake3Digest expected = blake3(input);
    // Piece sizes that fall on, before and after block and chunk edges.
    const std::size_t pieces[] = {1, 63, 64, 65, 1023, 1024, 1025, 4096, 7};
    for (std::size_t piece : pieces) {
        Blake3 h;
        for (std::size_t at = 0; at < input.size(); at += piece)
            h.update(ByteView(input).subspan(at, std::min(piece, input.size() - at)));
        EXPECT_EQ(h.finalize(), expected) << "piece " << piece;
    }
    // finalize does not consume the state: more input may follow.
    Blake3 h;
    // 5000 bytes end 904 bytes into the fifth chunk, in the middle of a block, so finalize is
    // called with both a chunk and a block unfinished.
    h.update(ByteView(input).first(5000));
    (void)h.finalize();
    h.update(ByteView(input).subspan(5000));
    EXPECT_EQ(h.finalize(), expected);
}

TEST(Blake3, LongerOutputExtendsShorter) {
    const Bytes input = pattern(3000);
    Bytes longer(200), shorter(33);
    blake3(input, longer);
    blake3(input, shorter);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
    std::array<std::uint8_t, 0> empty{};
    blake3(input, empty);  // zero-length output is allowed
    // A fixed digest for the empty input gives one absolute check even where b3sum is missing and
    // the oracle test is skipped.
    EXPECT_EQ(to_hex(blake3({})),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace zevadev::platform
