#pragma once

// What a listed commit says in words: the store's commit texts, which also give the title each
// commit's list row keeps for the search.

#include <cstdint>
#include <string>

#include "zevadev/storage/integration/result_contract.hpp"
#include "zevadev/storage/vc/commit_texts.hpp"

namespace zevadev::app {

using storage::commit_change_text;
using storage::CommitTexts;

// "No results" for 0, "1 row", else the grouped count and " rows".
inline std::string row_count_phrase(std::uint64_t n) { return storage::row_count_text(n); }

}  // namespace zevadev::app
