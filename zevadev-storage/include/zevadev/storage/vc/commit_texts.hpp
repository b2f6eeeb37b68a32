#pragma once

// What a listed commit says in words: its title (Added Company size, Imported 1 row from CSV,
// Changed field type of Price from Text to Number · 3 values emptied), the field and enrichment
// column it names and how strongly its row is tinted. Pure. The store keeps each commit's title
// beside its list row so that a search finds what the history shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/storage/vc/history_rail.hpp"

namespace zevadev::storage {

struct CommitTexts {
    std::string title;
    std::optional<std::string> provider_name;
    std::optional<std::string> field_label;
    std::optional<std::string> enrichment_label;
    std::optional<std::string> field_type;  // a field type key, or "enrichment"
    std::uint8_t weight = 0;                // 0 full, 1 dimmer, 2 the container's colour
    friend bool operator==(const CommitTexts&, const CommitTexts&) = default;
};

CommitTexts commit_change_text(const TableHistoryCommit& e);

// A field commit's note "label|type": the trimmed label and, when the part after the last bar
// is one of the field type keys, that key. A label that is only an id (16 or more hexadecimal
// digits) is dropped. Nothing for an empty note.
struct ShownFieldNote {
    std::optional<std::string> label;
    std::optional<std::string> type;
    friend bool operator==(const ShownFieldNote&, const ShownFieldNote&) = default;
};
std::optional<ShownFieldNote> split_field_note(std::string_view note);

// The title a commit's list row keeps, from the commit's own values.
std::string stored_commit_title(CommitKind kind, std::string_view message,
                                const std::optional<std::string>& provider_id,
                                const CommitSummary& summary);

}  // namespace zevadev::storage
