#pragma once

// How an enrichment column names its provider and method in field lists, column headers and
// table blocks, and two tests used when a value of a provider's answer becomes a cell.

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/enrichment_config.hpp"

namespace zevadev::storage {

struct EnrichmentColumnLabels {
    std::string provider_id;
    std::string provider_name;
    std::string logo_key;
    std::string method_label;
    friend bool operator==(const EnrichmentColumnLabels&, const EnrichmentColumnLabels&) = default;
};

// A custom HTTP column is "HTTP request" with the application's own icon and its method's label
// (when not blank); any other provider takes its catalog name and logo (the id for both when the
// catalog does not know it) and the catalog's method label, else the method id.
EnrichmentColumnLabels enrichment_column_labels(const model::EnrichmentConfig& config);

// After leading white space, "[" or "{" and the whole text one JSON array or object.
bool is_json_container_text(std::string_view text);

// The value when it is an override wrapper ({"$override": source and value}), else none.
std::optional<model::CellValue> keep_override_cell(const std::optional<model::CellValue>& value);

}  // namespace zevadev::storage
