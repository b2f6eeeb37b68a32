#pragma once

// Choosing a path inside a JSON source for a column asked for by name only. Two views of the
// source's shape (the paths met in sampled rows, "*" for any list index): candidates whose last
// segment names (or last two run together) match the wanted column by name, by alias of its
// meaning or by alias of a compatible meaning, each with a rank; and every leaf path with a
// readable label and a meaning, for a loose match when no candidate fits. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/json_shape.hpp"

namespace zevadev::storage {

struct LookupTarget {
    std::string name;                              // the column name as a match key
    std::optional<model::FieldSemantic> semantic;  // none: only the name itself matches
};

// The target of a column name: its match key, and the kind of the alias that key is, else the
// label's kind.
LookupTarget lookup_target_for(std::string_view column_name);

struct PathKeyMatch {
    bool found = false;
    std::uint32_t rank = 0;  // 0 the name itself, 1.. an alias of the kind, 33.. a compatible one
};
PathKeyMatch match_path_key(const LookupTarget& target, std::string key);

struct PathCandidate {
    std::uint32_t segments = 0;
    std::uint8_t path_class = 2;  // 0 one segment, 1 under /experiences/*, 2 otherwise
    bool container = false;
    std::uint32_t rank = 0;
    std::string path;  // concrete: every "/*" read as "/0"
    friend bool operator==(const PathCandidate&, const PathCandidate&) = default;
};

// In shape order; order_path_candidates ranks them.
std::vector<PathCandidate> lookup_path_candidates(std::span<const model::JsonShapePath> shape,
                                                  const LookupTarget& target);
// By class, leaves before containers, segments, rank, then path; stable.
void order_path_candidates(std::vector<PathCandidate>& candidates);
// Whether two candidates tie for the choice (class, container, segments and rank equal).
bool path_candidates_tie(const PathCandidate& a, const PathCandidate& b);

struct LeafPathSuggestion {
    std::string path;   // concrete
    std::string label;  // the named segments joined by spaces
    std::optional<model::FieldSemantic> semantic;
    friend bool operator==(const LeafPathSuggestion&, const LeafPathSuggestion&) = default;
};
std::vector<LeafPathSuggestion> leaf_path_suggestions(std::span<const model::JsonShapePath> shape);

// A shape path with every "/*" segment read as its first item.
std::string concrete_shape_path(std::string_view path);

}  // namespace zevadev::storage
