#pragma once

// The JSON paths a formula can read out of a Json or Enrichment field: the listing offered as
// suggestions, the JSON_LOOKUP definition of a promoted path, and the recognition of a formula
// field that is such a lookup.

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::storage {

// Distinct paths kept per source field by a listing.
inline constexpr std::size_t kJsonSourcePaths = 500;

struct JsonSourcePath {
    std::string key;  // same text as reference_expression
    std::string source_field_id;
    std::string json_path;
    std::string label;  // field name, " → ", path
    std::string reference_expression;
    std::string value_type;  // "json", "number", "text", "boolean" or "unknown"
    friend bool operator==(const JsonSourcePath&, const JsonSourcePath&) = default;
};

struct JsonLookupSource {
    std::string source_field_id;
    std::string source_label;
    std::string json_path;
    std::string value_type;
    friend bool operator==(const JsonLookupSource&, const JsonLookupSource&) = default;
};

// "json", "number", "text" or "boolean" when the set holds exactly one kind, else "unknown".
std::string json_value_kind_summary(const std::set<std::string, std::less<>>& kinds);

bool is_json_source_field(const model::Field& field);

// Every valid path met in the field's JSON cells, ordered by path bytes. Each cell is read as a
// tree of at most 500 entries; its display member is never listed.
std::vector<JsonSourcePath> infer_field_value_kinds(const model::Field& field,
                                                    std::span<const ScannedRecord> rows);

// JSON_LOOKUP({field}, "path") with the given result type, checked as a formula definition.
std::expected<model::FormulaDefinition, model::StorageError> json_lookup_definition(
    std::string_view source_field_id, std::string_view path,
    std::optional<model::FormulaResultType> result_type);

// A Formula field whose expression is JSON_LOOKUP of a Json or Enrichment field of `fields` and a
// valid path, alone or as the first of FIRST_NONBLANK's two arguments.
std::optional<std::pair<const model::Field*, std::string>> lookup_field_source(
    const model::Field& field, std::span<const model::Field> fields);

// The lookup with the summary of the kinds its path yields in `rows`.
std::optional<JsonLookupSource> describe_json_lookup_source(const model::Field& field,
                                                            std::span<const model::Field> fields,
                                                            std::span<const ScannedRecord> rows);

}  // namespace zevadev::storage
