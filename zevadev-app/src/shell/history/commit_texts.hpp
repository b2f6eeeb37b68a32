#pragma once

// What a listed commit says in words: its title (Added Company size, Imported 1 row from CSV,
// Changed field type of Price from Text to Number · 3 values emptied), the field and enrichment
// column it names and how strongly its row is tinted. Pure: the store's plain words of stored
// messages do the rest.

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/storage/vc/history_rail.hpp"

namespace zevadev::app {

struct CommitTexts {
    std::string title;
    std::optional<std::string> provider_name;
    std::optional<std::string> field_label;
    std::optional<std::string> enrichment_label;
    std::optional<std::string> field_type;  // a field type key, or "enrichment"
    std::uint8_t weight = 0;                // 0 full, 1 dimmer, 2 the container's colour
    friend bool operator==(const CommitTexts&, const CommitTexts&) = default;
};

CommitTexts commit_change_text(const storage::TableHistoryCommit& e);

// "No results" for 0, "1 row", else the grouped count and " rows".
std::string row_count_phrase(std::uint64_t n);

}  // namespace zevadev::app
