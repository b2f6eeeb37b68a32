#include "zevadev/model/answer_paths.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

namespace json = platform::json;

TEST(PruneAnswerPaths, RemovesWhatThePathsName) {
    struct Case {
        const char* name;
        std::vector<std::string_view> paths;
        const char* answer;
        const char* expected;
    };
    for (const Case& c : {
             Case{"every element's member", {"/output/*/encrypted_content"},
                  R"({"output":[{"a":1,"encrypted_content":"x"},{"b":2},{"encrypted_content":"y","c":3}],"id":7})",
                  R"({"output":[{"a":1},{"b":2},{"c":3}],"id":7})"},
             Case{"first of three: the last takes its place", {"/a"}, R"({"a":1,"b":2,"c":3})",
                  R"({"c":3,"b":2})"},
             Case{"last of three", {"/c"}, R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2})"},
             Case{"star empties an object", {"/o/*"}, R"({"o":{"x":1,"y":2},"k":0})", R"({"o":{},"k":0})"},
             Case{"star empties an array", {"/o/*"}, R"({"o":[1,2],"k":0})", R"({"o":[],"k":0})"},
             Case{"the whole answer", {"/*"}, R"({"a":1,"b":[2]})", "{}"},
             Case{"positions are not addressed", {"/list/0/x"}, R"({"list":[{"x":1}]})",
                  R"({"list":[{"x":1}]})"},
             Case{"~1 is a slash", {"/a~1b"}, R"({"a/b":1,"a":{"b":2}})", R"({"a":{"b":2}})"},
             Case{"~0 is a tilde, ~01 stays ~1", {"/x~0y", "/p~01"}, R"({"x~y":1,"p~1":2,"p/":3})",
                  R"({"p/":3})"},
             Case{"no slash", {"a"}, R"({"a":1})", R"({"a":1})"},
             Case{"trailing slash names the empty key", {"/a/"}, R"({"a":{"":1,"b":2}})", R"({"a":{"b":2}})"},
             Case{"missing member ends the path", {"/nope/x", "/a/b/c"}, R"({"a":{"b":5}})", R"({"a":{"b":5}})"},
             Case{"scalar answer", {"/a", "/*"}, R"("text")", R"("text")"},
             Case{"paths apply in order", {"/a/*/b", "/a/*"}, R"({"a":[{"b":1}],"z":1})", R"({"a":[],"z":1})"},
         }) {
        auto answer = *json::parse(c.answer);
        prune_answer_paths(answer, c.paths);
        EXPECT_EQ(json::to_compact(answer), c.expected) << c.name;
    }
}

TEST(PruneAnswerPaths, DeepPathsDoNotRecurse) {
    std::string text;
    for (int i = 0; i < 5'000; ++i) text += "{\"n\":";
    text += "{\"drop\":1,\"keep\":2}";
    text += std::string(5'000, '}');
    auto answer = json::parse(text, {.max_depth = 10'000});
    ASSERT_TRUE(answer);
    std::string path;
    for (int i = 0; i < 5'000; ++i) path += "/*";
    path += "/drop";
    std::vector<std::string_view> paths{path};
    prune_answer_paths(*answer, paths);
    const json::Value* at = &*answer;
    while (at->find("n") != nullptr) at = at->find("n");
    EXPECT_EQ(json::to_compact(*at), R"({"keep":2})");
}

}  // namespace
}  // namespace zevadev::model
