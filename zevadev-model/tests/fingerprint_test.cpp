/*
 * Checks that a JSON value and a tag are turned into a stable name: "fp_" followed by the SHA-256
 * of the value's sorted compact text, a zero byte and the tag. Fixed expected names pin the exact
 * bytes that get hashed, so a change in key order, escaping or number text shows up here. The
 * remaining tests compare pairs of values, rebuild a hash by hand, and try extreme nesting and the
 * hex writer alone.
 */
#include "zevadev/model/fingerprint.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

namespace json = platform::json;

// A fatal assertion cannot be used in a function that returns a value, so bad text records a
// failure and the caller goes on with a default Value.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

// Expected names from Python: sha256(json.dumps(v, sort_keys=True, separators=(',',':'),
// ensure_ascii=False) + b"\0" + tag).
TEST(Fingerprint, MatchesSortedCompactJsonHashedWithTheTag) {
    struct Case {
        const char* text;
        const char* tag;
        const char* fingerprint;
    };
    // The raw strings leave the escapes for the JSON reader to decode. In the third case the key
    // U+00E9 sorts after "z", and it is hashed as raw UTF-8, whereas the control character U+001F
    // has to be escaped again.
    const Case cases[] = {
        {R"({"b":1,"a":[true,null,"x"]})", "",
         "fp_2ea2f62b38e869b7b2762e058257c83bc2c446f4779020ef1a94fa304996bdf4"},
        {"{}", "enrichment_input_v1",
         "fp_cc95c40d415934f8b815ddbfca27dcb87fea7a83bf6a8061d77c561ceb072677"},
        {R"({"z":"\t\"\\\u001f\u00e9","\u00e9":1,"a":{"y":[1,2],"b":null}})", "enrichment_batch_v1",
         "fp_6afb981d1ea2a28a3ec1bf40af3071efb9c57ad28402a7f8fd092d8ca9f63d1f"},
        {R"("x")", "", "fp_e7d40b43e288741f60c5e7f34ca57e237c2998d418187cbaa831028468650581"},
        {"[2,1]", "", "fp_947d0b6fe9ee4882ee6f0bc15b864faa5f08efbbae2e2b5041e3cb333b2a93e3"},
        {"[1,2]", "", "fp_9fb99f5c37ae44c68f758026103ce117238e822aa9a07f610c9bdeef2b0d9ee8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fingerprint_json(parse(c.text), c.tag), c.fingerprint) << c.text;
    }
}

TEST(Fingerprint, NamesContentNotMemberOrderNumberFormOrTagAlike) {
    struct Case {
        const char* a;
        const char* tag_a;
        const char* b;
        const char* tag_b;
        bool equal;
    };
    // Numbers are told apart by their written form, so 1, 1.0 and 1e0 do not share a name even
    // though they are equal in value.
    const Case cases[] = {
        {R"({"a":1,"b":{"c":2,"d":3}})", "", R"({"b":{"d":3,"c":2},"a":1})", "", true},
        {"[1,2]", "", "[2,1]", "", false},
        {"1", "", "1.0", "", false},
        {"1e0", "", "1", "", false},
        {"{}", "enrichment_input_v1", "{}", "", false},
        {"{}", "enrichment_input_v1", "{}", "enrichment_input_v2", false},
        // Repeated keys are kept by the reader; their order must still tell the values apart.
        {R"({"a":1,"a":2})", "", R"({"a":2,"a":1})", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fingerprint_json(parse(c.a), c.tag_a) == fingerprint_json(parse(c.b), c.tag_b),
                  c.equal)
            << c.a << " / " << c.b;
    }
}

TEST(Fingerprint, EmptyTagStillHashesTheZeroByte) {
    const std::string text = R"({"k":"v"})";
    std::string input = text;
    // The zero is pushed as a character because appending the literal "\0" as a C string would add
    // nothing. The text is already compact with a single key, so it equals the bytes the function
    // hashes.
    input.push_back('\0');
    const auto digest = platform::sha256(platform::as_bytes(input));
    EXPECT_EQ(fingerprint_json(parse(text), ""), "fp_" + hex_lower(digest));
    EXPECT_NE(fingerprint_json(parse(text), ""),
              "fp_" + hex_lower(platform::sha256(platform::as_bytes(text))));
}

TEST(Fingerprint, IsSixtySevenLowerHexCharactersAndSurvivesDeepNesting) {
    json::Value deep = json::Value::array();
    // Wraps the array 10,000 times, moving it at each step so that the growing tree is not copied.
    // Hashing it must not fail on depth.
    for (int i = 0; i < 10000; ++i) {
        json::Value outer = json::Value::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    const Fingerprint fp = fingerprint_json(deep, kEnrichmentPlanTag);
    ASSERT_EQ(fp.size(), kFingerprintLength);
    EXPECT_EQ(fp.substr(0, 3), "fp_");
    // The search starts at 3 because the prefix itself contains characters that are not hex
    // digits.
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

TEST(Fingerprint, HexLowerWritesHighNibbleFirst) {
    // The other bytes are zero. 0xA5 would read "5a" if the nibbles were swapped, and 0x0F shows
    // that a leading zero is kept, without which the text would be shorter than 64.
    platform::Sha256Digest digest{};
    digest[0] = 0xA5;
    digest[31] = 0x0F;
    const std::string hex = hex_lower(digest);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 2), "a5");
    EXPECT_EQ(hex.substr(62), "0f");
}

}  // namespace
}  // namespace zevadev::model
