#pragma once

// The three parts of an enrichment cell's envelope that filters and sorts may address: the
// outcome, the main result value and the error class, with their paths, titles, picker choices
// and operators.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::storage {

struct EnrichmentSubfield {
    std::string path;
    std::string title;
    std::optional<std::vector<std::pair<std::string, std::string>>> choices;  // (name, label)
    std::vector<query::FilterOperator> operators;
    friend bool operator==(const EnrichmentSubfield&, const EnrichmentSubfield&) = default;
};

// Outcome, Value and Error of an enrichment field, in this order; empty for other fields. The
// Value path ends in the member the method's result capability fills ("email", "verdict",
// "phone", else "value").
std::vector<EnrichmentSubfield> enrichment_subfields(const model::FieldType& type);

}  // namespace zevadev::storage
