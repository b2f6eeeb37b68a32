// Decoding against iconv: each sample is encoded by iconv at test time and must decode back to
// the same UTF-8; malformed input must fail, never be replaced.

#include "zevadev/platform/text_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

// Converts UTF-8 text by running iconv on a temporary file and collecting its standard output. An
// empty string stands for failure, so callers can use it only with samples that are not empty.
std::string iconv_encode(const std::string& utf8, const std::string& to) {
    testing::TempDir dir;
    const auto in = dir.path() / "in.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before iconv opens it.
    std::ofstream(in, std::ios::binary) << utf8;
    const std::string command = "iconv -f UTF-8 -t '" + to + "' '" + in.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    // The byte count from fread is needed because UTF-16 output contains zero bytes; treating the
    // buffer as a C string would cut it at the first one.
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // iconv exits with a non-zero status when it cannot convert a character or does not know the
    // encoding, and any partial output is then dropped.
    if (pclose(pipe) != 0) return {};
    return out;
}

// Pairs two names for one encoding: the label given to and expected back from the decoder, and the
// name passed to the iconv command. The sample is the UTF-8 text that both directions must agree
// on.
struct EncodingCase {
    const char* whatwg;
    const char* iconv;
    std::string sample;
};

// Long enough for the detector to settle; realistic CSV content in each script.
const std::vector<EncodingCase>& encoding_cases() {
    // Built on first use and shared by the tests that loop over it. Some literals are split
    // because a hex escape takes in every hex digit that follows: without the break, "\xAC" "12"
    // would be read as the single escape \xAC12. The UTF-16 samples include U+1F600, which needs a
    // surrogate pair.
    static const std::vector<EncodingCase> cases = {
        {"windows-1252", "WINDOWS-1252",
         "name,city,note\nJos\xC3\xA9 Mu\xC3\xB1oz,M\xC3\xA1laga,\xE2\x82\xAC" "12 caf\xC3\xA9\n"
         "Fran\xC3\xA7oise L\xC3\xA9ger,Besan\xC3\xA7on,\xC2\xAB tr\xC3\xA8s bien \xC2\xBB\n"
         "J\xC3\xBCrgen M\xC3\xBCller,M\xC3\xBCnchen,Stra\xC3\x9F" "e gr\xC3\xB6\xC3\x9F" "er\n"},
        {"windows-1251", "WINDOWS-1251",
         "\xD0\xB8\xD0\xBC\xD1\x8F,\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4\n"
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2,"
         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\n"
         "\xD0\x9E\xD0\xBB\xD1\x8C\xD0\xB3\xD0\xB0 \xD0\xA1\xD0\xBC\xD0\xB8\xD1\x80\xD0\xBD"
         "\xD0\xBE\xD0\xB2\xD0\xB0,\xD0\xA1\xD0\xB0\xD0\xBD\xD0\xBA\xD1\x82-\xD0\x9F\xD0\xB5"
         "\xD1\x82\xD0\xB5\xD1\x80\xD0\xB1\xD1\x83\xD1\x80\xD0\xB3\n"},
        {"shift_jis", "SHIFT_JIS",
         "\xE5\x90\x8D\xE5\x89\x8D,\xE9\x83\xBD\xE5\xB8\x82\n"
         "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E,\xE6\x9D\xB1\xE4\xBA\xAC\n"
         "\xE9\x88\xB4\xE6\x9C\xA8\xE8\x8A\xB1\xE5\xAD\x90,\xE5\xA4\xA7\xE9\x98\xAA\n"},
        {"euc-kr", "EUC-KR",
         "\xEC\x9D\xB4\xEB\xA6\x84,\xEB\x8F\x84\xEC\x8B\x9C\n"
         "\xEA\xB9\x80\xEC\xB2\xA0\xEC\x88\x98,\xEC\x84\x9C\xEC\x9A\xB8\n"},
        {"gbk", "GBK", "\xE5\xA7\x93\xE5\x90\x8D,\xE5\x9F\x8E\xE5\xB8\x82\n\xE5\xBC\xA0\xE4\xB8\x89,"
                       "\xE5\x8C\x97\xE4\xBA\xAC\n"},
        {"iso-8859-2", "ISO-8859-2", "m\xC4\x9Bsto,\xC5\xBE\xC3\xA1k\n\xC5\x98\xC3\xAD\xC4\x8D" "any,"
                                     "\xC5\xA0t\xC4\x9Bp\xC3\xA1n\n"},
        {"koi8-r", "KOI8-R", "\xD0\xB8\xD0\xBC\xD1\x8F\n\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\n"},
        {"utf-16le", "UTF-16LE", "a,b\n\xF0\x9F\x98\x80,\xC3\xA9\n"},
        {"utf-16be", "UTF-16BE", "a,b\n\xF0\x9F\x98\x80,\xC3\xA9\n"},
    };
    return cases;
}

TEST(TextDecode, DecodesWhatIconvEncodes) {
    for (const auto& c : encoding_cases()) {
        const std::string encoded = iconv_encode(c.sample, c.iconv);
        // Stops here if iconv failed, so that a problem with the tool is not mistaken for a
        // decoding error.
        ASSERT_FALSE(encoded.empty()) << c.iconv;
        const auto decoded = decode_csv_bytes(as_bytes(encoded), c.whatwg);
        ASSERT_TRUE(decoded.has_value()) << c.whatwg;
        EXPECT_EQ(decoded->text, c.sample) << c.whatwg;
        // The label comes back in the same spelling as it was passed in.
        EXPECT_EQ(decoded->label, c.whatwg);
    }
}

