#include "zevadev/memory/effective_memories.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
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

// A memory with what the override rule and the rank compare. The id is a digest of the record
// and only breaks ties, so it is worked out the first time a comparison needs it.
struct Entry {
    const ScoredMemory* memory;
    std::size_t index = 0;  // in the input
    mutable std::optional<std::string> id_cache{};

    const std::string& id() const {
        if (!id_cache) id_cache = memory_record_key(memory->memory);
        return *id_cache;
    }
    auto override_head() const {
        const MemoryRecord& m = memory->memory;
        return std::tuple(enforced_at_instance(m), scope_specificity(m.scope), m.updated_at_utc_ms);
    }
    auto rank_head() const {
        const MemoryRecord& m = memory->memory;
        return std::tuple(enforced_at_instance(m), m.pinned, total_order_key(memory->score),
                          scope_specificity(m.scope), m.updated_at_utc_ms);
    }
};

// True when `b` overrides `a`: the later of the two by (enforced, scope, update time, id).
bool overridden_by(const Entry& a, const Entry& b) {
    const auto ha = a.override_head();
    const auto hb = b.override_head();
    if (ha != hb) return ha < hb;
    return a.id() < b.id();
}

// True when `a` is presented before `b`.
bool ranks_before(const Entry& a, const Entry& b) {
    const auto ha = a.rank_head();
    const auto hb = b.rank_head();
    if (ha != hb) return ha > hb;
    return a.id() > b.id();
}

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
    return ranks_before(Entry{&a}, Entry{&b});
}

std::vector<ScoredMemory> resolve_effective_memories(std::vector<ScoredMemory> memories) {
    std::vector<Entry> winners;
    std::unordered_map<std::string, std::size_t> winner_of_group;
    for (std::size_t i = 0; i < memories.size(); ++i) {
        const ScoredMemory& memory = memories[i];
        if (!memory.memory.confirmed) continue;
        Entry entry{&memory, i};
        auto [it, inserted] = winner_of_group.try_emplace(group_of(memory.memory), winners.size());
        if (inserted) {
            winners.push_back(std::move(entry));
        } else if (overridden_by(winners[it->second], entry)) {
            winners[it->second] = std::move(entry);
        }
    }
    std::stable_sort(winners.begin(), winners.end(), ranks_before);
    std::vector<ScoredMemory> out;
    out.reserve(winners.size());
    for (const auto& entry : winners) out.push_back(std::move(memories[entry.index]));
    return out;
}

}  // namespace zevadev::memory
