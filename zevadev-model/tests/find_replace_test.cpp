/*
 * Checks how a find-and-replace spec is compiled and then run against cell text. The tests pass a
 * spec to compile_find_replace and use the result it returns: a pattern that may be absent, the
 * replacement text and a regex flag. One table covers matching, one the size and syntax limits,
 * one the rewritten text.
 */
#include "zevadev/model/find_replace.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

TEST(FindReplaceTest, Matching) {
    // The four flags after the two strings are, in order: regex, ignore case, whole cell, and one
    // that lets the find text be empty. With regex off, "a.b" matches only a real dot; with it on,
    // the dot also matches the "x" of "axb".
    struct Row {
        FindReplaceSpec spec;
        std::string text;
        bool matches;
    };
    const std::vector<Row> rows = {
        {{"a.b", "", false, false, false, false}, "a.b", true},
        {{"a.b", "", false, false, false, false}, "axb", false},
        {{"a.b", "", true, false, false, false}, "axb", true},
        {{"c:\\x[1]", "", false, false, false, false}, "path c:\\x[1]", true},
        {{"Acme", "", false, false, true, false}, "Acme", true},
        {{"Acme", "", false, false, true, false}, "Acme Inc", false},
        {{"Acme", "", false, false, true, false}, "ACME", false},
        {{"Acme", "", false, true, true, false}, "ACME", true},
        {{"x|y", "", true, false, true, false}, "y", true},  // whole cell wraps alternations
        {{"a-b#c&d~e {1}", "", false, false, true, false}, "a-b#c&d~e {1}", true},
        {{"\xC3\xA9t\xC3\xA9", "", false, true, false, false}, "\xC3\x89T\xC3\x89", true},
    };
    for (const auto& row : rows) {
        auto compiled = compile_find_replace(row.spec);
        ASSERT_TRUE(compiled.has_value()) << row.spec.find;
        ASSERT_TRUE(compiled->pattern.has_value());
        EXPECT_EQ(compiled->pattern->matches(row.text), row.matches)
            << row.spec.find << " / " << row.text;
    }
}

TEST(FindReplaceTest, Limits) {
    struct Row {
        FindReplaceSpec spec;
        const char* label;  // nullptr: compiles
    };
    // Both sides of the limits are tested: 256 characters of find text pass and 257 fail, 10,000
    // of replacement pass and 10,001 fail, 50 nested groups pass and 51 fail. The last row is
    // short, but its nested repeats multiply to 1000 * 1000 * 1000 copies of "a", so length alone
    // cannot bound a pattern.
    const std::vector<Row> rows = {
        {{"", "x", false, false, false, true}, nullptr},
        {{"", "x", false, false, false, false}, "find"},
        {{std::string(257, 'a'), "", true, false, false, false}, "find"},
        {{std::string(256, 'a'), "", true, false, false, false}, nullptr},
        {{"a", std::string(10'000, 'r'), false, false, false, false}, nullptr},
        {{"", std::string(10'001, 'r'), false, false, false, true}, "replacement"},
        {{"(a", "", true, false, false, false}, "find pattern"},
        {{std::string(51, '(') + std::string(51, ')'), "", true, false, false, false},
         "find pattern"},
        {{std::string(50, '(') + std::string(50, ')'), "", true, false, false, false}, nullptr},
        {{"((a{1000}){1000}){1000}", "", true, false, false, false}, "find pattern"},
    };
    for (const auto& row : rows) {
        const auto compiled = compile_find_replace(row.spec);
        if (row.label == nullptr) {
            EXPECT_TRUE(compiled.has_value()) << row.spec.find.substr(0, 20);
        } else {
            ASSERT_FALSE(compiled.has_value()) << row.spec.find.substr(0, 20);
            EXPECT_EQ(compiled.error(), StorageError::invalid_value(row.label));
        }
    }
    // An empty find text compiles to no pattern, and the regex flag comes back false although the
    // spec set it. Callers must therefore test pattern before using it.
    const auto fill = compile_find_replace({"", "x", true, false, false, true});
    EXPECT_FALSE(fill->pattern.has_value());
    EXPECT_FALSE(fill->regex);
}

TEST(FindReplaceTest, Replacing) {
    struct Row {
        FindReplaceSpec spec;
        std::string text;
        std::optional<std::string> result;
    };
    // In regex mode "$$" gives one dollar sign, while "$3" with only two groups and a lone "$" at
    // the end stay as written. "$10" is read as group ten, not group one followed by a zero. "x*"
    // matches the empty text at positions 0, 1 and 2 of "ab", hence three dashes. No match gives
    // nullopt rather than the unchanged text.
    const std::vector<Row> rows = {
        {{"(\\w+)@(\\w+)", "$2 at $1 $$ $3 $", true, false, false, false},
         "me@host",
         "host at me $ $3 $"},
        {{"o", "0", false, false, false, false}, "foo", "f00"},
        {{"$1", "[$1]", false, false, false, false}, "a$1b", "a[$1]b"},  // literal mode: no groups
        {{"x*", "-", true, false, false, false}, "ab", "-a-b-"},
        {{"z", "-", false, false, false, false}, "ab", std::nullopt},
        {{"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "$10$1", true, false, false, false},
         "abcdefghij",
         "ja"},
    };
    for (const auto& row : rows) {
        auto compiled = compile_find_replace(row.spec);
        ASSERT_TRUE(compiled.has_value()) << row.spec.find;
        EXPECT_EQ(compiled->pattern->replace_all(row.text, compiled->replacement, compiled->regex),
                  row.result)
            << row.spec.find;
    }
}

}  // namespace
}  // namespace zevadev::model