TEST(TextDecode, DetectorFindsLongerSamples) {
    // Detection is statistical: only the cases with enough text for a firm answer.
    const std::vector<std::string> detectable = {"windows-1252", "windows-1251", "shift_jis"};
    for (const auto& c : encoding_cases()) {
        if (std::find(detectable.begin(), detectable.end(), c.whatwg) == detectable.end())
            continue;
        std::string sample;
        // Twenty copies give the detector more non-ASCII text to judge by than one short sample.
        for (int i = 0; i < 20; ++i) sample += c.sample;
        // ASCII lines in between cast no vote and must not sway the answer.
        sample = std::string(5000, 'a') + "\n" + sample;
        // Encoding happens after the 5000 ASCII letters are put in front, so a detector that
        // looked only at the first 4096 bytes, say, would see no evidence at all.
        const std::string encoded = iconv_encode(sample, c.iconv);
        EXPECT_EQ(detect_text_encoding(as_bytes(encoded)), c.whatwg);
    }
    // Pure ASCII reads the same in many encodings, so the detector gives no answer instead of a
    // guess, and callers must handle that.
    EXPECT_EQ(detect_text_encoding(as_bytes("only,ascii\n1,2\n")), std::nullopt);
}

// The encoding argument often contradicts the mark on purpose: the first case passes windows-1252
// but must be decoded and labelled as utf-8. Text without a value means that the decode has to
// fail.
TEST(TextDecode, ByteOrderMarkDecidesAndIsDropped) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;
        std::optional<std::string> text;
        const char* label;
    };
    // The UTF-16 inputs give their length, 6, because they contain zero bytes that would end a C
    // string. FF FE 61 00 2C 00 is the mark, then "a" and a comma. In the invalid case C3 opens a
    // two-byte sequence, but "(" cannot continue it, and the mark does not excuse that.
    const std::vector<Case> cases = {
        {"utf-8 mark", "\xEF\xBB\xBF" "a,\xC3\xA9", "windows-1252", "a,\xC3\xA9", "utf-8"},
        {"utf-16le mark", std::string("\xFF\xFE" "a\0,\0", 6), "windows-1252", "a,", "utf-16le"},
        {"utf-16be mark", std::string("\xFE\xFF\0a\0,", 6), "utf-8", "a,", "utf-16be"},
        {"utf-8 mark then invalid", "\xEF\xBB\xBF\xC3(", "utf-8", std::nullopt, ""},
        {"only a mark", "\xEF\xBB\xBF", "utf-8", "", "utf-8"},
    };
    for (const auto& c : cases) {
        const auto got = decode_csv_bytes(as_bytes(c.bytes), c.encoding);
        // Fatal on a mismatch, so after this line a missing result is an expected one and the loop
        // can move on.
        ASSERT_EQ(got.has_value(), c.text.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->text, *c.text) << c.name;
        EXPECT_EQ(got->label, c.label) << c.name;
    }
}

TEST(TextDecode, MalformedBytesFailTheWholeDecode) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;
    };
    // C0 AF is an overlong form of "/", whose value 2F must be written as one byte. 3D D8 is D83D
    // in little-endian order, a high surrogate that needs a low one after it, not "a". In the
    // Shift_JIS case 93 FA is a whole character and 96 begins another that never ends. Encoding
    // names that are not accepted give the same nullopt as bad bytes.
    const std::vector<Case> cases = {
        {"utf-8 truncated sequence", "ok\xE2\x82", "utf-8"},
        {"utf-8 overlong", "\xC0\xAF", "utf-8"},
        {"utf-16 odd length", std::string("a\0b", 3), "utf-16le"},
        {"utf-16 lone high surrogate", std::string("\x3D\xD8" "a\0", 4), "utf-16le"},
        {"utf-16 lone low surrogate", std::string("\xDC\x00", 2), "utf-16be"},
        {"utf-16 high surrogate at the end", std::string("a\0\x3D\xD8", 4), "utf-16le"},
        {"shift_jis cut lead byte", "\x93\xFA\x96", "shift_jis"},
        {"euc-kr invalid trail", "\xB0\x20", "euc-kr"},
        {"unknown encoding", "abc", "x-unknown"},
        {"encoding outside the web set", "abc", "utf-32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_csv_bytes(as_bytes(c.bytes), c.encoding), std::nullopt) << c.name;
}

// The pair is worked out from 1F600 - 10000 = F600: the upper ten bits, 3D, give D83D and the
// lower ten, 200, give DE00.
TEST(TextDecode, Utf16SurrogatePairs) {
    // U+1F600 as a pair in both byte orders.
    EXPECT_EQ(decode_utf16(as_bytes(std::string("\x3D\xD8\x00\xDE", 4)), false), "\xF0\x9F\x98\x80");
    // The second argument selects big-endian order; the same two units now have their high byte
    // first.
    EXPECT_EQ(decode_utf16(as_bytes(std::string("\xD8\x3D\xDE\x00", 4)), true), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace zevadev::platform

