#pragma once

// A summary of the JSON cells of one field over a set of rows: every path that occurs, in what
// share of the rows, with which value type and one example value. Also the text cut used for
// previews.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"

namespace zevadev::model {

// One row of a table as read for a page: its id and the cells it has, by field id.
struct RecordRow {
    std::string id;
    std::map<std::string, CellValue, std::less<>> cells;
};

struct JsonShapePath {
    std::string path;  // JSON Pointer; "*" for any array index
    std::string type;  // "null", "boolean", "number", "text", "array", "object" or "mixed"
    double share = 0;  // of the rows holding readable JSON, two decimals
    std::optional<std::string> example;
    friend bool operator==(const JsonShapePath&, const JsonShapePath&) = default;
};

struct JsonShape {
    std::size_t rows = 0;              // rows whose cell held readable JSON
    std::vector<JsonShapePath> paths;  // by share, then path
};

inline constexpr std::size_t kMaxJsonShapePaths = 500;

// Never fails: cells that are not Json or do not read are left out. Walks at most 64 levels and
// records at most 500 paths; the root's "_zevadev_display" member is skipped.
JsonShape infer_json_field_shape(std::string_view field_id, std::span<const RecordRow> rows);

// The text when it has at most n characters, else its first n characters and "…".
std::string truncate_to_chars(std::string_view text, std::size_t n);
// The text with every `c` written as `pair`.
std::string replace_char_with_pair(std::string_view text, char c, std::string_view pair);

}  // namespace zevadev::model
