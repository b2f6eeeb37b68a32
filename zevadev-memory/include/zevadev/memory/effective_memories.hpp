#pragma once

// The memories that take effect in one agent context: unconfirmed ones left out, one per key
// and subject by a fixed override rule, in the order they are presented.

#include <vector>

#include "zevadev/memory/memory_record.hpp"

namespace zevadev::memory {

std::vector<ScoredMemory> resolve_effective_memories(std::vector<ScoredMemory> memories);

// True when `a` is presented before `b`.
bool memory_rank_order(const ScoredMemory& a, const ScoredMemory& b);

}  // namespace zevadev::memory
