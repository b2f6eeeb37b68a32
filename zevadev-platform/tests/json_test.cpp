#include "zevadev/platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zevadev::platform::json {
namespace {

TEST(JsonParse, CompactRoundTripKeepsTextAndOrder) {
    struct Case {
        const char* input;
        const char* compact;
    };
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"12.50", "12.50"},
        {"-0", "-0"},
        {"1e400", "1e400"},
        {"1E-400", "1E-400"},
        {"[1, 2.0 ,3e2]", "[1,2.0,3e2]"},
        {"{\"b\": 1, \"a\": [ ], \"c\": { }}", "{\"b\":1,\"a\":[],\"c\":{}}"},
        {"{\"k\":1,\"k\":2}", "{\"k\":1,\"k\":2}"},
        {"\"\\u00e9\\/\\ud83d\\ude00\"", "\"\xC3\xA9/\xF0\x9F\x98\x80\""},
        {"\"\\u0000\\u001f\\u007f\\b\\f\\n\\r\\t\"", "\"\\u0000\\u001f\x7F\\b\\f\\n\\r\\t\""},
        {"\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"18446744073709551616", "18446744073709551616"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.input);
        ASSERT_TRUE(v) << c.input << ": " << v.error().text();
        EXPECT_EQ(to_compact(*v), c.compact) << c.input;
    }
}

}  // namespace
}  // namespace zevadev::platform::json
