#include "zevadev/memory/effective_memories.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

namespace zevadev::memory {

namespace {

// The IEEE 754 total order as a signed integer: negative NaN lowest, then -inf, negatives,
// -0, +0, positives, +inf, positive NaN.
std::int64_t total_order_key(double d) noexcept {
    auto bits = std::bit_cast<std::int64_t>(d);
    if (bits < 0) bits ^= INT64_MAX;
    return bits;
}

bool enforced_at_instance(const MemoryRecord& m) noexcept {
    return m.enforced && std::holds_alternative<memory_scope::Instance>(m.scope);
}

// A memory with what the override rule and the rank compare, worked out once.
struct Entry {
    const ScoredMemory* memory;
    std::string id;
    std::size_t index = 0;  // in the input
    auto override_tuple() const {
        const MemoryRecord& m = memory->memory;
        return std::tuple(enforced_at_instance(m), scope_specificity(m.scope),
                          m.updated_at_utc_ms, std::string_view(id));
    }
    auto rank_tuple() const {
        const MemoryRecord& m = memory->memory;
        return std::tuple(enforced_at_instance(m), m.pinned, total_order_key(memory->score),
                          scope_specificity(m.scope), m.updated_at_utc_ms, std::string_view(id));
    }
};

// The group of key and subject as one text: both parts are length-prefixed so that no two
// groups share a text; an integration without a method differs from one with an empty method.
std::string group_of(const MemoryRecord& m) {
    std::string out;
    auto put = [&out](std::string_view part) {
        out += std::to_string(part.size());
        out += ':';
        out += part;
    };
    put(m.key);
    put(subject_kind_text(m.subject));
    const SubjectColumns about = subject_columns(m.subject);
    put(about.subject_id);
    if (const auto* integration = std::get_if<subject::Integration>(&m.subject);
        integration && integration->method) {
        out += '+';
        put(*integration->method);
    }
    return out;
}

}  // namespace

bool memory_rank_order(const ScoredMemory& a, const ScoredMemory& b) {
    const Entry ea{&a, memory_record_key(a.memory)};
    const Entry eb{&b, memory_record_key(b.memory)};
    return ea.rank_tuple() > eb.rank_tuple();
}

std::vector<ScoredMemory> resolve_effective_memories(std::vector<ScoredMemory> memories) {
    std::vector<Entry> winners;
    std::unordered_map<std::string, std::size_t> winner_of_group;
    for (std::size_t i = 0; i < memories.size(); ++i) {
        const ScoredMemory& memory = memories[i];
        if (!memory.memory.confirmed) continue;
        Entry entry{&memory, memory_record_key(memory.memory), i};
        auto [it, inserted] = winner_of_group.try_emplace(group_of(memory.memory), winners.size());
        if (inserted) {
            winners.push_back(std::move(entry));
        } else if (winners[it->second].override_tuple() < entry.override_tuple()) {
            winners[it->second] = std::move(entry);
        }
    }
    std::stable_sort(winners.begin(), winners.end(), [](const Entry& a, const Entry& b) {
        return a.rank_tuple() > b.rank_tuple();
    });
    std::vector<ScoredMemory> out;
    out.reserve(winners.size());
    for (const auto& entry : winners) out.push_back(std::move(memories[entry.index]));
    return out;
}

}  // namespace zevadev::memory
