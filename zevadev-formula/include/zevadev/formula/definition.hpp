#pragma once

// Validation of stored formula definitions and the reference cycles among formula fields.

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

// Formula field id to the ids its formula reads. Ordered, so a search always reports the same
// cycle for the same graph.
using FormulaRefGraph = std::map<std::string, std::set<std::string>, std::less<>>;

// Language version 1, a sane format, a formula that parses and a reference list that matches it.
std::expected<void, model::StorageError> validate_formula_definition(
    const model::FormulaDefinition& definition);
// The ids a formula text reads; empty when it does not parse.
std::set<std::string> formula_text_field_refs(std::string_view text);
// The cycle that giving `field_id` the `references` would close, starting at `field_id`.
std::optional<std::pair<std::string, std::vector<std::string>>> find_formula_cycle(
    std::string_view field_id, const std::set<std::string>& references,
    const FormulaRefGraph& graph);

}  // namespace zevadev::formula
