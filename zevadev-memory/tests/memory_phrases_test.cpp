#include "zevadev/memory/memory_phrases.hpp"

#include <gtest/gtest.h>

namespace zevadev::memory {
namespace {

using Phrases = std::vector<std::string>;

TEST(MemoryPhrasesTest, WordsThenPairsThenTriples) {
    struct Case {
        const char* name;
        std::string text;
        Phrases phrases;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"only white space and punctuation", " \t-- ,, !\n", {}},
        {"punctuation inside a word stays", "Red Apple-Pie, baked!",
         {"red", "apple-pie", "baked", "red apple-pie", "apple-pie baked",
          "red apple-pie baked"}},
        {"any white space joins by one space", "one\t\ttwo\n  three\xc2\xa0" "four",
         {"one", "two", "three", "four", "one two", "two three", "three four", "one two three",
          "two three four"}},
        {"one word", "Hello", {"hello"}},
        {"two words", "Hello there", {"hello", "there", "hello there"}},
        {"numbers are words", "12 Main Street 1999",
         {"12", "main", "street", "1999", "12 main", "main street", "street 1999",
          "12 main street", "main street 1999"}},
        {"underscores and quotes at the ends go, inside they stay", "_\"snake_case\"_ 'x'",
         {"snake_case", "x", "snake_case x"}},
        {"any script, final sigma", "ΟΔΟΣ Σοφίας",
         {"οδος", "σοφίας", "οδος σοφίας"}},
        {"a repeated phrase is listed twice", "la la", {"la", "la", "la la"}},
        {"ASCII and other scripts side by side", "ACME\u2003GmbH ÄRGER-Frei\u0085OK9",
         {"acme", "gmbh", "ärger-frei", "ok9", "acme gmbh", "gmbh ärger-frei", "ärger-frei ok9",
          "acme gmbh ärger-frei", "gmbh ärger-frei ok9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memory_phrases(c.text), c.phrases);
    }
}

TEST(MemoryPhrasesTest, NextWordAdvancesPastPiecesWithoutOne) {
    std::string_view rest = "  ... Ünïcode ?? x";
    EXPECT_EQ(next_memory_word(rest), "ünïcode");
    EXPECT_EQ(next_memory_word(rest), "x");
    EXPECT_EQ(next_memory_word(rest), std::nullopt);
    EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace zevadev::memory
