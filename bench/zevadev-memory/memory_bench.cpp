// Choosing the memories that take effect in an agent's context, and cutting a memory's text into
// the phrases it is found by.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zevadev/memory/effective_memories.hpp"
#include "zevadev/memory/memory_phrases.hpp"

namespace {

namespace memory = zevadev::memory;
namespace scope = memory::memory_scope;

// 20,000 confirmed memories over 2,000 (key, subject) groups, each group holding memories of the
// four scopes, a few pinned and a few enforced, with spread scores and update times.
std::vector<memory::ScoredMemory> memories() {
    std::vector<memory::ScoredMemory> out;
    out.reserve(20'000);
    for (int i = 0; i < 20'000; ++i) {
        // The remainder picks the group and the quotient picks the scope, so each group has ten
        // memories. For i = 4,005 that is group 5 and quotient 2, a User memory. Per group this
        // makes three Instance, three Workspace, two User and two Bot memories.
        const int group = i % 2'000;
        memory::ScoredMemory m;
        switch (i / 2'000 % 4) {
            case 0: m.memory.scope = scope::Instance{"inst"}; break;
            case 1: m.memory.scope = scope::Workspace{"inst", "ws"}; break;
            case 2: m.memory.scope = scope::User{"inst", "ws", "user_" + std::to_string(i % 7)}; break;
            default: m.memory.scope = scope::Bot{"inst", "ws", "user_1", "bot_" + std::to_string(i % 3)}; break;
        }
        // The subject depends on the group alone, as the key does, so all ten memories of a group
        // compete with each other.
        if (group % 3 == 0) {
            m.memory.subject = memory::subject::Table{"tbl_" + std::to_string(group % 50)};
        } else {
            m.memory.subject = memory::subject::General{};
        }
        m.memory.key = "key_" + std::to_string(group);
        m.memory.value = "Prefer the work address for " + std::to_string(group);
        // Every eleventh memory, from i = 0 on, is unconfirmed, 1,819 in all.
        m.memory.confirmed = i % 11 != 0;
        m.memory.pinned = i % 97 == 0;
        // Holds for i = 5, 8,005 and 16,005 only, three Instance memories that all fall into group
        // 5.
        m.memory.enforced = i % 2'000 == 5 && i / 2'000 % 4 == 0;
        // The modulus is prime and larger than the count, so all times differ, yet they do not
        // follow the index: i = 200 gives 583,797. The product stays within int for 20,000
        // memories.
        m.memory.updated_at_utc_ms = 1'700'000'000'000 + (i * 7919) % 1'000'003;
        // The unsigned product wraps around, which spreads the scores from 0 to 0.999: i = 1 gives
        // 0.761 and i = 2 gives 0.226.
        m.score = static_cast<double>((i * 2654435761u) % 1'000) / 1'000.0;
        out.push_back(std::move(m));
    }
    return out;
}

void BM_ResolveEffectiveMemories(benchmark::State& state) {
    const auto all = memories();
    std::size_t kept = 0;
    for (auto _ : state) {
        // The resolver takes its input by move, so every iteration needs a fresh copy, made while
        // the clock is stopped.
        state.PauseTiming();
        auto copy = all;
        state.ResumeTiming();
        auto effective = memory::resolve_effective_memories(std::move(copy));
        kept = effective.size();
        benchmark::DoNotOptimize(effective);
    }
    state.counters["memories"] = static_cast<double>(all.size());
    state.counters["effective"] = static_cast<double>(kept);
}
BENCHMARK(BM_ResolveEffectiveMemories)->Unit(benchmark::kMillisecond);

// 1,088 bytes of mixed text: words in several scripts, numbers, punctuation, a URL.
std::string phrase_text() {
    std::string text;
    const std::string parts[] = {
        "Always use the company's domain (acme.example) when looking up work e-mails; ",
        "für Kunden in Deutschland zuerst die Telefonnummer prüfen, ",
        "ΣΟΦΙΑ prefers short answers — 42 rows at most per batch. ",
        "See https://docs.example/guide#section-3 for the 2024 rules. ",
    };
    for (std::size_t i = 0; text.size() < 1'088; ++i) text += parts[i % 4];
    // The cut may fall inside a multi-byte character. The next two steps strip the trailing
    // continuation bytes and then the lead byte left behind, so the text ends on a whole character
    // and can be slightly shorter than 1,088 bytes.
    text.resize(1'088);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

void BM_MemoryPhrases(benchmark::State& state) {
    const std::string text = phrase_text();
    std::size_t phrases = 0;
    for (auto _ : state) {
        auto out = memory::memory_phrases(text);
        phrases = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Reports the real length after the trimming.
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["phrases"] = static_cast<double>(phrases);
}
BENCHMARK(BM_MemoryPhrases)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
