// The canonical text: the compact form with every object's members sorted by key bytes, so a
// hash of it ignores member order. Python's json module (sort_keys, no ASCII escaping) is the
// oracle for key order and string escapes.

#include "zevadev/platform/json.hpp"

#include "zevadev/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace zevadev::platform::json {
namespace {

// A parse failure is recorded without ending the test, and a default Value is handed back so the
// caller can carry on. The text is streamed into the message, which tells which document of a test
// failed.
Value parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value{};
}

TEST(JsonCanonical, SortsKeysAtEveryLevel) {
    struct Case {
        const char* name;
        const char* input;
        const char* canonical;
    };
    // Numbers come out with their source spelling, so 1.50 and 1e400 are neither shortened nor
    // converted. In the bytes row B is 0x42, b 0x62, z 0x7A and é starts with 0xC3, hence that
    // order. Equal keys need a stable sort: k:2 stays ahead of k:1.
    const Case cases[] = {
        {"scalars stay", R"( [1.50, -0, 1e400, true, null, "x"] )",
         R"([1.50,-0,1e400,true,null,"x"])"},
        {"top level sorted", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {"prefix first", R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
        {"nested in arrays", R"([{"z":[{"y":1,"x":2}],"a":{}}])", R"([{"a":{},"z":[{"x":2,"y":1}]}])"},
        {"bytes not letters", R"({"b":1,"B":2,"é":3,"z":4})", R"({"B":2,"b":1,"z":4,"é":3})"},
        {"equal keys keep order", R"({"k":2,"a":0,"k":1})", R"({"a":0,"k":2,"k":1})"},
        {"escapes as compact", "{\"\\u0001\":\"\\t\\u001f\\\"\\\\\\u00e9\"}",
         "{\"\\u0001\":\"\\t\\u001f\\\"\\\\\xc3\xa9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_canonical_json(parsed(c.input)), c.canonical);
    }
}

TEST(JsonCanonical, MemberOrderDoesNotMatterButContentDoes) {
    const Value a = parsed(R"({"id":"x","pages":[{"n":1,"m":[2,3]}],"name":"d"})");
    const Value reordered = parsed(R"({"name":"d","pages":[{"m":[2,3],"n":1}],"id":"x"})");
    const Value changed = parsed(R"({"name":"d","pages":[{"m":[3,2],"n":1}],"id":"x"})");
    EXPECT_EQ(to_canonical_json(a), to_canonical_json(reordered));
    EXPECT_NE(to_canonical_json(a), to_canonical_json(changed));
}

TEST(JsonCanonical, DeepDocumentsDoNotOverflow) {
    std::string text;
    // Each round opens an object and an array, so 20000 rounds nest 40000 levels, under the 50000
    // allowed below. One member per object leaves nothing to reorder, and the text is already
    // compact, so it must come back unchanged.
    for (int i = 0; i < 20000; ++i) text += "{\"a\":[";
    for (int i = 0; i < 20000; ++i) text += "]}";
    auto v = parse(text, ParseOptions{.max_depth = 50000});
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(to_canonical_json(*v), text);
}

TEST(JsonCanonical, AgreesWithPython) {
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    // No duplicate keys and integer numbers only: Python keeps the last duplicate and
    // re-spells floats, both outside what is compared here.
    const std::string doc =
        R"({"zeta":[3,{"b":"\u0007\n","a":"ü","ä":null}],"Z":true,"_":{"é":"€","e":-12},)"
        R"("a\u0000b":"\u007f","a":{"y":[],"x":{}},"10":1,"9":2})";
    testing::TempDir dir;
    const auto input = dir.path() / "doc.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(input, std::ios::binary) << doc;
    const std::string command =
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1],"
        "encoding=\"utf-8\")),sort_keys=True,separators=(\",\",\":\"),ensure_ascii=False))' '" +
        input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) expected.append(buf, n);
    // A nonzero exit status means the script failed, so its output is no oracle and the test stops
    // before comparing.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(to_canonical_json(parsed(doc)), expected);
}

}  // namespace
}  // namespace zevadev::platform::json
