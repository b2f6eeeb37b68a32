#pragma once

// Validation of an enrichment column's configuration against the table's fields.

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

using FieldIdSet = std::set<std::string, std::less<>>;

// The first failing check, in a fixed order: ids, credential, output path, scope, run
// condition, the web research or custom HTTP specifics, and the input bindings.
std::expected<void, model::StorageError> validate_enrichment_config(
    const model::EnrichmentConfig& config, const FieldIdSet& field_ids,
    std::span<const std::string> required_inputs);
// A formula that parses, reads only existing fields and always yields a boolean.
std::expected<void, model::StorageError> validate_enrichment_run_condition(
    std::string_view expression, const FieldIdSet& field_ids);

}  // namespace zevadev::formula
