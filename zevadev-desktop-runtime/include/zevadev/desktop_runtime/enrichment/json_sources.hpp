#pragma once

// The JSON paths seen in a JSON field's sample values, as a tree per field: what the enrichment
// editor offers for binding an input to a part of a value. Each node is one member or array index
// with its JSON Pointer from the value's root ("~" written "~0", "/" written "~1"); nodes of all
// samples are merged by key, in the order they were first seen.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/storage/reads/record_paging.hpp"

namespace zevadev::desktop_runtime {

// At most this many nodes per field, over all samples.
inline constexpr std::size_t kMaxJsonSourceNodes = 500;

struct JsonPathNode {
    std::string key;   // member name or decimal index, unescaped
    std::string path;  // JSON Pointer from the value's root
    std::vector<JsonPathNode> children;
    std::optional<std::string> note;
    friend bool operator==(const JsonPathNode&, const JsonPathNode&) = default;
};

// Field id to the field's path tree, in byte order of the field ids; fields without paths have
// no entry.
using JsonSourceMap = std::map<std::string, std::vector<JsonPathNode>>;

// The paths of the field's JSON cells in `records`; empty when they hold none (scalars, empty
// containers, cells of other kinds or unreadable text).
std::vector<JsonPathNode> json_source_tree(const model::Field& field,
                                           std::span<const storage::TableRecord> records);

}  // namespace zevadev::desktop_runtime
