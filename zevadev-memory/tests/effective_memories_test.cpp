#include "zevadev/memory/effective_memories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zevadev::memory {
namespace {

struct Spec {
    MemoryScope scope;
    Subject subject = subject::General{};
    std::string key = "tone";
    std::string value;
    std::int64_t at = 0;
    bool confirmed = true;
    bool pinned = false;
    bool enforced = false;
    double score = 0;
};

ScoredMemory make(Spec s) {
    ScoredMemory out;
    out.memory.scope = std::move(s.scope);
    out.memory.subject = std::move(s.subject);
    out.memory.key = std::move(s.key);
    out.memory.value = std::move(s.value);
    out.memory.updated_at_utc_ms = s.at;
    out.memory.confirmed = s.confirmed;
    out.memory.pinned = s.pinned;
    out.memory.enforced = s.enforced;
    out.score = s.score;
    return out;
}

const memory_scope::Instance kInstance{"i1"};
const memory_scope::Workspace kWorkspace{"i1", "w1"};
const memory_scope::User kUser{"i1", "w1", "u1"};
const memory_scope::User kOtherUser{"i1", "w1", "u2"};

std::vector<std::string> values(const std::vector<ScoredMemory>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.memory.value);
    return out;
}

TEST(EffectiveMemoriesTest, OneWinnerPerKeyAndSubject) {
    struct Case {
        const char* name;
        std::vector<Spec> input;
        std::vector<std::string> effective;
    };
    const std::vector<Case> cases = {
        {"the user's memory beats a newer workspace one",
         {{.scope = kWorkspace, .value = "ws", .at = 9}, {.scope = kUser, .value = "user", .at = 1}},
         {"user"}},
        {"an older enforced instance memory beats both",
         {{.scope = kWorkspace, .value = "ws", .at = 9},
          {.scope = kUser, .value = "user", .at = 5},
          {.scope = kInstance, .value = "rule", .at = 1, .enforced = true}},
         {"rule"}},
        {"different subjects are different groups",
         {{.scope = kUser, .subject = subject::Table{"t1"}, .value = "t1"},
          {.scope = kUser, .subject = subject::Table{"t2"}, .value = "t2", .at = 1},
          {.scope = kUser, .subject = subject::Integration{"acme", {}}, .value = "acme", .at = 2},
          {.scope = kUser, .subject = subject::Integration{"acme", "find"}, .value = "find",
           .at = 3}},
         {"find", "acme", "t2", "t1"}},
        {"an unconfirmed memory hides nothing",
         {{.scope = kWorkspace, .value = "ws"},
          {.scope = kUser, .value = "draft", .at = 5, .confirmed = false}},
         {"ws"}},
        {"two users: the newer wins",
         {{.scope = kUser, .value = "old", .at = 1}, {.scope = kOtherUser, .value = "new", .at = 2}},
         {"new"}},
        {"no confirmed memory", {{.scope = kUser, .value = "x", .confirmed = false}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScoredMemory> input;
        for (const auto& s : c.input) input.push_back(make(s));
        EXPECT_EQ(values(resolve_effective_memories(input)), c.effective);
        // The result does not depend on the input's order.
        std::reverse(input.begin(), input.end());
        EXPECT_EQ(values(resolve_effective_memories(std::move(input))), c.effective);
    }
}

TEST(EffectiveMemoriesTest, EqualTimesGoToTheGreaterId) {
    auto a = make({.scope = kUser, .value = "a", .at = 7});
    auto b = make({.scope = kOtherUser, .value = "b", .at = 7});
    const bool a_greater = memory_record_key(a.memory) > memory_record_key(b.memory);
    const auto effective = resolve_effective_memories({a, b});
    ASSERT_EQ(effective.size(), 1u);
    EXPECT_EQ(effective[0].memory.value, a_greater ? "a" : "b");
    EXPECT_EQ(values(resolve_effective_memories({b, a})), values(effective));
}

TEST(EffectiveMemoriesTest, PresentationOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ScoredMemory> input = {
        make({.scope = kUser, .key = "a", .value = "pinned low", .pinned = true, .score = 0.1}),
        make({.scope = kUser, .key = "b", .value = "pinned high", .pinned = true, .score = 0.9}),
        make({.scope = kUser, .key = "c", .value = "unpinned top score", .score = 5}),
        make({.scope = kInstance, .key = "d", .value = "enforced", .enforced = true}),
        make({.scope = kUser, .key = "e", .value = "-0", .score = -0.0}),
        make({.scope = kUser, .key = "f", .value = "+0", .score = 0.0}),
        make({.scope = kUser, .key = "g", .value = "-nan", .score = -nan}),
    };
    EXPECT_EQ(values(resolve_effective_memories(input)),
              (std::vector<std::string>{"enforced", "pinned high", "pinned low",
                                        "unpinned top score", "+0", "-0", "-nan"}));
}

TEST(EffectiveMemoriesTest, WithoutScoresTheMoreSpecificAndNewerComeFirst) {
    std::vector<ScoredMemory> input = {
        make({.scope = kWorkspace, .key = "a", .value = "ws new", .at = 9}),
        make({.scope = kUser, .key = "b", .value = "user old", .at = 1}),
        make({.scope = kUser, .key = "c", .value = "user new", .at = 5}),
        make({.scope = kInstance, .key = "d", .value = "instance"}),
    };
    EXPECT_EQ(values(resolve_effective_memories(input)),
              (std::vector<std::string>{"user new", "user old", "ws new", "instance"}));
    EXPECT_TRUE(memory_rank_order(input[2], input[1]));
    EXPECT_FALSE(memory_rank_order(input[1], input[2]));
}

}  // namespace
}  // namespace zevadev::memory
