#pragma once

// A JSON cell read as a bounded tree: every value beneath the root one entry with its JSON
// Pointer, key, kind, a 48-character preview and, for scalars, its full text (cut at 262,144
// characters). The walk makes at most `limit` entries in pre-order and says whether it stopped
// early. Also the text copied from one entry or a whole tree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

inline constexpr std::size_t kJsonPreviewChars = 48;
inline constexpr std::size_t kJsonValueChars = 262'144;
inline constexpr std::size_t kJsonTreeLimit = 500;

struct JsonTreeEntry {
    enum class Kind : std::uint8_t { Object = 0, Array = 1, String = 2, Number = 3, Boolean = 4, Null = 5 };
    std::string path;  // parent path, "/", the segment with "~" as "~0" and "/" as "~1"
    std::string key;   // member name or decimal index, unescaped
    std::string preview;
    std::vector<JsonTreeEntry> children;
    std::optional<std::string> value;  // scalars only
    Kind kind = Kind::Null;
    friend bool operator==(const JsonTreeEntry&, const JsonTreeEntry&) = default;
};

struct JsonTree {
    std::vector<JsonTreeEntry> entries;  // the top-level entries
    bool truncated = false;              // more values beneath the root than the limit
};

JsonTree json_cell_tree(const platform::json::Value& document, std::size_t limit);

// The JSON value an entry stands for, rebuilt from its children and texts.
platform::json::Value json_entry_value(const JsonTreeEntry& entry);
// A scalar's text (its value, else its preview); a container as indented JSON.
std::string json_entry_copy_text(const JsonTreeEntry& entry);
// The top-level entries as indented JSON: an array when their keys are 0, 1, 2...; "{}" for none.
std::string json_entries_copy_text(std::span<const JsonTreeEntry> entries);
// The first entry with the path, each entry before its children.
const JsonTreeEntry* find_json_entry(std::span<const JsonTreeEntry> entries, std::string_view path);

}  // namespace zevadev::storage
